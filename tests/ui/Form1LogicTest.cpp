// The window's keyboard rules and pickers, driven through a plain view against the
// real test database.
#include <gtest/gtest.h>

#include "EDatabaseError.h"
#include "PlainForm1View.h"
#include "Globals.h"
#include "PharmacyFixture.h"

namespace {
// Before each test the global DM points at the fixture's module and no supplier is taken, because
// the tests below assert on NomeFornecedor after lookups.
class Form1LogicTest : public PharmacyFixture {
 protected:
  void SetUp() override {
    PharmacyFixture::SetUp();
    DM = dm_.get();
    NomeFornecedor.clear();
  }
  void TearDown() override {
    // Cleared before the base teardown so the global is not left pointing at the fixture's module.
    DM = nullptr;
    PharmacyFixture::TearDown();
  }
  // Types into Edit1 and presses Enter.
  void LookUpMaterial(const std::string& typed) {
    // Type replaces the focused control's text, so Edit1 must hold the focus first.
    view.SetFocus(TControl::Edit1);
    view.Type(typed);
    // Enter must be swallowed by the control's handler.
    EXPECT_TRUE(view.Press(KeyEnter));
  }
  void LookUpSupplier(const std::string& typed) {
    // The focus goes into Edit2 first, so a later move away from it is an exit that runs the
    // supplier check.
    view.SetFocus(TControl::Edit2);
    view.Type(typed);
    EXPECT_TRUE(view.Press(KeyEnter));
  }
  // Re-creating the module against an address with no server makes the next lookup throw
  // EDatabaseError.
  void ServerGone() { dm_->DataModuleCreate("127.0.0.1/3099"); }

  TPlainForm1View view;
};

TEST_F(Form1LogicTest, EnterWalksTheBoxesAndWrapsFromNovaData) {
  // A key other than Enter returns false and leaves the focus where it was.
  EXPECT_FALSE(view.Press('5'));  // other keys are the control's own
  EXPECT_EQ(view.Focused(), TControl::Edit1);
  // Edit2 comes last: leaving it with no supplier taken opens the supplier picker.
  const std::pair<TControl, TControl> steps[] = {{TControl::NovaData, TControl::Edit1},
                                                 {TControl::DataI, TControl::DataF},
                                                 {TControl::DataF, TControl::NovoLote},
                                                 {TControl::NovoLote, TControl::Edit2}};
  // Edit1 is left out of the steps because Enter there runs a material lookup instead of a plain
  // move.
  for (const auto& [from, to] : steps) {
    view.SetFocus(from);
    EXPECT_TRUE(view.Press(KeyEnter));
    EXPECT_EQ(view.Focused(), to) << LayoutOf(from).name;
  }
}

TEST_F(Form1LogicTest, ExactNameIsTakenAtOnce) {
  // An exact name is capitalised, taken, and the focus goes on to DataI without the picker
  // opening. Componentes stays closed.
  LookUpMaterial("VITAMINA C");
  EXPECT_EQ(view.Text(TControl::Edit1), "Vitamina C");
  EXPECT_EQ(view.Focused(), TControl::DataI);
  EXPECT_FALSE(view.Visible(TControl::Panel1));
  EXPECT_FALSE(dm_->Componentes.Active());
}

TEST_F(Form1LogicTest, UnknownNameOpensThePickerOnTheNearestAndEnterTakesIt) {
  // "vit" matches no name exactly, so the picker opens with the grid on the nearest name.
  LookUpMaterial("vit");
  EXPECT_EQ(view.Text(TControl::Edit1), "Vit");
  EXPECT_TRUE(view.Visible(TControl::Panel1));
  EXPECT_EQ(view.Bounds(TControl::Panel1), (TRect{56, 72, 473, 321}));
  EXPECT_EQ(view.Focused(), TControl::DBGrid1);
  ASSERT_TRUE(dm_->Componentes.Active());
  EXPECT_EQ(dm_->Componentes.FieldByName("COMPONENTE").AsString(), "Vitamina C");

  // Moving the dataset shows that Enter takes the row under the cursor, not the first match.
  dm_->Componentes.Next();  // the operator moves down a row
  EXPECT_TRUE(view.Press(KeyEnter));
  EXPECT_EQ(view.Text(TControl::Edit1), "Zinco quelato");
  EXPECT_EQ(view.Focused(), TControl::DataI);
  EXPECT_FALSE(view.Visible(TControl::Panel1));
  EXPECT_FALSE(dm_->Componentes.Active());
}

TEST_F(Form1LogicTest, EscInTheMaterialPickerKeepsTheTypedText) {
  LookUpMaterial("ácido");
  ASSERT_TRUE(view.Visible(TControl::Panel1));
  EXPECT_TRUE(view.Press(KeyEscape));
  // Esc hides the picker, closes the dataset and returns to Edit1 with its text untouched.
  EXPECT_EQ(view.Text(TControl::Edit1), "ácido");
  EXPECT_EQ(view.Focused(), TControl::Edit1);
  EXPECT_FALSE(view.Visible(TControl::Panel1));
  EXPECT_FALSE(dm_->Componentes.Active());
}

TEST_F(Form1LogicTest, EscInEdit1ClosesTheWindow) {
  // The view starts with the focus in Edit1.
  view.Press(KeyEscape);
  EXPECT_TRUE(view.closed);
}

TEST_F(Form1LogicTest, UnreachableServerLeavesTheWindowAsItWas) {
  ServerGone();
  view.Type("VITAMINA C");
  char key = KeyEnter;
  // The handler is called directly so the exception reaches the test. Capitalising happens before
  // the failing query, and the focus and panels stay as they were.
  EXPECT_THROW(view.logic.Edit1KeyPress(key), EDatabaseError);
  EXPECT_EQ(view.Text(TControl::Edit1), "Vitamina C");
  EXPECT_EQ(view.Focused(), TControl::Edit1);
  EXPECT_FALSE(view.Visible(TControl::Panel1));
}

TEST_F(Form1LogicTest, ExactSupplierIsTakenAndTheFocusGoesToNovaData) {
  // An exact supplier is taken at once. The move to NovaData leaves Edit2, and that exit finds the
  // name already taken.
  LookUpSupplier("Galena");
  EXPECT_EQ(NomeFornecedor, "Galena");
  EXPECT_EQ(view.Focused(), TControl::NovaData);
  EXPECT_FALSE(view.Visible(TControl::Panel2));  // the check fired by the focus move found it taken
  EXPECT_FALSE(dm_->Forneced.Active());
}

TEST_F(Form1LogicTest, SupplierFromThePickerPutsTheFocusOnBitBtn1) {
  LookUpSupplier("gal");
  EXPECT_TRUE(view.Visible(TControl::Panel2));
  EXPECT_EQ(view.Bounds(TControl::Panel2), (TRect{48, 24, 417, 321}));
  EXPECT_EQ(view.Focused(), TControl::DBGrid2);
  EXPECT_EQ(dm_->Forneced.FieldByName("NOMEFANTASIA").AsString(), "Galena");

  // A supplier taken from the picker sends the focus to BitBtn1, not to NovaData as a typed exact
  // name does.
  EXPECT_TRUE(view.Press(KeyEnter));
  EXPECT_EQ(NomeFornecedor, "Galena");
  EXPECT_EQ(view.Text(TControl::Edit2), "Galena");
  EXPECT_EQ(view.Focused(), TControl::BitBtn1);
  EXPECT_FALSE(view.Visible(TControl::Panel2));
  EXPECT_FALSE(dm_->Forneced.Active());
}

TEST_F(Form1LogicTest, AbandonedSupplierPickerReopensWheneverEdit2IsLeft) {
  LookUpSupplier("xyz");
  // Esc abandons the picker: no supplier is taken and the focus returns to Edit2.
  EXPECT_TRUE(view.Press(KeyEscape));
  EXPECT_EQ(NomeFornecedor, "");
  EXPECT_EQ(view.Focused(), TControl::Edit2);
  EXPECT_FALSE(view.Visible(TControl::Panel2));

  view.SetFocus(TControl::BitBtn1);  // Tab or a click elsewhere
  // With no supplier taken, any exit from Edit2 opens the picker again.
  EXPECT_TRUE(view.Visible(TControl::Panel2));
  EXPECT_EQ(view.Focused(), TControl::DBGrid2);
}

TEST_F(Form1LogicTest, EmptySupplierAlwaysOpensThePicker) {
  // A supplier row with an empty name would match an empty Edit2 exactly; the picker must open
  // anyway.
  db_->Admin().ExecuteDirect("insert into FORNECED (CODIGO, NOMEFANTASIA) values ('0009', '')");
  view.SetFocus(TControl::Edit2);
  view.SetFocus(TControl::NovoLote);
  EXPECT_TRUE(view.Visible(TControl::Panel2));
  EXPECT_EQ(view.Focused(), TControl::DBGrid2);
}

TEST_F(Form1LogicTest, LeavingEdit2UnchangedDoesNotLookTheSupplierUpAgain) {
  LookUpSupplier("Fagron");
  ASSERT_EQ(NomeFornecedor, "Fagron");
  ServerGone();  // a lookup now would fail
  view.SetFocus(TControl::Edit2);
  // Edit2 still holds the taken name, so leaving it runs no query and cannot hit the missing
  // server.
  EXPECT_NO_THROW(view.SetFocus(TControl::BitBtn1));
  EXPECT_EQ(view.Focused(), TControl::BitBtn1);

  view.SetFocus(TControl::Edit2);
  view.Type("Fagro");
  // Once the text differs from the taken name, leaving Edit2 queries again and the failure
  // surfaces.
  EXPECT_THROW(view.SetFocus(TControl::BitBtn1), EDatabaseError);  // an edited name is looked up
}

TEST_F(Form1LogicTest, EscInEdit2MovesOnToBitBtn1WithoutSwallowingTheKey) {
  LookUpSupplier("Fagron");
  view.SetFocus(TControl::Edit2);
  // Esc returns false, so the control still gets the key, yet the focus has moved on to BitBtn1.
  EXPECT_FALSE(view.Press(KeyEscape));
  EXPECT_EQ(view.Focused(), TControl::BitBtn1);
}

TEST_F(Form1LogicTest, DoubleClickTogglesLabel11) {
  view.SetText(TControl::Label11, "Pedido 3 de 10");
  // Each double click flips Label11's visibility.
  view.logic.Label11DblClick();
  EXPECT_FALSE(view.Visible(TControl::Label11));
  view.logic.Label11DblClick();
  EXPECT_TRUE(view.Visible(TControl::Label11));
}

TEST_F(Form1LogicTest, FormCreateSetsTheSizeAndReadsTheAddress) {
  // The global is cleared so the check proves FormCreate writes it. The expected address is the
  // fixture server's host.
  IPServidor.clear();
  view.logic.FormCreate();
  EXPECT_EQ(view.size, (TRect{0, 0, 561, 440}));
  EXPECT_EQ(IPServidor, "127.0.0.1");
}
}  // namespace

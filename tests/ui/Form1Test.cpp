// The real correction window (offscreen) driven with Qt Test key events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "Form1Window.h"
#include "DataSQL.h"
#include "Globals.h"
#include "MessageBox.h"
#include "PharmacyFixture.h"
#include "TApplication.h"
#include "UndoJournal.h"

namespace {
// Each test drives the real window bound to the fixture's module. Exceptions that reach the
// application's handler are gathered in errors_ and message boxes in messages_, so a test asserts
// on them instead of blocking on a dialog.
class Form1WindowTest : public PharmacyFixture {
 protected:
  void SetUp() override {
    PharmacyFixture::SetUp();
    DM = dm_.get();
    NomeFornecedor.clear();
    errors_.clear();
    // Most tests end by expecting errors_ to be empty, so any exception the application swallowed
    // still fails them.
    TApplication::Instance()->SetOnException(
        [this](std::exception_ptr e) { errors_.push_back(ExceptionMessage(e)); });
    // A box shown by mistake must fail the test, not wait for a click.
    previousBox_ = SetMessageBox([this](const std::string&, const std::string& text) { messages_.push_back(text); });
    // Built after the handler and box hook are set, so anything raised while creating or binding
    // is captured too.
    form_ = std::make_unique<TForm1Window>();
    form_->BindData(*dm_);
    form_->show();
    // Focus and key handling below need the window active; the setup fails if activation never
    // arrives.
    QApplication::setActiveWindow(form_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  }
  void TearDown() override {
    // The previous box is restored and the window destroyed before DM is cleared, because the
    // window is bound to dm_.
    SetMessageBox(previousBox_);
    form_.reset();
    DM = nullptr;
    PharmacyFixture::TearDown();
  }
  QWidget* W(TControl c) { return form_->Widget(c); }
  TControl Focus() { return form_->Focused(); }
  // keyClick sends to the given widget whatever holds the focus.
  void Key(TControl c, Qt::Key key) { QTest::keyClick(W(c), key); }
  void Type(TControl c, const QString& text) {
    // The focus is set first so exit handlers of the control being left run before the characters
    // are sent one key at a time.
    form_->SetFocus(c);
    QTest::keyClicks(W(c), text);
  }
  // TRect is converted through its left, top, width and height fields.
  QRect Rect(const TRect& r) { return QRect(r.left, r.top, r.width, r.height); }

  std::unique_ptr<TForm1Window> form_;
  std::vector<std::string> errors_;
  std::vector<std::string> messages_;
  MessageBoxFn previousBox_;
};

TEST_F(Form1WindowTest, StartsWithTheDesignedControlsAndTheFocusInEdit1) {
  EXPECT_EQ(form_->windowTitle().toStdString(), "  Corrigir lotes/fornecedores/data em pedidos já fechados");
  EXPECT_EQ(form_->size(), QSize(561, 440));
  EXPECT_EQ(IPServidor, "127.0.0.1");
  EXPECT_EQ(Focus(), TControl::Edit1);
  // Every designed control is checked against its layout entry: name, visibility, position, size,
  // font, and the text of labels and buttons.
  for (const TControlLayout& layout : Form1Controls()) {
    QWidget* w = W(layout.id);
    EXPECT_EQ(w->objectName().toStdString(), layout.name);
    // A control inside a hidden panel is hidden from the form even with its own flag on, so the
    // expected value needs both flags. Only one parent level is checked.
    EXPECT_EQ(w->isVisibleTo(form_.get()), layout.visible && (layout.parent == TControl::Form1 || LayoutOf(layout.parent).visible))
        << layout.name;
    EXPECT_EQ(w->pos(), QPoint(layout.bounds.left, layout.bounds.top)) << layout.name;
    // Entries with zero width have no size checked.
    if (layout.bounds.width > 0) {
      EXPECT_EQ(w->size(), QSize(layout.bounds.width, layout.bounds.height)) << layout.name;
    }
    EXPECT_EQ(w->font().pixelSize(), layout.font.pixels) << layout.name;
    EXPECT_EQ(w->font().bold(), layout.font.bold) << layout.name;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      EXPECT_EQ(label->text().toStdString(), layout.text) << layout.name;
    }
    if (auto* button = qobject_cast<QPushButton*>(w)) {
      EXPECT_EQ(button->text().toStdString(), layout.text) << layout.name;
    }
  }
  EXPECT_EQ(W(TControl::Label16)->palette().color(QPalette::WindowText), QColor(128, 128, 128));
  EXPECT_EQ(W(TControl::BitBtn1)->palette().color(QPalette::ButtonText), QColor(0, 0, 128));
  // Text gives the raw mask value with blanks, while the widget shows underscores in the empty
  // places.
  EXPECT_EQ(form_->Text(TControl::DataI), "  /  /  ");
  EXPECT_EQ(static_cast<QLineEdit*>(W(TControl::DataI))->displayText(), "__/__/__");
}

TEST_F(Form1WindowTest, TabFollowsTheTabOrder) {
  const TControl order[] = {TControl::DataI, TControl::DataF, TControl::NovoLote, TControl::Edit2};
  for (TControl next : order) {
    // Tab goes to whatever widget has the focus, so each press starts from where the previous one
    // left it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(Focus(), next) << LayoutOf(next).name;
  }
}

TEST_F(Form1WindowTest, UnknownMaterialOpensThePickerAndEnterInTheGridTakesTheRow) {
  Type(TControl::Edit1, "vit");
  Key(TControl::Edit1, Qt::Key_Return);
  EXPECT_EQ(form_->Text(TControl::Edit1), "Vit");
  ASSERT_TRUE(W(TControl::Panel1)->isVisible());
  EXPECT_EQ(W(TControl::Panel1)->geometry(), Rect(Panel1Shown));
  EXPECT_EQ(Focus(), TControl::DBGrid1);
  auto* grid = static_cast<QTableView*>(W(TControl::DBGrid1));
  // The grid shows the picker dataset's rows, five for the fixture's names, with the current row
  // on the nearest match.
  EXPECT_EQ(grid->model()->rowCount(), 5);
  EXPECT_EQ(grid->currentIndex().data().toString().toStdString(), "Vitamina C");

  // Down in the grid moves the dataset cursor, which COMPONENTE confirms.
  Key(TControl::DBGrid1, Qt::Key_Down);  // the grid moves the dataset along
  EXPECT_EQ(dm_->Componentes.FieldByName("COMPONENTE").AsString(), "Zinco quelato");
  Key(TControl::DBGrid1, Qt::Key_Return);
  EXPECT_EQ(form_->Text(TControl::Edit1), "Zinco quelato");
  EXPECT_EQ(Focus(), TControl::DataI);
  EXPECT_FALSE(W(TControl::Panel1)->isVisible());
  // Taking a row closes the dataset, which empties the grid's model.
  EXPECT_EQ(grid->model()->rowCount(), 0);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(Form1WindowTest, TabOutOfAnUnknownSupplierOpensTheSupplierPicker) {
  Type(TControl::Edit2, "fag");
  // Tab out of an unmatched prefix runs the supplier check; the picker opens and Enter takes its
  // current row.
  Key(TControl::Edit2, Qt::Key_Tab);
  ASSERT_TRUE(W(TControl::Panel2)->isVisible());
  EXPECT_EQ(W(TControl::Panel2)->geometry(), Rect(Panel2Shown));
  EXPECT_EQ(Focus(), TControl::DBGrid2);
  Key(TControl::DBGrid2, Qt::Key_Return);
  EXPECT_EQ(NomeFornecedor, "Fagron");
  EXPECT_EQ(form_->Text(TControl::Edit2), "Fagron");
  EXPECT_EQ(Focus(), TControl::BitBtn1);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(Form1WindowTest, DateBoxRefusesToBeLeftIncompleteAndEscUndoes) {
  // Four digits fill the day and month; the year is left blank.
  Type(TControl::DataI, "3101");
  EXPECT_EQ(form_->Text(TControl::DataI), "31/01/  ");
  // The incomplete mask refuses the exit: the error goes to the application handler and the focus
  // stays in DataI.
  Key(TControl::DataI, Qt::Key_Tab);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "Invalid input value.  Use escape key to abandon changes");
  EXPECT_EQ(Focus(), TControl::DataI);

  // Esc restores the empty mask, which may be left freely, and no second error is raised.
  Key(TControl::DataI, Qt::Key_Escape);
  EXPECT_EQ(form_->Text(TControl::DataI), "  /  /  ");
  Key(TControl::DataI, Qt::Key_Tab);
  EXPECT_EQ(Focus(), TControl::DataF);
  EXPECT_EQ(errors_.size(), 1u);

  // Six digits complete the mask, so Enter moves on without an error.
  Type(TControl::DataF, "310108");
  Key(TControl::DataF, Qt::Key_Return);
  EXPECT_EQ(form_->Text(TControl::DataF), "31/01/08");
  EXPECT_EQ(Focus(), TControl::NovoLote);
  EXPECT_EQ(errors_.size(), 1u);
}

TEST_F(Form1WindowTest, EscInEdit1ClosesTheWindowWithoutLookingUpTheSupplier) {
  Type(TControl::Edit2, "desconhecido");
  // The focus leaves Edit2 with an unknown name, so the picker opens. Esc in its grid returns to
  // Edit2.
  form_->SetFocus(TControl::Edit1);  // leaving Edit2 opened the supplier picker
  ASSERT_TRUE(W(TControl::Panel2)->isVisible());
  Key(TControl::DBGrid2, Qt::Key_Escape);
  ASSERT_EQ(Focus(), TControl::Edit2);
  // Closing with the focus in Edit2 must not run the supplier lookup again; the dataset stays
  // closed and no error appears.
  form_->close();
  EXPECT_FALSE(form_->isVisible());
  EXPECT_FALSE(dm_->Forneced.Active());
  EXPECT_TRUE(errors_.empty());

  form_->show();
  // Reshown with the focus in Edit1, where Esc closes the window.
  Key(TControl::Edit1, Qt::Key_Escape);
  EXPECT_FALSE(form_->isVisible());
}

// Clicking an operation button while leaving Edit2 opens the supplier picker must not
// run the operation with the supplier taken before; nor may a click while a picker is open.
TEST_F(Form1WindowTest, OperationButtonsDoNothingWhileAPickerIsOpen) {
  // The whole tables are flattened into one string each and compared at the end, which shows no
  // row was written.
  const std::string lotes = db_->Scalar("select list(LOTE || '/' || FORNECEDOR) from COMPEDID");
  const std::string datas = db_->Scalar("select list(DATAPEDIDO) from PEDIDOS");
  Type(TControl::Edit2, "Galena");
  Key(TControl::Edit2, Qt::Key_Return);
  ASSERT_EQ(NomeFornecedor, "Galena");
  form_->SetText(TControl::Edit1, "Vitamina C");
  form_->SetText(TControl::DataI, "01/03/24");
  form_->SetText(TControl::DataF, "31/03/24");
  form_->SetText(TControl::NovaData, "01/05/24");
  form_->SetText(TControl::NovoLote, "L-CLIQUE");

  struct Case { TControl button; TControl panel; TControl grid; };
  // Each button case starts with an unknown name in Edit2. The mouse click leaves Edit2 and opens
  // the picker, and the direct click() then comes while the picker is open. Neither may run the
  // operation. Esc closes the picker before the next case.
  for (const Case& c : {Case{TControl::BitBtn1, TControl::Panel2, TControl::DBGrid2},
                        Case{TControl::BitBtn2, TControl::Panel2, TControl::DBGrid2}}) {
    form_->SetFocus(TControl::Edit2);
    form_->SetText(TControl::Edit2, "Zzz");
    QTest::mouseClick(W(c.button), Qt::LeftButton);  // leaving Edit2 opens the picker
    EXPECT_TRUE(W(c.panel)->isVisible()) << LayoutOf(c.button).name;
    EXPECT_EQ(Focus(), c.grid) << LayoutOf(c.button).name;
    static_cast<QPushButton*>(W(c.button))->click();  // and a press while it is open
    EXPECT_EQ(Focus(), c.grid) << LayoutOf(c.button).name;
    Key(c.grid, Qt::Key_Escape);
  }
  // A supplier is taken again so only the material picker can stop the operations below.
  form_->SetText(TControl::Edit2, "Galena");
  Key(TControl::Edit2, Qt::Key_Return);
  form_->SetText(TControl::Edit1, "vit");
  form_->SetFocus(TControl::Edit1);
  Key(TControl::Edit1, Qt::Key_Return);
  ASSERT_TRUE(W(TControl::Panel1)->isVisible());
  for (TControl button : {TControl::BitBtn1, TControl::BitBtn2}) {
    static_cast<QPushButton*>(W(button))->click();  // the picker covers both buttons
    EXPECT_EQ(Focus(), TControl::DBGrid1);
  }
  // Both tables are unchanged, Panel3 never appeared and no message box was shown.
  EXPECT_EQ(db_->Scalar("select list(LOTE || '/' || FORNECEDOR) from COMPEDID"), lotes);
  EXPECT_EQ(db_->Scalar("select list(DATAPEDIDO) from PEDIDOS"), datas);
  EXPECT_FALSE(W(TControl::Panel3)->isVisible());
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(errors_.empty());
}

// The progress label, shown again while the supplier picker is open, stays under it.
TEST_F(Form1WindowTest, PickerStaysAboveTheProgressLabel) {
  // Label11 gets text, then the supplier picker opens over it.
  form_->SetText(TControl::Label11, "3 registros foram alterados");
  Type(TControl::Edit2, "zz");
  Key(TControl::Edit2, Qt::Key_Return);
  ASSERT_TRUE(W(TControl::Panel2)->isVisible());
  // A double click hides the label; calling the handler directly shows it again while the picker
  // is still open.
  QTest::mouseDClick(W(TControl::Label11), Qt::LeftButton);  // hidden
  form_->Logic().Label11DblClick();                            // and shown again
  ASSERT_TRUE(W(TControl::Label11)->isVisible());
  const QPoint middle = W(TControl::Label11)->geometry().center();
  // childAt returns the topmost widget at that point, so it must lie inside Panel2 for the picker
  // to be on top.
  QWidget* top = form_->childAt(middle);
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(W(TControl::Panel2)->isAncestorOf(top)) << top->objectName().toStdString();
}

// Digits typed right after Enter moved the focus into a date box land in it.
TEST_F(Form1WindowTest, DatesTypedAfterEnterFillTheBoxes) {
  // Keys go to whichever widget holds the focus, proving they follow the focus each Enter moved.
  auto typeHere = [](const char* keys) { QTest::keyClicks(QApplication::focusWidget(), keys); };
  // DataF already holds a date, and typing must replace it.
  form_->SetText(TControl::DataF, "28/02/23");  // a box that already holds a date is typed over
  Type(TControl::Edit1, "vit");
  Key(TControl::Edit1, Qt::Key_Return);
  Key(TControl::DBGrid1, Qt::Key_Return);  // taken from the picker, which then hides
  ASSERT_EQ(Focus(), TControl::DataI);
  // Six digits fill the day, month and year places of the mask.
  typeHere("010324");
  EXPECT_EQ(form_->Text(TControl::DataI), "01/03/24");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_EQ(Focus(), TControl::DataF);
  typeHere("310324");
  EXPECT_EQ(form_->Text(TControl::DataF), "31/03/24");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_EQ(Focus(), TControl::NovoLote);
  typeHere("L9");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_EQ(Focus(), TControl::Edit2);
  typeHere("Galena");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  // Enter on an exact supplier name moves the focus to NovaData.
  ASSERT_EQ(Focus(), TControl::NovaData);
  typeHere("150424");
  EXPECT_EQ(form_->Text(TControl::NovaData), "15/04/24");
  EXPECT_TRUE(errors_.empty());
}

// Enter moved the focus while this window was inactive (another window had the input,
// or no window manager gave it any): what is typed then and after it comes back lands
// in the box.
TEST_F(Form1WindowTest, DateBoxFocusedWhileTheWindowWasInactiveTakesTyping) {
  form_->SetText(TControl::Edit1, "vit");
  Key(TControl::Edit1, Qt::Key_Return);
  QWidget other;
  other.show();
  // Another window is activated before Enter in the grid, so the focus moves into DataI while this
  // window is inactive.
  QApplication::setActiveWindow(&other);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  Key(TControl::DBGrid1, Qt::Key_Return);
  ASSERT_EQ(Focus(), TControl::DataI);
  // Sent straight to the widget because this window has no active focus widget.
  QTest::keyClicks(W(TControl::DataI), "01");  // typed while this window is still inactive
  QApplication::setActiveWindow(form_.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  // After reactivation the keys go to the application's focus widget, which must still be DataI,
  // and continue after "01".
  QTest::keyClicks(QApplication::focusWidget(), "0324");
  EXPECT_EQ(form_->Text(TControl::DataI), "01/03/24");
}

// A click on an inactive window (no window manager activates it) still leaves Edit2
// first: the supplier check runs and the picker opens instead of the correction.
TEST_F(Form1WindowTest, ClickOnAnInactiveWindowLeavesEdit2First) {
  // Snapshot of the rows that a correction would change.
  const std::string lotes = db_->Scalar("select list(LOTE || '/' || FORNECEDOR) from COMPEDID");
  form_->SetText(TControl::Edit1, "Vitamina C");
  form_->SetText(TControl::DataI, "01/03/24");
  form_->SetText(TControl::DataF, "31/03/24");
  Type(TControl::Edit2, "Zzz");
  QWidget other;
  other.show();
  QApplication::setActiveWindow(&other);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  // The mouse click reaches BitBtn1 while another window is active.
  QTest::mouseClick(W(TControl::BitBtn1), Qt::LeftButton);
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(W(TControl::Panel2)->isVisible());
  EXPECT_EQ(Focus(), TControl::DBGrid2);
  // The picker opening stops the correction: no rows changed and no message box appeared.
  EXPECT_EQ(db_->Scalar("select list(LOTE || '/' || FORNECEDOR) from COMPEDID"), lotes);
  EXPECT_TRUE(errors_.empty());
}

// The mask 99/99/00: day and month take a blank for a digit, the year takes digits only.
TEST_F(Form1WindowTest, DateMaskTakesBlanksOnlyWhereTheyAreAllowed) {
  // " 1 324" fills day and month with a blank each and is complete. In "0103 4" the blank is
  // refused in the year, so the 4 takes the first year place and the mask stays incomplete. "1 1
  // 08" puts each blank after its digit.
  struct Case { const char* keys; const char* text; bool complete; };
  const Case cases[] = {
      {" 1 324", " 1/ 3/24", true},
      {"0103 4", "01/03/4 ", false},  // the blank is refused; the 4 goes into the year
      {"1 1 08", "1 /1 /08", true},
  };
  for (const Case& c : cases) {
    form_->SetText(TControl::DataI, "  /  /  ");
    form_->SetFocus(TControl::DataI);
    // The cursor starts at the day so each key lands in order.
    static_cast<QLineEdit*>(W(TControl::DataI))->setCursorPosition(0);
    QTest::keyClicks(W(TControl::DataI), c.keys);
    EXPECT_EQ(form_->Text(TControl::DataI), c.text) << c.keys;
    EXPECT_EQ(static_cast<QLineEdit*>(W(TControl::DataI))->hasAcceptableInput(), c.complete) << c.keys;
    Key(TControl::DataI, Qt::Key_Escape);
  }
  form_->SetText(TControl::DataI, " 1/ 3/24");
  // Blanks in the day and month are dropped and padded: day 1 and month 3 give "03/01/24".
  EXPECT_EQ(DataSQL(form_->Text(TControl::DataI)), "03/01/24");
}

TEST_F(Form1WindowTest, DoubleClickOnLabel11HidesIt) {
  form_->SetText(TControl::Label11, "Processando pedido 1 de 3");
  // A real double click on the widget reaches the same toggle the logic tests call directly.
  QTest::mouseDClick(W(TControl::Label11), Qt::LeftButton);
  EXPECT_FALSE(W(TControl::Label11)->isVisible());
}
// After each operation the window names the run and how to undo it.
TEST_F(Form1WindowTest, ShowsTheRunNumberAfterEachOperation) {
  // The journal file is unique to the process under the test temp directory. Diario points at it
  // so the operations can number their runs, and the file is removed at the end.
  TUndoJournal journal(testing::TempDir() + "form1-" + std::to_string(getpid()) + ".journal");
  Diario = &journal;
  // The supplier is set directly in the global, so no picker is involved.
  NomeFornecedor = "Galena";
  form_->SetText(TControl::Edit1, "Vitamina C");
  form_->SetText(TControl::DataI, "01/03/24");
  form_->SetText(TControl::DataF, "31/03/24");
  form_->SetText(TControl::NovoLote, "L-JANELA");
  form_->SetText(TControl::NovaData, "01/05/24");
  auto* label = static_cast<QLabel*>(W(TControl::Label17));
  EXPECT_EQ(label->text().toStdString(), "");
  int run = 0;
  for (TControl button : {TControl::BitBtn1, TControl::BitBtn2}) {
    static_cast<QPushButton*>(W(button))->click();
    // Run numbers count up from 1, one per operation, and the label names the undo command for
    // that run.
    const std::string n = std::to_string(++run);
    EXPECT_EQ(label->text().toStdString(), "Execução " + n + " — desfazer com corrigelotes --desfazer " + n);
    EXPECT_TRUE(label->isVisible());
  }
  // Each operation shows one completion message.
  EXPECT_EQ(messages_, (std::vector<std::string>{"Procedimento concluído", "Procedimento concluído"}));
  EXPECT_TRUE(errors_.empty());
  // Reset before the journal goes out of scope, so the global does not outlive it.
  Diario = nullptr;
  std::remove(journal.Path().c_str());
}
}  // namespace

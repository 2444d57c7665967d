// Capitalisation of typed raw-material names and the tab-order walk.
#include <gtest/gtest.h>

#include "Capitaliza.h"
#include "Controls.h"

namespace {
// Only A–Z change case: the first character is raised and the rest lowered. In these vitamina
// names the tenth character is raised as well, so "vitaminaxbc" gives "VitaminaxBc". A blank, É or
// ç in that place stays as it is.
TEST(Capitaliza, RaisesFirstLetterAndTheVitaminLetter) {
  const std::pair<const char*, const char*> cases[] = {
      {"VITAMINA C", "Vitamina C"},
      {"vitamina b12", "Vitamina B12"},
      {"ácido fólico", "ácido fólico"},  // an accented first letter stays as typed
      {"ÓLEO MINERAL", "Óleo mineral"},  // only A-Z are lowered
      {"ÁCIDO FÓLICO", "Ácido fÓlico"},
      {"vitaminas", "Vitaminas"},
      {"vitamina", "Vitamina"},
      {"vitamina  e", "Vitamina  e"},  // the 10th character is a blank
      {"VITAMINA É", "Vitamina É"},
      {"vitamina ç", "Vitamina ç"},
      {"VITAMINAS DO COMPLEXO B", "Vitaminas do complexo b"},
      {"vitaminaxbc", "VitaminaxBc"},
      {"", ""},
      {"1 CÁPSULA", "1 cÁpsula"},
      {"z", "Z"},
  };
  // The typed input is streamed with each failure so the failing case can be named.
  for (const auto& [typed, expected] : cases) EXPECT_EQ(Capitaliza(typed), expected) << typed;
}

TEST(CortaCaracteres, CountsCharactersNotBytes) {
  // The limit counts UTF-8 characters: the first four characters, ç ã o ç, take 7 bytes. A limit
  // past the end returns the text whole.
  EXPECT_EQ(CortaCaracteres("çãoçãoção", 4), "çãoç");
  EXPECT_EQ(CortaCaracteres("abc", 70), "abc");
}

TEST(NextInTabOrder, WalksTheTabOrderSkippingHiddenAndWrapping) {
  std::map<TControl, bool> shown;
  // An entry in `shown` overrides the control's designed visibility from LayoutOf, so one test can
  // hide or show controls without touching the layout table.
  auto visible = [&](TControl c) { return shown.count(c) ? shown[c] : LayoutOf(c).visible; };
  const std::pair<TControl, TControl> walk[] = {
      {TControl::Edit1, TControl::DataI},      {TControl::DataI, TControl::DataF},
      {TControl::DataF, TControl::NovoLote},   {TControl::NovoLote, TControl::Edit2},
      {TControl::Edit2, TControl::BitBtn1},    {TControl::BitBtn1, TControl::BitBtn2},
      {TControl::BitBtn2, TControl::NovaData}, {TControl::NovaData, TControl::Edit1},
  };
  // Each pair is one step from the designed layout. NovaData wraps back to Edit1.
  for (const auto& [from, to] : walk) EXPECT_EQ(NextInTabOrder(from, visible), to) << LayoutOf(from).name;

  // With Panel1 shown, its grid steps in between BitBtn1 and BitBtn2.
  shown[TControl::Panel1] = true;  // a shown picker hands the focus to its grid
  EXPECT_EQ(NextInTabOrder(TControl::BitBtn1, visible), TControl::DBGrid1);
  EXPECT_EQ(NextInTabOrder(TControl::DBGrid1, visible), TControl::BitBtn2);
  // A hidden control is skipped, so DataI goes straight to NovoLote.
  shown[TControl::DataF] = false;
  EXPECT_EQ(NextInTabOrder(TControl::DataI, visible), TControl::NovoLote);
}
}  // namespace

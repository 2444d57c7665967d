// The detailed dialog's decisions without widgets: what it offers, its tabs, its compact
// size, its stored expanded geometry and where each control goes.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <string>
#include <vector>

#include "DetailedTestSupport.h"
#include "DialogTestSupport.h"
#include "dialogs/DetailedDialogModel.h"

namespace {

using dz::TDetailedOffer;
using dz::TDetailsPage;
using dztest::SetOption;

// Request inputs first, then the boxes expected and the footer height.
struct TOfferCase {
  const char* name;
  bool mail, duplicate, sendOption, attach, screenshotOption, copy;
  std::string support;
  bool sendShown, screenshotShown, copyShown, supportShown;
  int footer;
};

// In the table send needs a mail delivery, its option and no duplicate; screenshot needs send
// shown plus attachments and its option; copy needs its option; the link needs a non-blank
// address. The footer is 0 with none of them, 20 for one row, and 34 when a second row is needed
// for the screenshot box or for the link beside a copy box.
TEST(DetailedOffer, BoxesShownAndTheFooterHeight) {
  const TOfferCase cases[] = {
      {"nothing", false, false, false, false, false, false, "", false, false, false, false, 0},
      {"send option without a delivery", false, false, true, true, true, false, "", false, false, false, false, 0},
      {"send", true, false, true, false, false, false, "", true, false, false, false, 20},
      {"send, duplicate", true, true, true, true, true, false, "", false, false, false, false, 0},
      {"send and screenshot", true, false, true, true, true, false, "", true, true, false, false, 34},
      {"screenshot option without screenshots", true, false, true, false, true, false, "", true, false, false, false,
       20},
      {"copy", false, false, false, false, false, true, "", false, false, true, false, 20},
      {"blank support address", false, false, false, false, false, false, "  \t", false, false, false, false, 0},
      {"support", false, false, false, false, false, false, "https://example.com/help", false, false, false, true, 20},
      {"copy and support", false, false, false, false, false, true, "x", false, false, true, true, 34},
      {"send and copy", true, false, true, false, false, true, "", true, false, true, false, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dz::TDialogRequest request;
    request.MailDelivery = c.mail;
    request.Duplicate = c.duplicate;
    request.AttachScreenshot = c.attach;
    request.SupportPageAddress = c.support;
    SetOption(request, dz::OptShowSendOption, c.sendOption);
    SetOption(request, dz::OptShowScreenshotOption, c.screenshotOption);
    SetOption(request, dz::OptShowCopyToClipboard, c.copy);
    const auto offer = TDetailedOffer::Of(request);
    EXPECT_EQ(offer.SendShown, c.sendShown);
    EXPECT_EQ(offer.ScreenshotShown, c.screenshotShown);
    EXPECT_EQ(offer.CopyShown, c.copyShown);
    EXPECT_EQ(offer.SupportShown, c.supportShown);
    EXPECT_EQ(offer.FooterHeight, c.footer);
  }
}

struct TExitCase {
  int action, failures, allowed;
  bool shown;
};

// The button shows only with a nonzero action and more failures than allowed: 4 of 3 shows, 3 of 3
// does not, and with 0 allowed a single failure is enough.
TEST(DetailedOffer, ExitButtonOnlyAfterTheAllowedFailures) {
  const TExitCase cases[] = {
      {1, 1, 3, false}, {1, 3, 3, false}, {1, 4, 3, true}, {2, 1, 0, true}, {0, 9, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.action << " " << c.failures << " " << c.allowed);
    dz::TDialogRequest request;
    request.ExitButtonAction = c.action;
    request.FailureCount = c.failures;
    request.ErrorsBeforeExitButton = c.allowed;
    EXPECT_EQ(TDetailedOffer::Of(request).ExitShown, c.shown);
  }
}

// The details button needs its option and disappears again when the details are forced open, since
// there is nothing to fold.
TEST(DetailedOffer, DetailsButtonUnlessForcedOpen) {
  dz::TDialogRequest request;
  EXPECT_FALSE(TDetailedOffer::Of(request).DetailsButtonShown);
  SetOption(request, dz::OptShowDetailsButton);
  EXPECT_TRUE(TDetailedOffer::Of(request).DetailsButtonShown);
  request.ForcedDetailed = true;
  EXPECT_FALSE(TDetailedOffer::Of(request).DetailsButtonShown);
}

struct TTabCase {
  bool modules, assembler;
  std::vector<TDetailsPage> tabs;
};

// General and CallStack always lead; Modules and Processes come as a pair, then Assembler and Cpu
// as a pair, and the tab-to-page and page-to-tab lookups must invert each other.
TEST(DetailedTabs, OrderAndTheIndexToPageMapping) {
  using P = TDetailsPage;
  const TTabCase cases[] = {
      {false, false, {P::General, P::CallStack}},
      {true, false, {P::General, P::CallStack, P::Modules, P::Processes}},
      {false, true, {P::General, P::CallStack, P::Assembler, P::Cpu}},
      {true, true, {P::General, P::CallStack, P::Modules, P::Processes, P::Assembler, P::Cpu}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.modules << c.assembler);
    dz::TDialogRequest request;
    request.Texts = dztest::DetailedTexts();
    request.ModulesAndProcessesSections = c.modules;
    request.AssemblerAndCpuSections = c.assembler;
    EXPECT_EQ(dz::DetailedTabs(request), c.tabs);
    const dz::TDialogTexts texts(request);
    for (int index = 0; index < int(c.tabs.size()); ++index) {
      EXPECT_EQ(dz::DetailedPageForTab(request, index), c.tabs[std::size_t(index)]);
      EXPECT_EQ(dz::DetailedTabForPage(request, c.tabs[std::size_t(index)]), index);
    }
    // A tab index past the last tab maps to General.
    EXPECT_EQ(dz::DetailedPageForTab(request, int(c.tabs.size())), P::General);
  }
}

// Each page's tab text, title and content come from the test texts and the request; the Cpu
// content shows "\r\n" turned into "\n".
TEST(DetailedTabs, NamesTitlesAndContents) {
  dz::TDialogRequest request;
  request.Texts = dztest::DetailedTexts();
  request.GeneralText = "g";
  request.CallStackText = "s";
  request.ModulesText = "m";
  request.ProcessesText = "p";
  request.AssemblerText = "a";
  request.CpuText = "c\r\nd";
  const dz::TDialogTexts texts(request);
  const struct {
    TDetailsPage page;
    const char *tab, *title, *content;
  } cases[] = {
      {TDetailsPage::General, "Gen", "GenInfo", "g"},       {TDetailsPage::CallStack, "Stack", "StackInfo", "s"},
      {TDetailsPage::Modules, "Mods", "ModsInfo", "m"},     {TDetailsPage::Processes, "Procs", "ProcsInfo", "p"},
      {TDetailsPage::Assembler, "Asm", "AsmInfo", "a"},     {TDetailsPage::Cpu, "Cpu", "CpuInfo", "c\nd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tab);
    EXPECT_EQ(dz::DetailsPageTabText(texts, c.page), c.tab);
    EXPECT_EQ(dz::DetailsPageTitle(texts, c.page), c.title);
    EXPECT_EQ(dz::DetailsPageContent(request, c.page), c.content);
  }
  // The English names when the table has none.
  const dz::TDialogRequest plain;
  // A request without texts falls back to the English names.
  const dz::TDialogTexts english(plain);
  EXPECT_EQ(dz::DetailsPageTabText(english, TDetailsPage::CallStack), "Call Stack");
  EXPECT_EQ(dz::DetailsPageTitle(english, TDetailsPage::Cpu), "CPU Information");
}

struct TFirstPageCase {
  int first;
  bool modules, assembler;
  TDetailsPage shown;
};

// FirstDetailsPage counts in the full page order, General 0 to Cpu 5, not in the tabs shown; a
// page whose tab is absent, or a number outside 0 to 5, opens General. For example 3 is Processes,
// shown only with modules on.
TEST(DetailedTabs, FirstPageFallsBackToGeneralWithoutItsTab) {
  using P = TDetailsPage;
  const TFirstPageCase cases[] = {
      {0, false, false, P::General},   {1, false, false, P::CallStack}, {2, false, false, P::General},
      {3, false, true, P::General},    {3, true, false, P::Processes},  {4, false, false, P::General},
      {4, false, true, P::Assembler},  {5, true, true, P::Cpu},         {5, true, false, P::General},
      {6, true, true, P::General},     {-1, true, true, P::General},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << c.modules << c.assembler);
    dz::TDialogRequest request;
    request.FirstDetailsPage = c.first;
    request.ModulesAndProcessesSections = c.modules;
    request.AssemblerAndCpuSections = c.assembler;
    EXPECT_EQ(dz::DetailedFirstPage(request), c.shown);
  }
}

struct TCompactCase {
  const char* name;
  std::string message;
  int footer;
  QSize outer;
  QRect messageRect;
};

TEST(DetailedCompactForm, SizedToTheMessageLines) {
  // Message font 6 x 13; frame 3, caption 18: frame = 64, limit = 576. The extra line
  // "&Send    &Copy" is 84 pixels.
  const TCompactCase cases[] = {
      // 30 then 84 pixels: width 100, two lines; at least 340 wide.
      {"short", "Boom.", 0, QSize(340, 0 + 6 + 18 + 86), QRect(48, 8, 276, 26)},
      {"short with a footer", "Boom.", 34, QSize(340, 6 + 18 + 86 + 34), QRect(48, 8, 276, 26)},
      // 360 pixels: width 376.
      {"medium", std::string(60, 'x'), 20, QSize(440, 6 + 18 + 86 + 20), QRect(48, 8, 376, 26)},
      // 1200 pixels wrap at the limit into two more lines; then "ab" and the extra line:
      // 5 lines, 65 pixels, 26 over the 39 that fit.
      {"long", std::string(200, 'x') + "\r\nab", 20, QSize(640, 26 + 6 + 18 + 86 + 20), QRect(48, 8, 576, 65)},
  };
  const dz::TDialogMetrics metrics;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dz::TDialogRequest request;
    request.Texts = dztest::DetailedTexts();
    const dz::TDialogTexts texts(request);
    const auto form = dz::TDetailedCompactForm::Compute(dz::DialogString(c.message), texts,
                                                        dztest::FixedMeasure(6, 13), metrics, c.footer);
    EXPECT_EQ(form.Outer, c.outer);
    // The client is the outer size less twice the 3-pixel frame in width and less the 18 caption
    // plus both frames in height.
    EXPECT_EQ(form.Client, c.outer - QSize(6, 24));
    // The message is 64 narrower than the outer window: 340 - 64 = 276 when the 340 minimum
    // applies, 376 + 64 = 440 otherwise, up to the 576 limit at 640.
    EXPECT_EQ(form.Message, c.messageRect);
  }
}

// Keys written under Coordinates, then the outer rectangle and WindowsState expected.
struct TGeometryCase {
  const char* name;
  std::vector<std::pair<const char*, int>> stored;
  QRect outer;
  int state;
};

// The stored height excludes the footer, so 400 becomes 420 outside and the 468 default becomes
// 488; a missing position, one off the work area or a window too tall for it is centred, even to a
// negative top of (1024 - 1120) / 2 = -48. WindowsState is 1 unless stored.
TEST(DetailedGeometry, ReadFromTheSettingsAndCentredWhenOutside) {
  // Work area 1280 x 1024 at (0, 0); footer 20.
  const TGeometryCase cases[] = {
      {"defaults", {}, QRect((1280 - 745) / 2, (1024 - 488) / 2, 745, 488), 1},
      {"stored", {{"Width", 600}, {"Height", 400}, {"Left", 100}, {"Top", 50}, {"WindowsState", 3}},
       QRect(100, 50, 600, 420), 3},
      {"stored size, no position", {{"Width", 600}, {"Height", 400}}, QRect(340, 302, 600, 420), 1},
      {"off the screen", {{"Width", 600}, {"Height", 400}, {"Left", -5000}, {"Top", 50}}, QRect(340, 302, 600, 420),
       1},
      {"too tall", {{"Width", 600}, {"Height", 1100}, {"Left", 0}, {"Top", 0}}, QRect(340, (1024 - 1120) / 2, 600, 1120),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const dz::TDialogSettings settings(dir.path() + "/DidaziZez.ini");
    for (const auto& [key, value] : c.stored) ASSERT_TRUE(settings.WriteInt("Coordinates", key, value));
    const auto geometry = dz::ReadDetailedGeometry(settings, QRect(0, 0, 1280, 1024), 20);
    EXPECT_EQ(geometry.Outer, c.outer);
    EXPECT_EQ(geometry.WindowsState, c.state);
  }
}

// Everything offered in a 600 x 400 expanded client: the buttons sit 32 above the 34 footer at y
// 334, exit at the left margin 5, help 8 after it, OK centred at (600 - 75) / 2 = 262 and details
// 5 from the right.
TEST(DetailedLayout, ControlsAroundTheButtonRow) {
  dz::TDialogRequest request;
  request.Texts = dztest::DetailedTexts();
  request.MailDelivery = true;
  request.AttachScreenshot = true;
  request.ExitButtonAction = 1;
  request.FailureCount = 2;
  request.ErrorsBeforeExitButton = 1;
  request.SupportPageAddress = "https://example.com";
  for (auto option : {dz::OptShowSendOption, dz::OptShowScreenshotOption, dz::OptShowCopyToClipboard,
                      dz::OptShowHelpButton, dz::OptShowDetailsButton})
    SetOption(request, option);
  const auto offer = TDetailedOffer::Of(request);
  ASSERT_EQ(offer.FooterHeight, 34);
  const dz::TDialogTexts texts(request);
  // Two fixed measures, 6 and 7 pixels a character, both 13 high.
  const dz::TDetailedMeasures measures{dztest::FixedMeasure(6, 13), dztest::FixedMeasure(7, 13)};

  const auto l = dz::TDetailedLayout::Compute(QSize(600, 400), true, QRect(1, 2, 3, 4), offer, texts, measures);
  EXPECT_EQ(l.ButtonWidth, 75);
  EXPECT_EQ(l.ButtonTop, 400 - 34 - 32);
  EXPECT_EQ(l.Tabs.Rect, QRect(4, 52, 592, 400 - 90 - 34));
  EXPECT_TRUE(l.Tabs.Visible);
  EXPECT_EQ(l.Message.Rect, QRect(48, 8, 544, 42));
  EXPECT_EQ(l.Exit.Rect, QRect(5, 334, 75, 25));
  EXPECT_EQ(l.Help.Rect, QRect(88, 334, 75, 25));
  EXPECT_EQ(l.Ok.Rect, QRect(262, 334, 75, 25));
  EXPECT_EQ(l.Details.Rect, QRect(520, 334, 75, 25));
  // The first footer row, at 334 + 34, splits the 592 pixels between the margins into two halves
  // of 296; the second row, 16 lower, holds the indented screenshot box and the link.
  EXPECT_EQ(l.SendBox.Rect, QRect(4, 368, 296, 16));
  EXPECT_EQ(l.CopyBox.Rect, QRect(300, 368, 296, 16));
  EXPECT_EQ(l.ScreenshotBox.Rect, QRect(23, 384, 300, 16));
  // The link is 7 characters at 7 pixels, right-aligned 4 from the edge.
  EXPECT_EQ(l.SupportLink.Rect, QRect(600 - 49 - 4, 384, 49, 13)) << "under the copy box";
  for (const auto* item : {&l.Exit, &l.Help, &l.Ok, &l.Details, &l.SendBox, &l.CopyBox, &l.ScreenshotBox,
                           &l.SupportLink})
    EXPECT_TRUE(item->Visible);

  // Compact: no tabs, the message where the compact form put it.
  const auto compact = dz::TDetailedLayout::Compute(QSize(600, 400), false, QRect(1, 2, 3, 4), offer, texts, measures);
  EXPECT_FALSE(compact.Tabs.Visible);
  EXPECT_EQ(compact.Message.Rect, QRect(1, 2, 3, 4));

  // Without the copy box the link takes its place in the first row.
  SetOption(request, dz::OptShowCopyToClipboard, false);
  const auto noCopy =
      dz::TDetailedLayout::Compute(QSize(600, 400), true, {}, TDetailedOffer::Of(request), texts, measures);
  EXPECT_FALSE(noCopy.CopyBox.Visible);
  // With copy hidden the link moves up to the first row, 34 below the button top.
  EXPECT_EQ(noCopy.SupportLink.Rect.top(), noCopy.ButtonTop + 34);
}

struct TButtonRowCase {
  const char* name;
  bool exit, help;
  int width;
  int helpX, okX;
};

// OK is centred unless the help button reaches it; then it moves 8 past help's right edge. At
// width 200 the centre is (200 - 75) / 2 = 62, but help ends at 88 + 75 = 163, so OK goes to 171.
TEST(DetailedLayout, OkMovesRightOfHelpWhenTheyWouldOverlap) {
  const TButtonRowCase cases[] = {
      {"wide, exit and help", true, true, 600, 88, 262},
      {"narrow, exit and help", true, true, 200, 88, 88 + 75 + 8},
      {"narrow, help only", false, true, 200, 5, 5 + 75 + 8},
      {"narrow, no help", true, false, 200, 88, 62},
  };
  const dz::TDetailedMeasures measures{dztest::FixedMeasure(6, 13), dztest::FixedMeasure(7, 13)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A bare offer: only the flags under test are set.
    TDetailedOffer offer;
    offer.ExitShown = c.exit;
    offer.HelpShown = c.help;
    dz::TDialogRequest request;
    request.Texts = dztest::DetailedTexts();
    const auto l = dz::TDetailedLayout::Compute(QSize(c.width, 300), true, {}, offer, dz::TDialogTexts(request), measures);
    EXPECT_EQ(l.Exit.Visible, c.exit);
    EXPECT_EQ(l.Help.Visible, c.help);
    // The help rectangle is checked even when hidden; in the no-help row it still reads 88, and OK
    // stays at the centred 62.
    EXPECT_EQ(l.Help.Rect.left(), c.helpX);
    EXPECT_EQ(l.Ok.Rect.left(), c.okX);
  }
}

// Every button takes the width of the widest caption, here the details caption at 108, and the
// details button stays 5 from the right at y 300 - 32, with no footer.
TEST(DetailedLayout, ButtonsAsWideAsTheWidestCaption) {
  dz::TDialogRequest request;
  request.Texts = dztest::DetailedTexts();
  request.Texts[dz::TextDetails] = "&Show the details";  // 17 characters and "O": 108 pixels
  const dz::TDetailedMeasures measures{dztest::FixedMeasure(6, 13), dztest::FixedMeasure(7, 13)};
  TDetailedOffer offer;
  offer.DetailsButtonShown = true;
  const auto l = dz::TDetailedLayout::Compute(QSize(600, 300), false, {}, offer, dz::TDialogTexts(request), measures);
  EXPECT_EQ(l.ButtonWidth, 108);
  EXPECT_EQ(l.Ok.Rect.width(), 108);
  EXPECT_EQ(l.Details.Rect, QRect(600 - 108 - 5, 300 - 32, 108, 25));
}

}  // namespace

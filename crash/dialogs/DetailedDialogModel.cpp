/*
 * Decides what the detailed dialog offers, which report tabs it has, how large its compact and
 * expanded forms are and where each control sits. All of these are pure functions of the request,
 * the texts, the metrics and a client size. TDetailedDialogModel holds the state between commands:
 * the box checks, whether the details are shown, and the expanded window's size, position and show
 * state. It reads and writes that geometry in the settings' Coordinates section. Every command
 * ends in Finish, which folds the boxes into the reply once, saves the geometry if the dialog is
 * expanded and marks the model finished; later commands leave the reply unchanged.
 */
#include "dialogs/DetailedDialogModel.h"

#include <QStringList>

#include <algorithm>

namespace dz {

namespace {

// This settings section holds the expanded window's Width, Height (without the footer), Left, Top
// and WindowsState.
const QString CoordinatesSection = QStringLiteral("Coordinates");

// The expanded size used when the settings hold none. The height excludes the footer, which is
// added when the geometry is read.
constexpr int DefaultExpandedWidth = 745;
constexpr int DefaultExpandedHeight = 468;

}  // namespace

TDetailedOffer TDetailedOffer::Of(const TDialogRequest& request) {
  TDetailedOffer offer;
  offer.SendShown = ClassicSendOptionShown(request);
  // The screenshot offer also requires the send offer, so it never appears alone.
  offer.ScreenshotShown = request.AttachScreenshot && offer.SendShown && HasOption(request, OptShowScreenshotOption);
  offer.CopyShown = HasOption(request, OptShowCopyToClipboard);
  offer.SupportShown = !QString::fromStdString(request.SupportPageAddress).trimmed().isEmpty();
  offer.ExitShown = ClassicExitBoxShown(request);
  offer.HelpShown = HasOption(request, OptShowHelpButton);
  offer.DetailsButtonShown = HasOption(request, OptShowDetailsButton) && !request.ForcedDetailed;
  // Two rows of boxes under the buttons when both rows have something, one row when
  // anything at all is shown there.
  if ((offer.SendShown && offer.ScreenshotShown) || (offer.CopyShown && offer.SupportShown))
    offer.FooterHeight = 34;
  else if (offer.SendShown || offer.ScreenshotShown || offer.CopyShown || offer.SupportShown)
    offer.FooterHeight = 20;
  return offer;
}

std::vector<TDetailsPage> DetailedTabs(const TDialogRequest& request) {
  std::vector<TDetailsPage> tabs{TDetailsPage::General, TDetailsPage::CallStack};
  if (request.ModulesAndProcessesSections) {
    tabs.push_back(TDetailsPage::Modules);
    tabs.push_back(TDetailsPage::Processes);
  }
  if (request.AssemblerAndCpuSections) {
    tabs.push_back(TDetailsPage::Assembler);
    tabs.push_back(TDetailsPage::Cpu);
  }
  return tabs;
}

TDetailsPage DetailedPageForTab(const TDialogRequest& request, int index) {
  const std::vector<TDetailsPage> tabs = DetailedTabs(request);
  // Any negative or past-the-end index falls back to General.
  if (index < 0 || std::size_t(index) >= tabs.size()) return TDetailsPage::General;
  return tabs[std::size_t(index)];
}

int DetailedTabForPage(const TDialogRequest& request, TDetailsPage page) {
  const std::vector<TDetailsPage> tabs = DetailedTabs(request);
  const auto found = std::find(tabs.begin(), tabs.end(), page);
  return found == tabs.end() ? -1 : int(found - tabs.begin());
}

TDetailsPage DetailedFirstPage(const TDialogRequest& request) {
  // The range is checked before the cast so that no out-of-range number becomes a TDetailsPage.
  // For example, 4 (Assembler) without the Assembler and CPU sections has no tab, so the result is
  // General.
  if (request.FirstDetailsPage < 0 || request.FirstDetailsPage > int(TDetailsPage::Cpu)) return TDetailsPage::General;
  const auto page = TDetailsPage(request.FirstDetailsPage);
  return DetailedTabForPage(request, page) < 0 ? TDetailsPage::General : page;
}

QString DetailsPageTabText(const TDialogTexts& texts, TDetailsPage page) {
  // Text ids step by two per page, so page Modules (2) uses TextGeneralTab + 4, and its title uses
  // TextGeneralTitle + 4.
  return texts.Text(TextGeneralTab + 2 * int(page));
}

QString DetailsPageTitle(const TDialogTexts& texts, TDetailsPage page) {
  return texts.Text(TextGeneralTitle + 2 * int(page));
}

QString DetailsPageContent(const TDialogRequest& request, TDetailsPage page) {
  switch (page) {
    case TDetailsPage::General: return DialogString(request.GeneralText);
    case TDetailsPage::CallStack: return DialogString(request.CallStackText);
    case TDetailsPage::Modules: return DialogString(request.ModulesText);
    case TDetailsPage::Processes: return DialogString(request.ProcessesText);
    case TDetailsPage::Assembler: return DialogString(request.AssemblerText);
    case TDetailsPage::Cpu: return DialogString(request.CpuText);
  }
  // Reached only for a value outside the enumerators.
  return {};
}

QSize DetailedClientOf(const QSize& outer, const TDialogMetrics& metrics) {
  // Takes off both side frames, the top and bottom frames and the caption; DetailedOuterOf adds
  // the same amounts back, so the two functions are inverses.
  return outer - QSize(2 * metrics.FrameWidth, 2 * metrics.FrameHeight + metrics.CaptionHeight);
}

QSize DetailedOuterOf(const QSize& client, const TDialogMetrics& metrics) {
  return client + QSize(2 * metrics.FrameWidth, 2 * metrics.FrameHeight + metrics.CaptionHeight);
}

TDetailedCompactForm TDetailedCompactForm::Compute(const QString& message, const TDialogTexts& texts,
                                                   const TTextMeasure& font, const TDialogMetrics& metrics,
                                                   int footerHeight) {
  // The message's lines and one more as wide as the box texts side by side, so the
  // boxes fit under the message.
  QStringList lines = message.split(QLatin1Char('\n'));
  // The extra line joins the two box texts with four spaces.
  lines.append(texts.Text(TextSendViaInternet) + QStringLiteral("    ") + texts.Text(TextCopyToClipboard));

  // frame is the window width beyond the message: both side frames plus 58, since the message
  // starts 48 pixels into the client and ends 10 short of its right edge. limit keeps the message
  // plus frame within MaxWindowWidth.
  const int frame = 2 * metrics.FrameWidth + 58;
  const int limit = MaxWindowWidth - frame;
  int width = 0, height = 0;
  for (const QString& line : lines) {
    const int w = font.Width(line);
    // width holds the widest line so far plus 16 pixels of padding. A later line replaces it only
    // when its own unpadded width exceeds that padded value.
    if (w > width) {
      width = w + 16;
      // A line wider than the limit wraps: its extra lines add to the height.
      if (w + 16 > limit) {
        // Example with a frame of 64 (limit 576) and a 13-pixel font: a 1000-pixel line pads to
        // 1016, and (1016 - 576) / 576 + 1 gives 1 extra line. The line therefore adds 26 pixels
        // of height and caps the width at 576.
        height += ((w + 16 - limit) / limit + 1) * font.Height;
        width = limit;
      }
    }
    height += font.Height;
  }

  TDetailedCompactForm form;
  // The window is never narrower than MinWindowWidth. A capped width gives exactly MaxWindowWidth,
  // for example 576 + 64 = 640.
  const int windowWidth = std::max(MinWindowWidth, width + frame);
  form.Message = QRect(48, 8, windowWidth - frame, height);
  // Message heights up to 39 pixels fit within the base height, and only the excess grows the
  // window. For example, three 13-pixel lines add nothing, while four add 13.
  form.Outer = QSize(windowWidth, std::max(0, height - 39) + 2 * metrics.FrameHeight + metrics.CaptionHeight + 86 +
                                      footerHeight);
  form.Client = DetailedClientOf(form.Outer, metrics);
  return form;
}

TDetailedGeometry ReadDetailedGeometry(const TDialogSettings& settings, const QRect& work, int footerHeight) {
  const int width = settings.ReadInt(CoordinatesSection, QStringLiteral("Width"), DefaultExpandedWidth);
  const int height = settings.ReadInt(CoordinatesSection, QStringLiteral("Height"), DefaultExpandedHeight);
  // The centring includes the footer, because the stored height excludes it.
  const QPoint centred = CentredIn(work, QSize(width, height + footerHeight));
  int left = settings.ReadInt(CoordinatesSection, QStringLiteral("Left"), centred.x());
  int top = settings.ReadInt(CoordinatesSection, QStringLiteral("Top"), centred.y());
  // A window stored on a screen that is gone, or larger than this one, comes back centred.
  if (!work.contains(QRect(left, top, width, height))) {
    left = centred.x();
    top = centred.y();
  }
  TDetailedGeometry geometry;
  geometry.Outer = QRect(left, top, width, height + footerHeight);
  // A missing show state reads as 1, normal.
  geometry.WindowsState = settings.ReadInt(CoordinatesSection, QStringLiteral("WindowsState"), 1);
  return geometry;
}

TDetailedMeasures TDetailedMeasures::FromFonts(const TDialogFonts& fonts) {
  return {TTextMeasure::FromFont(fonts.Message), TTextMeasure::FromFont(fonts.BoldUnderline)};
}

TDetailedLayout TDetailedLayout::Compute(const QSize& client, bool expanded, const QRect& compactMessage,
                                         const TDetailedOffer& offer, const TDialogTexts& texts,
                                         const TDetailedMeasures& m) {
  const int W = client.width(), H = client.height(), footer = offer.FooterHeight;
  TDetailedLayout l;

  // 1. The tab control under the message; the message itself.
  l.Tabs = {expanded, QRect(4, 52, W - 8, H - 90 - footer), {}};
  // When expanded, the message is a 42-pixel strip at the top, to the right of the icon.
  l.Message = {true, expanded ? QRect(48, 8, W - 56, 42) : compactMessage, {}};

  // 2. One width for every button, wide enough for each caption; one row of buttons.
  int b = MinButtonWidth;
  for (int text : {TextOk, TextTerminate, TextRestart, TextDetails, TextHelp})
    b = std::max(b, m.Message.Width(texts.Text(text) + QLatin1Char('O')));
  l.ButtonWidth = b;
  // The button row sits 32 pixels above the footer, so its 25-pixel buttons leave 7 pixels below
  // them.
  const int y = H - footer - 32;
  l.ButtonTop = y;

  // 3. Exit and help on the left, OK in the middle unless help is in its way.
  l.Exit = {offer.ExitShown, QRect(5, y, b, ButtonHeight), {}};
  // Help follows exit with an 8-pixel gap (5 + b + 8), or takes exit's place when exit is hidden.
  const int helpX = offer.ExitShown ? b + 13 : 5;
  l.Help = {offer.HelpShown, QRect(helpX, y, b, ButtonHeight), texts.Text(TextHelp)};
  int okX = (W - b) / 2;
  // For example, with W 400, b 75 and exit shown, help spans 88 to 163 and the centred OK would
  // start at 162, so OK moves to 171.
  if (offer.HelpShown && okX < helpX + b) okX = helpX + b + 8;
  l.Ok = {true, QRect(okX, y, b, ButtonHeight), texts.Text(TextOk)};

  // 4. The boxes: send on the left and copy on the right of the first row, the
  // screenshot box indented under send.
  const int half = (W - 8) / 2;
  l.SendBox = {offer.SendShown, QRect(4, y + 34, half, 16), texts.Text(TextSendViaInternet)};
  l.CopyBox = {offer.CopyShown, QRect(W - half - 4, y + 34, half, 16), texts.Text(TextCopyToClipboard)};
  l.ScreenshotBox = {offer.ScreenshotShown, QRect(23, y + 50, W / 2, 16), texts.Text(TextAttachScreenshot)};

  // 5. The support link at the right edge, under the copy box when that is shown.
  const QString support = texts.Text(TextSupportPage);
  const int supportWidth = m.BoldUnderline.Width(support);
  // The link sits 4 pixels from the right edge, is as wide as its bold underlined text and 13
  // pixels tall, and drops one row when the copy box takes the first.
  l.SupportLink = {offer.SupportShown, QRect(W - supportWidth - 4, y + 34 + (offer.CopyShown ? 16 : 0), supportWidth, 13),
                   support};

  // 6. The details button at the right end of the row.
  l.Details = {offer.DetailsButtonShown, QRect(W - b - 5, y, b, ButtonHeight), {}};
  return l;
}

// The dialog starts expanded when it is forced to or when the options ask for it.
TDetailedDialogModel::TDetailedDialogModel(const TDialogRequest& request, TDialogSettings settings,
                                           TRaiseDialogEvent raiseEvent)
    : request_(request),
      settings_(std::move(settings)),
      raiseEvent_(std::move(raiseEvent)),
      offer_(TDetailedOffer::Of(request)),
      reply_(InitialReply(request)),
      detailsShown_(request.ForcedDetailed || HasOption(request, OptStartExpanded)) {
  // Sending and copying are chosen unless the user unchecks their boxes or cancels.
  reply_.SendChosen = true;
  reply_.CopyChosen = true;
  // The send and screenshot boxes start checked only when the reply's presets say so; copyBox_
  // keeps its false default.
  sendBox_ = reply_.SendChosen && reply_.SendReportChecked;
  screenshotBox_ = reply_.ScreenshotChosen && reply_.AttachScreenshotChecked;
}

void TDetailedDialogModel::ToggleDetails() {
  // Geometry is saved only when folding; unfolding reads it again through ExpandedGeometry.
  if (detailsShown_) SaveGeometry();
  detailsShown_ = !detailsShown_;
}

QString TDetailedDialogModel::DetailsButtonText() const {
  const QString text = texts_.Text(TextDetails);
  // An expanded dialog shows "<< " before the label; a compact one shows " >>" after it.
  return detailsShown_ ? QStringLiteral("<< ") + text : text + QStringLiteral(" >>");
}

QString TDetailedDialogModel::MessageText() const {
  return detailsShown_ ? texts_.Text(TextDetailsIntroduction) : DialogString(request_.ExceptionMessage);
}

QString TDetailedDialogModel::ExitText() const {
  // An ExitButtonAction of 1 labels the button Terminate; any other value labels it Restart.
  return texts_.Text(request_.ExitButtonAction == 1 ? TextTerminate : TextRestart);
}

TDetailedGeometry TDetailedDialogModel::ExpandedGeometry(const QRect& work) {
  const TDetailedGeometry geometry = ReadDetailedGeometry(settings_, work, offer_.FooterHeight);
  // Seeding the position and state here means a save straight after unfolding writes back what was
  // read.
  position_ = geometry.Outer.topLeft();
  windowsState_ = geometry.WindowsState;
  return geometry;
}

void TDetailedDialogModel::RememberSize(const QSize& outer) {
  size_ = outer;
  sizeRemembered_ = true;
}

void TDetailedDialogModel::RememberPosition(const QPoint& outer) { position_ = outer; }

void TDetailedDialogModel::SaveGeometry() {
  // Nothing is written until the view has remembered a size, so the stored values stay as they
  // were.
  if (!sizeRemembered_) return;
  // A maximised or minimised window keeps the normal rectangle it had before.
  if (windowsState_ == 1) {
    settings_.WriteInt(CoordinatesSection, QStringLiteral("Width"), size_.width());
    // The footer is taken off the height, matching ReadDetailedGeometry, which adds it back.
    settings_.WriteInt(CoordinatesSection, QStringLiteral("Height"), size_.height() - offer_.FooterHeight);
    settings_.WriteInt(CoordinatesSection, QStringLiteral("Left"), position_.x());
    settings_.WriteInt(CoordinatesSection, QStringLiteral("Top"), position_.y());
  }
  // The show state is written whether or not the rectangle was.
  settings_.WriteInt(CoordinatesSection, QStringLiteral("WindowsState"), windowsState_);
}

TDetailedOutcome TDetailedDialogModel::Ok() { return Finish(); }

TDetailedOutcome TDetailedDialogModel::Exit() {
  // Once the model has finished, Exit no longer changes the reply.
  if (!finished_) reply_.ExitRequested = true;
  return Finish();
}

TDetailedOutcome TDetailedDialogModel::Help() {
  // Without a handler, Help keeps the dialog open; with one, a true result finishes the dialog
  // just as OK would.
  const bool close = raiseEvent_ ? raiseEvent_(TDialogEventKind::CustomButton, false) : false;
  return close ? Finish() : TDetailedOutcome::Stay;
}

TDetailedOutcome TDetailedDialogModel::Cancel() {
  // A cancel turns off sending and copying regardless of the boxes and marks the reply cancelled,
  // which the view maps to Rejected.
  if (!finished_) {
    reply_.SendChosen = false;
    reply_.CopyChosen = false;
    reply_.DialogCancelled = true;
  }
  return Finish();
}

TDetailedOutcome TDetailedDialogModel::Close() { return Finish(); }

// Abandon discards the outcome; the caller ends the dialog itself.
void TDetailedDialogModel::Abandon() { Finish(); }

TDetailedOutcome TDetailedDialogModel::Finish() {
  // Repeated commands return Finished without touching the reply or the settings again.
  if (finished_) return TDetailedOutcome::Finished;
  // The boxes decide what happens next, and the checked ones are preset the next time.
  reply_.SendChosen = reply_.SendChosen && sendBox_;
  reply_.SendReportChecked = reply_.SendChosen;
  // The screenshot choice is the box's state alone.
  reply_.ScreenshotChosen = screenshotBox_;
  reply_.AttachScreenshotChecked = reply_.ScreenshotChosen;
  reply_.CopyChosen = reply_.CopyChosen && copyBox_;
  reply_.NextWindow = TDialogWindow::None;
  // The geometry is saved only for an expanded dialog, and before finished_ is set.
  if (detailsShown_) SaveGeometry();
  finished_ = true;
  return TDetailedOutcome::Finished;
}

}  // namespace dz

#pragma once
// The detailed failure dialog without its widgets: which options it offers, its compact
// and expanded forms, where every control goes for a client size, the tab pages, and
// what each command does to the reply.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <vector>

#include "dialogs/ClassicDialogModel.h"
#include "dialogs/DialogReply.h"
#include "dialogs/DialogSettings.h"
#include "dialogs/DialogTexts.h"
#include "dialogs/TextMeasure.h"
#include "dialogs/protocol/DialogProtocol.h"

namespace dz {

// The report pages, numbered as the options name the first one shown.
enum class TDetailsPage : int { General = 0, CallStack = 1, Modules = 2, Processes = 3, Assembler = 4, Cpu = 5 };

// What the dialog offers for a request, decided once when it opens.
struct TDetailedOffer {
  bool SendShown = false;        // a delivery is set, not a counted duplicate, and the options show it
  bool ScreenshotShown = false;  // screenshots are taken, the send box is shown and the options show this one
  bool CopyShown = false;
  bool SupportShown = false;     // a support page address that is not blank
  bool ExitShown = false;        // an exit action, after more failures than allowed before offering it
  bool HelpShown = false;
  bool DetailsButtonShown = false;  // not when the dialog was forced open expanded
  int FooterHeight = 0;             // the rows of boxes under the buttons: 34, 20 or 0

  static TDetailedOffer Of(const TDialogRequest& request);
};

// The tabs present, in order: General and Call Stack always, then Modules and Processes,
// then Assembler and CPU, each pair only when the report carries its sections.
std::vector<TDetailsPage> DetailedTabs(const TDialogRequest& request);
// The page a tab index shows; without Modules and Processes indices 2 and 3 are
// Assembler and CPU. An index past the tabs shows General.
TDetailsPage DetailedPageForTab(const TDialogRequest& request, int index);
// The tab that shows a page; -1 when that page has no tab.
int DetailedTabForPage(const TDialogRequest& request, TDetailsPage page);
// The page shown first: the one the options name, or General when it has no tab.
TDetailsPage DetailedFirstPage(const TDialogRequest& request);
// The tab name and the page's title line.
QString DetailsPageTabText(const TDialogTexts& texts, TDetailsPage page);
QString DetailsPageTitle(const TDialogTexts& texts, TDetailsPage page);
// The report text a page shows.
QString DetailsPageContent(const TDialogRequest& request, TDetailsPage page);

// Outer (window) and client sizes for the metrics' frame and caption.
QSize DetailedClientOf(const QSize& outer, const TDialogMetrics& metrics);
QSize DetailedOuterOf(const QSize& client, const TDialogMetrics& metrics);

// The compact form: just the message, sized to its lines and to the line of box texts
// under it.
struct TDetailedCompactForm {
  static constexpr int MaxWindowWidth = 640;
  static constexpr int MinWindowWidth = 340;
  QSize Outer;
  QSize Client;
  QRect Message;  // client coordinates

  static TDetailedCompactForm Compute(const QString& message, const TDialogTexts& texts, const TTextMeasure& font,
                                      const TDialogMetrics& metrics, int footerHeight);
};

// The expanded form's window: its normal rectangle (outer, with the footer) and its show
// state: 1 normal, 3 maximised, 6 minimised.
struct TDetailedGeometry {
  QRect Outer;
  int WindowsState = 1;
};

// The stored expanded geometry ([Coordinates] of the settings file), centred in `work`
// where a value is missing or the stored rectangle is not wholly inside `work`.
TDetailedGeometry ReadDetailedGeometry(const TDialogSettings& settings, const QRect& work, int footerHeight);

struct TDetailedMeasures {
  TTextMeasure Message, BoldUnderline;
  static TDetailedMeasures FromFonts(const TDialogFonts& fonts);
};

// Where every control goes for a client size W x H.
struct TDetailedLayout {
  static constexpr int MinButtonWidth = 75;
  static constexpr int ButtonHeight = 25;

  TLayoutItem Tabs;           // the tab control, only in the expanded form
  TLayoutItem Message;
  TLayoutItem Exit, Help, Ok, Details;
  TLayoutItem SendBox, ScreenshotBox, CopyBox;
  TLayoutItem SupportLink;
  int ButtonWidth = 0;
  int ButtonTop = 0;

  // `compactMessage` is where the compact form put the message; the expanded form has
  // its own place for it.
  static TDetailedLayout Compute(const QSize& client, bool expanded, const QRect& compactMessage,
                                 const TDetailedOffer& offer, const TDialogTexts& texts,
                                 const TDetailedMeasures& measures);
};

enum class TDetailedOutcome { Stay, Finished };

// The detailed dialog's state and decisions. The view keeps the boxes and the window's
// geometry current and sends the commands; the reply says what the user chose.
class TDetailedDialogModel {
 public:
  TDetailedDialogModel(const TDialogRequest& request, TDialogSettings settings, TRaiseDialogEvent raiseEvent);
  TDetailedDialogModel(const TDetailedDialogModel&) = delete;
  TDetailedDialogModel& operator=(const TDetailedDialogModel&) = delete;

  const TDialogRequest& Request() const { return request_; }
  const TDialogTexts& Texts() const { return texts_; }
  const TDialogSettings& Settings() const { return settings_; }
  const TDetailedOffer& Offer() const { return offer_; }

  bool DetailsShown() const { return detailsShown_; }
  // The details button: an expanded dialog saves its geometry before it folds.
  void ToggleDetails();
  QString DetailsButtonText() const;
  QString MessageText() const;  // the introduction when expanded, else the exception message
  QString ExitText() const;

  // The boxes as the user left them; the screenshot box is usable only while the send
  // box is checked.
  bool SendBox() const { return sendBox_; }
  bool ScreenshotBox() const { return screenshotBox_; }
  bool CopyBox() const { return copyBox_; }
  bool ScreenshotBoxEnabled() const { return sendBox_; }
  void SetSendBox(bool checked) { sendBox_ = checked; }
  void SetScreenshotBox(bool checked) { screenshotBox_ = checked; }
  void SetCopyBox(bool checked) { copyBox_ = checked; }

  // The expanded window's geometry: read from the settings when it unfolds, then kept
  // current by the view (outer sizes and positions) and saved when it folds or closes.
  TDetailedGeometry ExpandedGeometry(const QRect& work);
  void RememberSize(const QSize& outer);
  void RememberPosition(const QPoint& outer);
  void SetWindowsState(int state) { windowsState_ = state; }
  int WindowsState() const { return windowsState_; }
  // Writes the remembered geometry, when a size has been remembered.
  void SaveGeometry();

  TDetailedOutcome Ok();
  TDetailedOutcome Exit();
  TDetailedOutcome Help();    // the program's custom-button event decides
  TDetailedOutcome Cancel();  // Escape or the close box
  TDetailedOutcome Close();   // a close request: auto-close
  // The dialog could not be shown: it ends at once, with nothing read from it.
  void Abandon();

  bool Finished() const { return finished_; }
  const TDialogReply& Reply() const { return reply_; }

 private:
  TDetailedOutcome Finish();

  TDialogRequest request_;
  TDialogTexts texts_{request_};
  TDialogSettings settings_;
  TRaiseDialogEvent raiseEvent_;
  TDetailedOffer offer_;
  TDialogReply reply_;
  bool detailsShown_;
  bool sendBox_, screenshotBox_, copyBox_ = false;
  bool sizeRemembered_ = false;
  QSize size_;
  QPoint position_;
  int windowsState_ = 1;
  bool finished_ = false;
};

}  // namespace dz

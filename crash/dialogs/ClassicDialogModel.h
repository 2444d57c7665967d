#pragma once
// The classic failure dialog without its widgets: where each row goes for a request and
// the fonts' measures, and what each command does to the reply.
#include <QRect>
#include <QSize>
#include <QString>

#include "dialogs/DialogReply.h"
#include "dialogs/DialogSettings.h"
#include "dialogs/DialogTexts.h"
#include "dialogs/TextMeasure.h"
#include "dialogs/protocol/DialogProtocol.h"

namespace dz {

// The send question is asked when there is a way to deliver, the failure is not a
// counted duplicate and the options show it.
bool ClassicSendOptionShown(const TDialogRequest& request);
// The restart / terminate box: an exit action is set and this run has had more failures
// than the options allow before offering it.
bool ClassicExitBoxShown(const TDialogRequest& request);
// The e-mail row: with the send question, unless the only delivery is the user's own
// mail program (which knows the sender).
bool ClassicEmailShown(const TDialogRequest& request);

struct TClassicMeasures {
  TTextMeasure Message, Bold, Underline, Fixed;
  static TClassicMeasures FromFonts(const TDialogFonts& fonts);
};

// One control of the layout, in client coordinates.
struct TLayoutItem {
  bool Visible = false;
  QRect Rect;
  QString Text;
};

// The classic dialog's layout, top to bottom: every row starts at x = 8 in a 397-pixel
// row; a label's height is its wrapped height in its font + 1.
struct TClassicDialogLayout {
  static constexpr int Left = 8;
  static constexpr int RowWidth = 397;
  static constexpr int WindowWidth = 419;
  static constexpr int BandHeight = 51;
  static constexpr int HeaderWidth = 356;
  static constexpr int MinButtonWidth = 75;

  TLayoutItem Header;           // apology headline, bold, centred in the white band
  TLayoutItem Message;          // the exception message
  TLayoutItem ExitBox;          // restart / terminate
  TLayoutItem RequestHeadline;  // bold
  TLayoutItem RequestText;
  TLayoutItem LinkLeadIn;       // "To see what data ...," sized to its text
  TLayoutItem Link;             // "click here." right after the lead-in
  TLayoutItem StepsLabel;
  TLayoutItem StepsBox;         // fixed font
  TLayoutItem EmailLabel;
  TLayoutItem EmailBox;
  TLayoutItem Help;
  TLayoutItem DontSend;         // "Don't Send", or "OK" when nothing would be sent
  TLayoutItem Send;

  bool SendOptionShown = false;
  int ButtonHeight = 0;
  QSize Outer;   // the window with frame and caption
  QSize Client;  // what the widgets get

  static TClassicDialogLayout Compute(const TDialogRequest& request, const TClassicMeasures& measures,
                                      const TDialogMetrics& metrics);
};

// How a command ended: the dialog stays open (nothing to do, or the address is invalid
// and the user is told so) or it has finished and the reply is final.
enum class TClassicOutcome { Stay, InvalidEmail, Finished };

// The classic dialog's decisions. The view keeps the three inputs (e-mail box, steps box,
// exit box) current and sends the commands; the reply says what the user chose.
class TClassicDialogModel {
 public:
  TClassicDialogModel(const TDialogRequest& request, TDialogSettings settings, TRaiseDialogEvent raiseEvent);
  TClassicDialogModel(const TClassicDialogModel&) = delete;
  TClassicDialogModel& operator=(const TClassicDialogModel&) = delete;

  const TDialogRequest& Request() const { return request_; }
  const TDialogTexts& Texts() const { return texts_; }
  const TDialogSettings& Settings() const { return settings_; }
  bool SendOptionShown() const { return sendShown_; }

  // What the boxes show at opening: the stored address and the steps text so far.
  QString InitialEmail() const { return settings_.Email(); }
  QString InitialSteps() const { return DialogString(request_.UserStepsText); }

  void SetEmail(const QString& text) { email_ = text; }
  void SetSteps(const QString& text) { steps_ = text; }
  void SetExitChecked(bool checked) { exitChecked_ = checked; }

  TClassicOutcome Send();         // send button
  TClassicOutcome DontSend();     // don't-send / OK button
  TClassicOutcome Help();         // help: the program's custom-button event decides
  TClassicOutcome Cancel();       // Escape or the close box
  TClassicOutcome Close();        // a close request: auto-close
  TClassicOutcome LinkClicked();  // hand over to the detailed dialog
  // The dialog could not be shown: it ends at once, with nothing read from it.
  void Abandon();

  bool Finished() const { return finished_; }
  const TDialogReply& Reply() const { return reply_; }
  TDialogReply& Reply() { return reply_; }

 private:
  TClassicOutcome Finish();

  TDialogRequest request_;
  TDialogTexts texts_{request_};
  TDialogSettings settings_;
  TRaiseDialogEvent raiseEvent_;
  bool sendShown_;
  bool emailShown_;
  QString email_, steps_;
  bool exitChecked_ = false;
  bool finished_ = false;
  TDialogReply reply_;
};

}  // namespace dz

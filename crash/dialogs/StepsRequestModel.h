#pragma once
// The steps request without its widgets: the layout for the prompt's wrapped height and
// the rule that every way out keeps the trimmed steps text.
#include <QRect>
#include <QSize>
#include <QString>

#include "dialogs/DialogReply.h"
#include "dialogs/DialogTexts.h"
#include "dialogs/TextMeasure.h"
#include "dialogs/protocol/DialogProtocol.h"

namespace dz {

struct TStepsRequestLayout {
  // The window's outer size as designed, before it grows for its caption and its prompt.
  static constexpr QSize DesignedOuter{360, 230};
  static constexpr QSize ButtonSize{75, 23};

  QString Title, Prompt, ButtonText;
  QRect PromptRect, TextRect, ButtonRect;
  QSize Outer;   // with frame and caption
  QSize Client;  // what the widgets get

  // a = outer width - 27 is the prompt's and the box's width; the prompt is as high as
  // its text wrapped at a (h), the window grows by h - 10, the box fills the height left
  // above the button.
  static TStepsRequestLayout Compute(const TDialogRequest& request, const TTextMeasure& message,
                                     const TDialogMetrics& metrics);
};

class TStepsRequestModel {
 public:
  explicit TStepsRequestModel(const TDialogRequest& request)
      : steps_(DialogString(request.UserStepsText)), reply_(InitialReply(request)) {}

  QString InitialSteps() const { return steps_; }
  void SetSteps(const QString& text) { steps_ = text; }
  // OK, Escape, the close box and the auto-close all keep the trimmed text.
  void Finish() {
    reply_.UserStepsText = steps_.trimmed().toStdString();
    reply_.NextWindow = TDialogWindow::None;
    finished_ = true;
  }
  // The dialog could not be shown: the steps text stays as it was.
  void Abandon() { finished_ = true; }

  bool Finished() const { return finished_; }
  const TDialogReply& Reply() const { return reply_; }

 private:
  QString steps_;
  TDialogReply reply_;
  bool finished_ = false;
};

}  // namespace dz

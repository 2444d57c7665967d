/*
 * Computes the steps request layout from the request's texts, the prompt's wrapped height in the
 * message font, and the window metrics.
 */
#include "dialogs/StepsRequestModel.h"

namespace dz {

TStepsRequestLayout TStepsRequestLayout::Compute(const TDialogRequest& request, const TTextMeasure& message,
                                                 const TDialogMetrics& metrics) {
  const TDialogTexts texts(request);
  TStepsRequestLayout l;
  l.Title = texts.Text(TextStepsTitle);
  l.Prompt = texts.Text(TextStepsPrompt);
  l.ButtonText = texts.Text(TextStepsOk);

  // Opening: the window is made taller by (caption height - 18).
  const int outerWidth = DesignedOuter.width();
  const int outerHeight = DesignedOuter.height() + metrics.CaptionHeight - 18;

  const int a = outerWidth - 27;
  const int h = WrappedTextHeight(l.Prompt, message, a);
  l.PromptRect = QRect(10, 10, a, h);
  // Example with caption 18, frames 3 and h = 26: a = 333 and the box is 121 high at y 40. The
  // button sits at (268, 167), Outer is 360x246, and Client is 354x222.
  const int textHeight = outerHeight - h - 83;
  l.TextRect = QRect(10, h + 14, a, textHeight);
  l.ButtonRect = QRect(QPoint(a - 65, h + textHeight + 20), ButtonSize);
  l.Outer = QSize(outerWidth, outerHeight + h - 10);
  l.Client = QSize(l.Outer.width() - 2 * metrics.FrameWidth,
                   l.Outer.height() - metrics.CaptionHeight - 2 * metrics.FrameHeight);
  return l;
}

}  // namespace dz

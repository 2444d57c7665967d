/*
 * Declares the modal steps request dialog, which exposes its model, layout, widgets and painted
 * state, and ends every way out in Finish.
 */
#pragma once
// The steps request: asks, after the failure dialog, what the user was doing.
#include <QDialog>

#include "dialogs/DialogEnvironment.h"
#include "dialogs/DialogFrame.h"
#include "dialogs/StepsRequestModel.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace dz {

class TStepsRequestDialog : public QDialog {
 public:
  explicit TStepsRequestDialog(const TDialogRequest& request, TDialogEnvironment environment = {});

  TStepsRequestModel& Model() { return model_; }
  const TStepsRequestLayout& Layout() const { return layout_; }
  TDialogReply Reply() const;
  // Valid only after construction, which always creates the guard.
  bool Painted() const { return guard_->Painted(); }

  QLabel* PromptLabel() const { return prompt_; }
  QPlainTextEdit* StepsBox() const { return steps_; }
  QPushButton* OkButton() const { return ok_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;  // Escape

 private:
  void Finish();

  TDialogEnvironment environment_;
  TStepsRequestModel model_;
  TStepsRequestLayout layout_;
  // Parented to the dialog and set in the constructor before any accessor can run.
  TDialogGuard* guard_ = nullptr;
  QLabel* prompt_;
  QPlainTextEdit* steps_;
  QPushButton* ok_;
};

}  // namespace dz

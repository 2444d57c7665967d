#pragma once
// The classic failure dialog: a short apology, the message, a few questions and
// Send / Don't Send. A thin view over TClassicDialogModel, laid out by
// TClassicDialogLayout.
#include <QDialog>
#include <QLabel>

#include <functional>
#include <memory>

#include "dialogs/ClassicDialogModel.h"
#include "dialogs/DialogEnvironment.h"
#include "dialogs/DialogFrame.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace dz {

// A label that acts as a link: blue, underlined, a hand cursor, and `onClick` when the
// left button is released over it.
class TLinkLabel : public QLabel {
 public:
  TLinkLabel(const QString& text, QWidget* parent, std::function<void()> onClick);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> onClick_;
};

class TClassicDialog : public QDialog {
 public:
  TClassicDialog(const TDialogRequest& request, TRaiseDialogEvent raiseEvent, TDialogEnvironment environment = {});
  ~TClassicDialog() override;

  TClassicDialogModel& Model() { return *model_; }
  const TClassicDialogLayout& Layout() const { return layout_; }
  // The reply so far; final once the dialog has finished.
  TDialogReply Reply() const;
  bool Painted() const { return guard_->Painted(); }
  const TDialogGuard& Guard() const { return *guard_; }

  QLabel* HeaderLabel() const { return header_; }
  QLabel* MessageLabel() const { return message_; }
  QCheckBox* ExitBox() const { return exitBox_; }
  TLinkLabel* Link() const { return link_; }
  QPlainTextEdit* StepsBox() const { return steps_; }
  QLineEdit* EmailBox() const { return email_; }
  QPushButton* HelpButton() const { return help_; }
  QPushButton* DontSendButton() const { return dontSend_; }
  QPushButton* SendButton() const { return send_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;  // Escape

 private:
  void Apply(TClassicOutcome outcome);

  TDialogEnvironment environment_;
  std::unique_ptr<TClassicDialogModel> model_;
  TClassicDialogLayout layout_;
  TDialogGuard* guard_ = nullptr;
  QLabel *header_, *message_, *requestHeadline_, *requestText_, *linkLeadIn_, *stepsLabel_, *emailLabel_;
  QCheckBox* exitBox_;
  TLinkLabel* link_;
  QPlainTextEdit* steps_;
  QLineEdit* email_;
  QPushButton *help_, *dontSend_, *send_;
};

}  // namespace dz

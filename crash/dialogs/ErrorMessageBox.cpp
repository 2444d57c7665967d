/*
 * Builds Qt message boxes for errors, including the request's failure message. They use plain-text
 * format, so markup in a message is shown literally. The Make functions hand the box to the
 * caller; the Show functions run it modally and destroy it when exec returns.
 */
#include "dialogs/ErrorMessageBox.h"

#include "dialogs/DialogFrame.h"
#include "dialogs/DialogTexts.h"

namespace dz {

std::unique_ptr<QMessageBox> MakeErrorMessageBox(const QString& caption, const QString& text, QWidget* parent) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
  box->setWindowModality(Qt::ApplicationModal);
  box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  box->setTextFormat(Qt::PlainText);
  return box;
}

void ShowErrorMessageBox(QWidget* parent, const QString& caption, const QString& text) {
  MakeErrorMessageBox(caption, text, parent)->exec();
}

std::unique_ptr<QMessageBox> MakeFailureMessageBox(const TDialogRequest& request) {
  auto box = MakeErrorMessageBox(TDialogTexts(request).Text(TextErrorOccurred), DialogString(request.ExceptionMessage));
  // The Information flag changes only the icon; the caption and the text stay the same.
  if (request.Information) box->setIcon(QMessageBox::Information);
  const QRect work = RequestWorkArea(request);
  // adjustSize comes before move so that CentredIn works with the size the text needs, not the
  // box's initial size.
  box->adjustSize();
  box->move(CentredIn(work, box->size()));
  return box;
}

void ShowFailureMessageBox(const TDialogRequest& request) { MakeFailureMessageBox(request)->exec(); }

}  // namespace dz

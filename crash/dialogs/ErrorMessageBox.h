#pragma once
// The error message boxes: critical icon, application-modal, above every other window.
#include <QMessageBox>
#include <QString>

#include <memory>

#include "dialogs/protocol/DialogProtocol.h"

namespace dz {

std::unique_ptr<QMessageBox> MakeErrorMessageBox(const QString& caption, const QString& text,
                                                 QWidget* parent = nullptr);
// Shows the box and waits until it is closed.
void ShowErrorMessageBox(QWidget* parent, const QString& caption, const QString& text);

// The failure message box: the exception message under the caption text 3
// ("Error occurred").
std::unique_ptr<QMessageBox> MakeFailureMessageBox(const TDialogRequest& request);
void ShowFailureMessageBox(const TDialogRequest& request);

}  // namespace dz

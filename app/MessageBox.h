#pragma once
// The program's message boxes: modal, titled with the executable's name, one OK button.
#include <functional>
#include <string>

// Shows `texto` and returns once the user closed the box.
void ShowMessage(const std::string& texto);

// Replaces how message boxes are shown (the window layer installs a Qt one; without a
// display the text goes to standard error). Returns the previous one.
using MessageBoxFn = std::function<void(const std::string& titulo, const std::string& texto)>;
MessageBoxFn SetMessageBox(MessageBoxFn mostrar);

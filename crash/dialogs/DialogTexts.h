#pragma once
// The visible texts of the dialogs: entries of the options' text table, carried in the
// dialog request, with the English wording for every index a dialog uses when the
// table it was sent is shorter.
#include <QString>

#include <string>

#include "dialogs/protocol/DialogProtocol.h"

namespace dz {

// Indices into the text table that the dialogs use.
enum TDialogTextIndex : int {
  TextErrorCaption = 2,        // "Error."
  TextErrorOccurred = 3,       // "Error occurred"
  TextDetailsIntroduction = 4, // the expanded detailed dialog's message
  TextGeneralTab = 5,          // each page's tab name, then its page title
  TextGeneralTitle = 6,
  TextCallStackTab = 7,
  TextCallStackTitle = 8,
  TextModulesTab = 9,
  TextModulesTitle = 10,
  TextProcessesTab = 11,
  TextProcessesTitle = 12,
  TextAssemblerTab = 13,
  TextAssemblerTitle = 14,
  TextCpuTab = 15,
  TextCpuTitle = 16,
  TextOk = 17,                 // "&OK"
  TextTerminate = 18,
  TextRestart = 19,
  TextDetails = 20,
  TextHelp = 21,               // "&Help"
  TextSendViaInternet = 22,
  TextAttachScreenshot = 23,
  TextCopyToClipboard = 24,
  TextSupportPage = 25,
  TextClassicHeadline = 26,    // apology headline
  TextRestartApplication = 27,
  TextTerminateApplication = 28,
  TextRequestHeadline = 29,
  TextRequestText = 30,
  TextLinkLeadIn = 31,
  TextClickHere = 32,
  TextStepsQuestion = 33,
  TextEmailLabel = 34,
  TextSendErrorReport = 35,
  TextDontSend = 36,
  TextSendCaption = 110,       // "Send.", the send progress window's caption
  TextStepsTitle = 123,        // "Request"
  TextStepsPrompt = 124,
  TextStepsOk = 125,
  TextInvalidEmail = 157,
};

// The English default of a text the dialogs use; empty for any other index.
QString DefaultDialogText(int index);

// A report or option text as the reporter sends it: UTF-8 when it is valid UTF-8,
// otherwise the 8-bit text is taken as Latin-1. CR LF and lone CR become "\n".
QString DialogString(const std::string& text);

// Texts by index: the request's table where it has the entry, else the default.
class TDialogTexts {
 public:
  explicit TDialogTexts(const TDialogRequest& request) : request_(request) {}
  QString Text(int index) const;

 private:
  const TDialogRequest& request_;
};

}  // namespace dz

/*
 * Turns text indices into the strings the dialogs show. It uses the request's own table entry when
 * one exists at that index, else the built-in English wording, else a null string. Raw texts from
 * the reporter pass through DialogString, which tries UTF-8, falls back to Latin-1 and normalises
 * line ends, so widgets only ever see "\n".
 */
#include "dialogs/DialogTexts.h"

#include <QStringDecoder>

#include <utility>

namespace dz {

namespace {

// The English wording of every text a dialog of this helper shows, by index.
constexpr std::pair<int, const char*> DefaultTexts[] = {
    {TextErrorCaption, "Error."},
    {TextErrorOccurred, "Error occurred"},
    {TextDetailsIntroduction,
     "An error has occurred during program execution.\nPlease read the following information for further details."},
    {TextGeneralTab, "General"},
    {TextGeneralTitle, "General Information"},
    {TextCallStackTab, "Call Stack"},
    {TextCallStackTitle, "Call Stack Information"},
    {TextModulesTab, "Modules"},
    {TextModulesTitle, "Modules Information"},
    {TextProcessesTab, "Processes"},
    {TextProcessesTitle, "Processes Information"},
    {TextAssemblerTab, "Assembler"},
    {TextAssemblerTitle, "Assembler Information"},
    {TextCpuTab, "CPU"},
    {TextCpuTitle, "CPU Information"},
    {TextOk, "&OK"},
    {TextTerminate, "&Terminate"},
    {TextRestart, "&Restart"},
    {TextDetails, "&Details"},
    {TextHelp, "&Help"},
    {TextSendViaInternet, "&Send this error via Internet"},
    {TextAttachScreenshot, "&Attach a Screenshot image"},
    {TextCopyToClipboard, "&Copy to Clipboard"},
    {TextSupportPage, "Go to the Support Page"},
    {TextClassicHeadline, "The application has encountered a problem. We are sorry for the inconvenience."},
    {TextRestartApplication, "Restart application."},
    {TextTerminateApplication, "Terminate application."},
    {TextRequestHeadline, "Please tell us about this problem."},
    {TextRequestText,
     "We have created an error report that you can send to us. We will treat this report as confidential and "
     "anonymous."},
    {TextLinkLeadIn, "To see what data the error report contains,"},
    {TextClickHere, "click here."},
    {TextStepsQuestion, "What were you doing when the problem happened (optional)?"},
    {TextEmailLabel, "Email address (optional):"},
    {TextSendErrorReport, "&Send Error Report"},
    {TextDontSend, "&Don't Send"},
    {TextSendCaption, "Send."},
    {TextStepsTitle, "Request"},
    {TextStepsPrompt, "Please describe the steps to reproduce the error:"},
    {TextStepsOk, "&OK"},
    {TextInvalidEmail, "Invalid email."},
};

}  // namespace

// The indices are sparse (2 to 36, then 110, 123 to 125 and 157), so the pairs are searched one by
// one rather than indexed directly. An index with no pair, such as 0 or 37, gives a null string.
QString DefaultDialogText(int index) {
  for (const auto& [i, text] : DefaultTexts)
    if (i == index) return QString::fromLatin1(text);
  return {};
}

QString DialogString(const std::string& text) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString result = utf8.decode(QByteArrayView(text.data(), qsizetype(text.size())));
  // Any invalid sequence switches the whole text to Latin-1, where each byte becomes one
  // character. No replacement characters are mixed in with correctly decoded ones.
  if (utf8.hasError()) result = QString::fromLatin1(text.data(), qsizetype(text.size()));
  result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  // CR LF is replaced first so that it yields one "\n" and not two. "a\r\nb" and "a\rb" both
  // become "a\nb".
  result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return result;
}

QString TDialogTexts::Text(int index) const {
  // An entry present in the table wins even when it is empty, so an empty string there blanks the
  // text instead of bringing back the default. Negative indices and indices past the table's end
  // get the default.
  if (index >= 0 && std::size_t(index) < request_.Texts.size()) return DialogString(request_.Texts[std::size_t(index)]);
  return DefaultDialogText(index);
}

}  // namespace dz

#include "output/WebErrorOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "capture/engine/Warnings.h"
#include "output/DescriptorWrite.h"
#include "output/ErrorPage.h"
#include "output/LastHtmlPage.h"
#include "output/ProgramKind.h"

namespace dz {

namespace {
constexpr const char* CgiWriteFailed = "CGI: Cannot write in the ouput file.";
constexpr const char* NoServerEcb = "ISAPI: ServerECB = nil";
constexpr const char* IsapiSendFailed = "ISAPI: Cannot send the error page.";

// What the program left in the C library's buffer goes out before the error page,
// unless a stopped thread holds the stream (then it is left alone, never waited for).
void FlushProgramOutput() {
  if (ftrylockfile(stdout) != 0) return;
  fflush_unlocked(stdout);
  funlockfile(stdout);
}
}  // namespace

TWebChannel CurrentWebChannel() {
  if (IsIsapiProgram()) return TWebChannel::Isapi;
  if (IsCgiProgram()) return TWebChannel::Cgi;
  if (IsWinCgiProgram()) return TWebChannel::WinCgi;
  return TWebChannel::None;
}

std::string ErrorPageHeaders(std::size_t pageLength, bool statusLine) {
  std::string headers = statusLine ? std::string("Status: ") + ErrorPageStatus + "\r\n" : std::string();
  // The page is UTF-8, as every text of the report.
  headers += "Content-Type: text/html; charset=utf-8\r\n";
  headers += "Content-Length: " + std::to_string(pageLength) + "\r\n";
  headers += "Content:\r\n\r\n";
  return headers;
}

bool SendCgiErrorPage(const std::string& page, int fd) {
  const TSendingErrorPage sending;
  if (fd == 1) FlushProgramOutput();
  // Without the hooks nothing is known of earlier output: the response is taken as new.
  const TResponseState state = fd == 1 && StandardOutputWatched() ? ResponseState() : TResponseState{};
  int error = 0;
  std::string lead;
  if (!state.Begun) lead = ErrorPageHeaders(page.size(), true);
  else if (!state.HeadersEnded) lead = "\r\n";  // the program's headers, ended so that the page is its body
  if (!lead.empty() && !WriteAllTo(fd, lead, error)) {
    Warn(TDidaziZezErrorCode::eeShowError, CgiWriteFailed);
    return false;
  }
  if (!WriteAllTo(fd, page, error)) {
    Warn(TDidaziZezErrorCode::eeShowError, CgiWriteFailed);
    return false;
  }
  return true;
}

bool SendWinCgiErrorPage(const std::string& page, const std::string& outputFile) {
  try {
    // Truncated: a longer response the program had begun must not trail the page.
    const int fd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("Cannot open \"" + outputFile + "\": " + std::strerror(errno));
    int error = 0;
    const bool written = WriteAllTo(fd, ErrorPageHeaders(page.size(), true) + page, error);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed)
      throw std::runtime_error("Cannot write \"" + outputFile + "\": " + std::strerror(written ? errno : error));
    return true;
  } catch (...) {
    WarnFromException(TDidaziZezErrorCode::eeShowError, "WinCGI");
    return false;
  }
}

bool SendIsapiErrorPage(const std::string& page, TExtensionControlBlock* ecb) {
  if (!ecb) {
    Warn(TDidaziZezErrorCode::eeShowError, NoServerEcb);
    return false;
  }
  const TSendingErrorPage sending;
  ecb->dwHttpStatusCode = 500;
  std::string status = ErrorPageStatus;
  std::string headers = ErrorPageHeaders(page.size(), false);
  std::uint32_t statusSize = static_cast<std::uint32_t>(status.size());
  // By the convention the headers travel in the data-type argument.
  bool sent = ecb->ServerSupportFunction &&
              ecb->ServerSupportFunction(ecb->ConnID, HseReqSendResponseHeader, status.data(), &statusSize,
                                         reinterpret_cast<std::uint32_t*>(headers.data()));
  std::uint32_t length = static_cast<std::uint32_t>(page.size());
  sent = sent && ecb->WriteClient &&
         ecb->WriteClient(ecb->ConnID, const_cast<char*>(page.data()), &length, HseIoSync) && length == page.size();
  if (!sent) Warn(TDidaziZezErrorCode::eeShowError, IsapiSendFailed);
  return sent;
}

bool SendErrorPage(const std::string& page) {
  switch (CurrentWebChannel()) {
    case TWebChannel::Isapi: return SendIsapiErrorPage(page, ServerEcb());
    case TWebChannel::Cgi: return SendCgiErrorPage(page, 1);
    case TWebChannel::WinCgi: return SendWinCgiErrorPage(page, WinCgiOutputFileName(ProgramArguments()));
    case TWebChannel::None: break;
  }
  return false;
}

bool ShowWebError(const TVaviroModuleOptions& o, const std::string& text) {
  if (!IsWebApplication()) return false;
  std::string page = GenerateErrorPage(o.GetText(4) + "\r\n\r\n" + text, true, o);
  // A template without the body's place lost the button with the body: it goes in
  // front of the identifier comment, which stays the page's end.
  if (!ContainsNoCase(page, OkButtonMarkup)) page.insert(page.rfind("<!-- DidaziZez ID: "), OkButtonMarkup);
  return SendErrorPage(page);
}

}  // namespace dz

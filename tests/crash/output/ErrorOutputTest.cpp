// Console and web-server error output: the route a failure takes, the HTML error page,
// its channels (CGI over a real pipe, WinCGI files, an ISAPI control block), the
// program kinds, the console text and the engine's use of them.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "capture/engine/Engine.h"
#include "capture/engine/Events.h"
#include "capture/engine/Warnings.h"
#include "FakeFailureSteps.h"
#include "output/ConsoleOutput.h"
#include "output/ErrorPage.h"
#include "output/LastHtmlPage.h"
#include "output/OutputRoute.h"
#include "output/ProfileFile.h"
#include "output/ProgramKind.h"
#include "output/WebErrorOutput.h"

using namespace dz;
namespace fs = std::filesystem;

namespace {
// mkdtemp replaces the XXXXXX in place, which is why the pattern is kept in a writable string.
// Callers remove the folder with remove_all at the end of their test.
fs::path ScratchFolder() {
  std::string pattern = (fs::temp_directory_path() / "dz-error-output-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("no scratch folder");
  return pattern;
}

// The temporary ofstream is closed at the end of the statement, so the file is complete before
// anything reads it.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Everything a pipe's reader gets once its writer is closed.
std::string Drain(int fd) {
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
  return all;
}

// Owns both ends of a pipe. Closing an end sets it to -1, so the destructor does not close a
// descriptor number that may already have been reused.
struct TPipe {
  int fds[2]{-1, -1};
  TPipe() {
    if (pipe(fds) != 0) throw std::runtime_error("no pipe");
  }
  ~TPipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  void CloseWriter() {
    close(fds[1]);
    fds[1] = -1;
  }
  void CloseReader() {
    close(fds[0]);
    fds[0] = -1;
  }
};

// The headers expected for a 10-byte body, which is why every test sends "0123456789". The plain
// form is the same without the Status line.
const std::string CgiHeadersOf10 =
    "Status: 500 Error\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 10\r\nContent:\r\n\r\n";
}  // namespace

// Auto prefers web over console and console over dialog. LocalOnly never gives Web: console when
// the program is a console program, a dialog otherwise. WebPage always gives Web. An unknown route
// value, 7 here, falls back to Dialog.
TEST(ErrorOutputRoute, FollowsTheRouteAndTheProgramKind) {
  const struct {
    TDisplayRoute route;
    bool web, console;
    TFailureOutput expected;
  } cases[] = {
      {TDisplayRoute::Auto, true, true, TFailureOutput::Web},
      {TDisplayRoute::Auto, true, false, TFailureOutput::Web},
      {TDisplayRoute::Auto, false, true, TFailureOutput::Console},
      {TDisplayRoute::Auto, false, false, TFailureOutput::Dialog},
      {TDisplayRoute::LocalOnly, true, true, TFailureOutput::Console},
      {TDisplayRoute::LocalOnly, true, false, TFailureOutput::Dialog},
      {TDisplayRoute::LocalOnly, false, false, TFailureOutput::Dialog},
      {TDisplayRoute::WebPage, false, false, TFailureOutput::Web},
      {TDisplayRoute::WebPage, false, true, TFailureOutput::Web},
      {static_cast<TDisplayRoute>(7), true, true, TFailureOutput::Dialog},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChooseOutput(c.route, c.web, c.console), c.expected)
        << "route " << static_cast<int>(c.route) << " web " << c.web << " console " << c.console;
}

// & is escaped too, so "&lt;" in a message shows as text. In a run of spaces the last one stays
// plain: two spaces give two &nbsp;, three give two &nbsp; and a space. Only CRLF gets a <br>, a
// lone LF does not.
TEST(ErrorPage, EscapesEverythingThatCouldBecomeMarkup) {
  const struct {
    std::string text, escaped;
  } cases[] = {
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#039;x&#039;)&lt;/script&gt;"},
      {"a \"b\" & c", "a &quot;b&quot; &amp; c"},
      {"&lt;", "&amp;lt;"},  // an entity in the message stays text
      {"a  b", "a&nbsp;&nbsp;b"},
      {"a   b", "a&nbsp;&nbsp; b"},
      {"one\r\ntwo", "one<br>\r\ntwo"},
      {"lone\nline", "lone\nline"},
      {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlEscape(c.text), c.escaped) << c.text;
}

TEST(ErrorPage, PutsTheBodyInTheTemplate) {
  const std::string body = "Falhou <b>";
  const std::string escaped = "Falhou &lt;b&gt;";
  const std::string ok = OkButtonMarkup;
  // 0xC0FFEE is written as eight upper-case hex digits, 00C0FFEE, in the comment appended to every
  // page.
  const std::string id = "<!-- DidaziZez ID: 00C0FFEE -->";
  const struct {
    const char* name;
    std::string templateText;
    bool ok;
    std::string page;
  } cases[] = {
      {"own title", "<html><title>T</title><%HTML_TAG%></html>", false,
       "<html><title>T</title>" + escaped + "</html>" + id},
      {"no title: in front of <html>", "<html><body><%HTML_TAG%></body></html>", true,
       "<title>Erro &amp; aviso</title><html><body>" + escaped + ok + "</body></html>" + id},
      {"tag in lower case", "<title>T</title><%html_tag%>", false, "<title>T</title>" + escaped + id},
      {"second tag as written", "<title>T</title><%HTML_TAG%>|<%HTML_TAG%>", false,
       "<title>T</title>" + escaped + "|" + escaped + id},
      {"no tag loses the body", "<title>T</title><p>fixo</p>", true, "<title>T</title><p>fixo</p>" + id},
      {"title closed before opened", "</title><title><%HTML_TAG%>", false,
       "<title>Erro &amp; aviso</title></title><title>" + escaped + id},
      {"unclosed title", "<title>T<%HTML_TAG%>", false, "<title>Erro &amp; aviso</title><title>T" + escaped + id},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GenerateErrorPage(body, c.ok, c.templateText, "Erro & aviso", 0xC0FFEE), c.page) << c.name;
}

TEST(ErrorPage, ABlankTemplateGivesTheDefaultAndTheIdentifierIsKept) {
  TVaviroModuleOptions o("");
  // A template of only whitespace counts as blank, so the default page is used, with its title put
  // before <html>.
  o.SetWebPageTemplate(" \r\n\t ");
  const std::string page = GenerateErrorPage("x", false, o);
  EXPECT_EQ(page.rfind("<title>Error occurred</title><html>\r\n  <head>", 0), 0u) << page;
  EXPECT_NE(page.find("size=\"2\">\r\n            x\r\n"), std::string::npos) << page;
  const std::string comment = LastPageIdentifier();
  ASSERT_EQ(comment.size(), std::string("<!-- DidaziZez ID: 00000000 -->").size());
  EXPECT_EQ(page.substr(page.size() - comment.size()), comment);
  // Position 19 is just past "<!-- DidaziZez ID: " (5 + 9 + 1 + 3 + 1 characters). The first
  // non-hex character must be the space of " -->" at size−4, so exactly eight hex digits lie
  // between.
  EXPECT_EQ(comment.find_first_not_of("0123456789ABCDEF", 19), comment.size() - 4) << comment;
}

TEST(CgiErrorPage, AnswersWithHeadersOrContinuesTheResponseBegun) {
  const struct {
    const char* name;
    std::string written;  // what the program wrote before (through the output hooks)
    std::string sent;     // what the error page adds
  } cases[] = {
      {"nothing written", "", CgiHeadersOf10 + "0123456789"},
      {"headers left open", "Content-Type: text/html\r\n", "\r\n0123456789"},
      {"headers ended", "Content-Type: text/html\r\n\r\n<html>", "0123456789"},
      {"headers ended by LF", "Content-Type: text/html\n\n<html>", "0123456789"},
  };
  for (const auto& c : cases) {
    ResetLastHtmlPage();
    SetStandardOutputWatched(true);
    // Marks fd 1 as the watched descriptor, so this text sets the response state the error page
    // reads.
    CaptureLastHtmlPage(1, c.written.data(), c.written.size());
    TPipe pipe;
    // The response state is that of standard output; the test's pipe stands for it.
    std::fflush(stdout);  // the test's own output stays out of the pipe
    // SendCgiErrorPage is given descriptor 1, and the state it reads belongs to standard output,
    // so the pipe is moved onto 1. The real standard output is put back before any assertion, so
    // gtest's messages do not land in the pipe.
    const int saved = dup(1);
    dup2(pipe.fds[1], 1);
    const bool sent = SendCgiErrorPage("0123456789", 1);
    dup2(saved, 1);
    close(saved);
    // The writer is closed so that Drain sees the end of the data.
    pipe.CloseWriter();
    EXPECT_TRUE(sent) << c.name;
    EXPECT_EQ(Drain(pipe.fds[0]), c.sent) << c.name;
    // What the error page itself writes must not be captured as the program's last page.
    EXPECT_EQ(LastHtmlPage(), c.written) << c.name << ": the error page is not the program's page";
  }
  SetStandardOutputWatched(false);
  ResetLastHtmlPage();
}

TEST(CgiErrorPage, AGoneServerIsAFailureNotTheEndOfTheProcess) {
  TPipe pipe;
  // With no reader left, a write fails with a broken pipe.
  pipe.CloseReader();
  ClearLastError();
  EXPECT_FALSE(SendCgiErrorPage("0123456789", pipe.fds[1]));
  EXPECT_EQ(LastErrorCode(), TDidaziZezErrorCode::eeShowError);
  EXPECT_EQ(LastErrorMessage(), "CGI: Cannot write in the ouput file.");
  sigset_t pending;
  sigpending(&pending);
  // A pending SIGPIPE would still end the process later, so the test checks that none was left
  // queued.
  EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "no SIGPIPE left to arrive later";
}

TEST(CgiErrorPage, HeadersCarryTheStatusOnlyForCgiAndWinCgi) {
  EXPECT_EQ(ErrorPageHeaders(10, true), CgiHeadersOf10);
  // The second argument decides only whether the Status line is included. The other headers are
  // the same either way.
  EXPECT_EQ(ErrorPageHeaders(10, false), CgiHeadersOf10.substr(std::string("Status: 500 Error\r\n").size()));
}

TEST(LastHtmlPage, KeepsStandardOutputOnlyAndUpToItsLimit) {
  ResetLastHtmlPage();
  // Writes to fd 2 are neither captured nor counted as the start of the response.
  CaptureLastHtmlPage(2, "erro", 4);
  EXPECT_FALSE(ResponseState().Begun) << "standard error is not the response";
  CaptureLastHtmlPage(1, "<html>", 6);
  {
    // While a TSendingErrorPage object is alive, writes to fd 1 are not captured, so the error
    // page cannot replace the program's page.
    const TSendingErrorPage sending;
    CaptureLastHtmlPage(1, "<error page>", 12);
  }
  EXPECT_EQ(LastHtmlPage(), "<html>");
  EXPECT_TRUE(ResponseState().Begun);
  // "<html>" begins the response, but no blank line followed, so the headers have not ended.
  EXPECT_FALSE(ResponseState().HeadersEnded);
  const std::string big(LastHtmlPageLimit, 'x');
  // Capture stops at LastHtmlPageLimit and keeps the first bytes: "<html>" plus
  // LastHtmlPageLimit−6 x's.
  CaptureLastHtmlPage(1, big.data(), big.size());
  EXPECT_EQ(LastHtmlPage().size(), LastHtmlPageLimit);
  EXPECT_EQ(LastHtmlPage().substr(0, 7), "<html>x");
  ResetLastHtmlPage();
}

TEST(ProfileFile, ReadsValuesAsTheSystemsProfileReaderDoes) {
  // The cases show the rules. Lines starting with ';' are comments. Keys and values are trimmed.
  // The first of two equal keys wins. Sections and keys match in any case. Surrounding quotes are
  // removed. A section named again, even as "[ cgi ]", is searched too. A missing key, a missing
  // section or an unreadable file all give an empty string.
  const std::string text =
      "; WinCGI request\r\n[CGI]\r\nRequest Method = POST \r\nrequest method=GET\r\nQuoted=\"a b\"\r\n"
      "[System]\r\nOutput File=/srv/out.txt\r\n[ cgi ]\r\nLate=1\r\n";
  const struct {
    const char *section, *key, *value;
  } cases[] = {
      {"CGI", "Request Method", "POST"},  // trimmed; the first of two keys
      {"cgi", "REQUEST METHOD", "POST"},  // sections and keys without case
      {"CGI", "Quoted", "a b"},
      {"System", "Output File", "/srv/out.txt"},
      {"CGI", "Late", "1"},               // a section named again
      {"CGI", "Output File", ""},
      {"Missing", "Request Method", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProfileStringIn(text, c.section, c.key), c.value) << c.section << "/" << c.key;
  EXPECT_EQ(ReadProfileString("/nonexistent/profile.ini", "CGI", "Request Method"), "");
}

TEST(WinCgi, IsRecognisedByItsProfileAndOutputFile) {
  const fs::path folder = ScratchFolder();
  const std::string profile = (folder / "request.ini").string();
  const std::string output = (folder / "response.out").string();
  const std::string other = (folder / "other.out").string();
  WriteText(profile, "[CGI]\r\nRequest Method=GET\r\n[System]\r\nOutput File=" + output + "\r\n");
  WriteText(output, "");
  WriteText(other, "");
  const std::string noMethod = (folder / "nomethod.ini").string();
  WriteText(noMethod, "[CGI]\r\nQuery String=a=1\r\n[System]\r\nOutput File=" + output + "\r\n");
  const std::string large = (folder / "large.ini").string();
  // Two short lines plus 102400 x's puts this profile just over 102400 bytes, the size the case
  // table rejects.
  WriteText(large, "[CGI]\r\nRequest Method=GET\r\n[System]\r\nOutput File=" + output + "\r\n;" + std::string(102400, 'x'));
  const std::string wild = (folder / "re*uest.ini").string();
  WriteText(wild, ReadText(profile));
  const std::string missingOutput = (folder / "missing.ini").string();
  WriteText(missingOutput, "[CGI]\r\nRequest Method=GET\r\n[System]\r\nOutput File=" + (folder / "gone.out").string() + "\r\n");
  const struct {
    const char* name;
    bool console;
    std::vector<std::string> parameters;
    bool expected;
  } cases[] = {
      {"profile and output file", false, {profile}, true},
      {"a console program", true, {profile}, false},
      {"no parameters", false, {}, false},
      {"no request method", false, {noMethod}, false},
      {"profile over 102400 bytes", false, {large}, false},
      {"wildcard in the name", false, {wild}, false},
      {"profile missing", false, {(folder / "none.ini").string()}, false},
      {"output file missing", false, {missingOutput}, false},
      {"third parameter names the output", false, {missingOutput, "", other}, true},
      {"third parameter missing file", false, {profile, "", (folder / "gone.out").string()}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWinCgiProgram(c.console, c.parameters), c.expected) << c.name;
  EXPECT_EQ(WinCgiOutputFileName({profile}), output);
  EXPECT_EQ(WinCgiOutputFileName({profile, "content", other}), other);
  fs::remove_all(folder);
}

TEST(WinCgi, TheErrorPageIsTheWholeOutputFile) {
  const fs::path folder = ScratchFolder();
  const fs::path output = folder / "response.out";
  // The error page replaces the whole file, so none of the 500 bytes the program had written
  // remain.
  WriteText(output, std::string(500, 'o'));  // a longer response the program had begun
  EXPECT_TRUE(SendWinCgiErrorPage("0123456789", output.string()));
  EXPECT_EQ(ReadText(output), CgiHeadersOf10 + "0123456789");
  EXPECT_TRUE(SendWinCgiErrorPage("0123456789", (folder / "new.out").string())) << "created when missing";
  ClearLastError();
  // Without the folder the file cannot be created, and the failure goes to the last error instead
  // of an exception.
  EXPECT_FALSE(SendWinCgiErrorPage("0123456789", (folder / "no-folder" / "x.out").string()));
  EXPECT_EQ(LastErrorCode(), TDidaziZezErrorCode::eeShowError);
  EXPECT_EQ(LastErrorMessage().rfind("[WinCGI] Cannot open \"", 0), 0u) << LastErrorMessage();
  fs::remove_all(folder);
}

namespace {
// A web server's side of one request, as the control block's callbacks see it.
struct TServerSide {
  std::string status, headers, body;
  bool refuseHeaders = false;
};
// The callbacks are plain function pointers with no context argument, so they reach the test's
// record through this pointer. The test sets it for its own duration.
TServerSide* server = nullptr;

// Only the send-response-header request is accepted, and accepting it can be refused. The status
// is taken from buffer with *size bytes, and the header text is read from the dataType argument as
// a NUL-terminated string.
TIsapiBool SupportFunction(THttpConnection, std::uint32_t request, void* buffer, std::uint32_t* size,
                           std::uint32_t* dataType) {
  if (request != HseReqSendResponseHeader || server->refuseHeaders) return 0;
  server->status.assign(static_cast<const char*>(buffer), *size);
  server->headers = reinterpret_cast<const char*>(dataType);
  return 1;
}

// Appends exactly *bytes bytes, so a body with NUL bytes would still be recorded whole.
TIsapiBool WriteClient(THttpConnection, void* buffer, std::uint32_t* bytes, std::uint32_t) {
  server->body.append(static_cast<const char*>(buffer), *bytes);
  return 1;
}
}  // namespace

TEST(Isapi, TheErrorPageGoesThroughTheControlBlock) {
  TServerSide side;
  server = &side;
  TExtensionControlBlock ecb{};
  ecb.cbSize = sizeof ecb;
  ecb.dwHttpStatusCode = 200;
  ecb.ServerSupportFunction = SupportFunction;
  ecb.WriteClient = WriteClient;
  EXPECT_TRUE(SendIsapiErrorPage("0123456789", &ecb));
  // The control block's status code must be changed to 500, besides the status string sent with
  // the headers.
  EXPECT_EQ(ecb.dwHttpStatusCode, 500u);
  EXPECT_EQ(side.status, "500 Error");
  EXPECT_EQ(side.headers, ErrorPageHeaders(10, false)) << "no status line among the headers";
  EXPECT_EQ(side.body, "0123456789");

  side = {};
  side.refuseHeaders = true;
  ClearLastError();
  EXPECT_FALSE(SendIsapiErrorPage("0123456789", &ecb));
  // When the headers are refused, no body may be written.
  EXPECT_EQ(side.body, "");
  EXPECT_EQ(LastErrorCode(), TDidaziZezErrorCode::eeShowError);

  ClearLastError();
  EXPECT_FALSE(SendIsapiErrorPage("0123456789", nullptr));
  EXPECT_EQ(LastErrorMessage(), "ISAPI: ServerECB = nil");
  server = nullptr;
}

TEST(Isapi, ALibraryExportingTheExtensionEntryIsRecognised) {
  const struct {
    const char* name;
    const char* library;  // null: this test program
    bool expected;
  } cases[] = {
      {"extension library", DZ_ISAPI_LIBRARY, true},
      {"library without the entry", DZ_PLAIN_LIBRARY, false},
      {"the program itself", nullptr, false},
  };
  for (const auto& c : cases) {
    // The library is loaded first so that ModuleHandleByName can find it among the loaded modules.
    // A null library means this test program, which is already loaded.
    void* handle = c.library ? dlopen(c.library, RTLD_NOW | RTLD_LOCAL) : nullptr;
    ASSERT_TRUE(!c.library || handle) << dlerror();
    const TModuleHandle module = c.library ? ModuleHandleByName(c.library) : ModuleHandleByName(ExecutablePath());
    ASSERT_NE(module, 0u) << c.name;
    EXPECT_EQ(IsIsapiModule(module), c.expected) << c.name;
    // dlclose is called only for handles this loop opened.
    if (handle) dlclose(handle);
  }
  EXPECT_FALSE(IsIsapiProgram()) << "the reporter of this test program lives in the program";
  EXPECT_FALSE(IsIntraWebProgram());
}

TEST(ProgramKind, TheDeclarationDecidesAndCgiNeedsAConsoleProgram) {
  // The whole test depends on there being no GUI application, because then an undeclared program
  // counts as a console program.
  ASSERT_FALSE(GuiApplicationPresent()) << "this test program makes no GUI application";
  ForgetConsoleDeclaration();
  EXPECT_TRUE(IsConsoleProgram()) << "no GUI application: a console program";
  DeclareConsoleProgram(false);
  EXPECT_FALSE(IsConsoleProgram());
  ::setenv("REQUEST_METHOD", "GET", 1);
  // REQUEST_METHOD alone does not make a CGI program. It must also be declared a console program.
  EXPECT_FALSE(IsCgiProgram()) << "a desktop program with the variable is no CGI program";
  DeclareConsoleProgram(true);
  EXPECT_TRUE(IsCgiProgram());
  EXPECT_TRUE(IsWebApplication());
  EXPECT_FALSE(IsDesktopProgram());
  ::unsetenv("REQUEST_METHOD");
  EXPECT_FALSE(IsWebApplication());
  // A console program without REQUEST_METHOD is neither a web application nor a desktop program.
  EXPECT_FALSE(IsDesktopProgram()) << "a console program";
  DeclareConsoleProgram(false);
  EXPECT_TRUE(IsDesktopProgram());
  // The declaration is forgotten, so later tests see the default kind again.
  ForgetConsoleDeclaration();
}

TEST(ConsoleOutput, HeaderReportAndLineEndsOfThisSystem) {
  TVaviroModuleOptions o("");
  // CRLF line ends become LF, the two header lines come first, and a blank line follows the
  // report.
  EXPECT_EQ(ConsoleReportText(o, "Report\r\nline 2\r\n"),
            "An error has occurred during program execution.\nPlease read the following information for further "
            "details.\n\nReport\nline 2\n\n");
}

TEST(ConsoleOutput, TextInTheTerminalsCharacterSet) {
  const struct {
    std::string charset, text, expected;
  } cases[] = {
      {"UTF-8", "a\xC3\xA7\xC3\xA3o", "a\xC3\xA7\xC3\xA3o"},
      {"ISO-8859-1", "a\xC3\xA7\xC3\xA3o", "a\xE7\xE3o"},
      {"ISO-8859-1", "\xE2\x82\xAC 5", "EUR 5"},           // approximated
      {"ISO-8859-1", "x\xFF\xFEy", "x??y"},                // bytes that are no UTF-8
      {"ANSI_X3.4-1968", "\xE4\xB8\xAD!", "?!"},           // nothing near enough
  };
  for (const auto& c : cases) EXPECT_EQ(InCharset(c.text, c.charset), c.expected) << c.charset << " " << c.text;
  ::setenv("LC_ALL", "C", 1);
  EXPECT_EQ(TerminalCharset(), "ANSI_X3.4-1968");
  ::unsetenv("LC_ALL");
}

TEST(ConsoleOutput, AWriteFailureIsAnErrorNotTheEndOfTheProcess) {
  TVaviroModuleOptions o("");
  TPipe pipe;
  pipe.CloseReader();
  // A broken pipe must surface as a runtime_error the caller can handle, not as a signal that ends
  // the process.
  EXPECT_THROW(WriteConsoleReport(o, "report", pipe.fds[1]), std::runtime_error);
  TPipe open;
  WriteConsoleReport(o, "report\r\n", open.fds[1]);
  open.CloseWriter();
  EXPECT_NE(Drain(open.fds[0]).find("details.\n\nreport\n"), std::string::npos);
}

namespace {
// Records which output the processing asked for.
struct TRoutingSteps : TFakeFailureSteps {
  TFailureOutput output = TFailureOutput::Dialog;
  bool web = false, consoleFails = false;
  int dialogs = 0, consoles = 0;
  std::vector<std::string> pages;
  TFailureOutput ChooseOutput(TDisplayRoute) override { return output; }
  bool IsWebApplication() override { return web; }
  TDialogAnswer ShowDialog(TVaviroExceptionRecord&, TDialogKind) override {
    ++dialogs;
    return {};
  }
  void WriteConsole(const TVaviroExceptionRecord&) override {
    ++consoles;
    if (consoleFails) throw std::runtime_error("Broken pipe");
  }
  bool ShowWebError(TVaviroExceptionRecord&, const std::string& text) override {
    pages.push_back(text);
    return true;
  }
};
}  // namespace

TEST(ErrorOutputInTheEngine, EachFailureGetsTheOutputItsProgramAsksFor) {
  const struct {
    const char* name;
    TDialogKind dialog;
    TFailureOutput output;
    bool web, consoleFails;
    int dialogs, consoles;
    std::string page;  // "report": the report text
    std::string lastError;
  } cases[] = {
      {"dialog", TDialogKind::Classic, TFailureOutput::Dialog, false, false, 1, 0, "", ""},
      {"console", TDialogKind::Classic, TFailureOutput::Console, false, false, 0, 1, "", ""},
      {"console that cannot be written", TDialogKind::Classic, TFailureOutput::Console, false, true, 0, 1, "",
       "[Console] Broken pipe"},
      {"web page with the report", TDialogKind::Detailed, TFailureOutput::Web, true, false, 0, 0, "report", ""},
      {"no dialog in a web program: the message", TDialogKind::None, TFailureOutput::Web, true, false, 0, 0,
       "disco <cheio>", ""},
      {"no dialog elsewhere: nothing shown", TDialogKind::None, TFailureOutput::Console, false, false, 0, 0, "", ""},
  };
  StartEngine();
  GlobalEvents() = TGlobalEvents{};
  // Sets execute to false for acBeforeClose, so the engine does not carry out that action for any
  // case.
  GlobalEvents().ExceptionActionNotify = [](TVaviroExceptionRecord&, int action, bool& execute) {
    if (action == acBeforeClose) execute = false;
  };
  TVaviroModuleOptions& o = *ModulesList().ModuleEntry(ModuleHandleByName(ExecutablePath()))->ModuleOptions;
  for (const auto& c : cases) {
    // Defaults are restored for every case, so the dialog kind of one case does not carry over
    // into the next. The log file is switched off.
    o.SetDefaults();
    o.SetWriteLogFile(false);
    o.SetDialogKind(c.dialog);
    auto steps = std::make_unique<TRoutingSteps>();
    TRoutingSteps& seen = *steps;
    seen.output = c.output;
    seen.web = c.web;
    seen.consoleFails = c.consoleFails;
    // The engine takes ownership of the steps. The reference stays usable until the next case
    // replaces them, and after the loop they are reset.
    Engine().Steps = std::move(steps);
    TProcessRequest r;
    r.object = TFailureObject::From(std::make_exception_ptr(std::runtime_error("disco <cheio>")));
    // The failure address is a function of this test program, inside the module given on the next
    // line, so the options of this program's module are used.
    r.address = reinterpret_cast<std::uintptr_t>(&ScratchFolder);
    r.module = ModuleHandleByName(ExecutablePath());
    ProcessFailure(r);
    EXPECT_EQ(seen.dialogs, c.dialogs) << c.name;
    EXPECT_EQ(seen.consoles, c.consoles) << c.name;
    if (c.page.empty()) {
      EXPECT_TRUE(seen.pages.empty()) << c.name;
    } else {
      ASSERT_EQ(seen.pages.size(), 1u) << c.name;
      if (c.page == "report")
        EXPECT_NE(seen.pages[0].find("Message : disco <cheio>"), std::string::npos) << seen.pages[0];
      else
        EXPECT_EQ(seen.pages[0], c.page) << c.name;
    }
    EXPECT_EQ(LastErrorMessage(), c.lastError) << c.name;
  }
  // The steps are released before the engine stops, so the engine holds no test object afterwards.
  Engine().Steps.reset();
  StopEngine();
}

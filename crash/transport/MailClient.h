#pragma once
// Handing a report to the user's mail program: "xdg-email" with the attachments, and, as
// the fallback, the report alone as an attached file ("xdg-open" with a mailto: address
// when there is no xdg-email). Both programs are started directly (no shell), so no text
// of the report can become a command; a command line carries at most a few hundred
// bytes of subject and body (every local user can read it, and its length is limited),
// and the environment they get holds no report. Handed-over files are owner-only.
#include <string>
#include <vector>

namespace dz {

struct TMailAttachment {
  std::string Path;
  std::string DisplayName;  // the name the file is sent under; empty keeps its own name
};

struct TMailClientMessage {
  std::string Recipients;  // "a@x; b@y"
  std::string Subject;
  std::string Body;        // already with the report appended when asked
  std::vector<TMailAttachment> Attachments;
};

// Runs xdg-email with the message (at most 32 existing attachments). A body too long for
// the command line goes whole as the first attachment, "Message.txt", and the command
// line gets its start. True on success, also when the user cancels in the mail program
// and when xdg-email is still running after `limitSeconds` (it is then still handing the
// message over and is left alone).
bool SendThroughMailClient(const TMailClientMessage& message, int limitSeconds = 120);

// Writes `reportText` to the owner-only file "BugReport.txt" and runs xdg-email with it
// attached and the start of `body`; without xdg-email, xdg-open with the mailto: address
// whose body names the file. True when the program ended with status 0 or is still
// running after `limitSeconds` (then left running); a program that cannot start or
// fails makes the hand-over fail.
bool SendThroughMailCommand(const std::string& recipients, const std::string& subject, const std::string& body,
                            const std::string& reportText, int limitSeconds = 120);

// Keeps '-', digits, ASCII letters and every byte >= 128; any other byte becomes
// '%' and two upper-case hexadecimal digits.
std::string MailtoEncode(const std::string& bytes);
// "mailto:" + recipients (as given) + "?Subject=" + encoded subject + "&Body=" + encoded body.
std::string MailtoAddress(const std::string& recipients, const std::string& subject, const std::string& bodyAndReport);

// Recipients split at ',' and ';', trimmed, empty ones dropped.
std::vector<std::string> SplitRecipients(const std::string& text);

}  // namespace dz

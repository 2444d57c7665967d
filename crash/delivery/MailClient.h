#pragma once
// Handing a report to the user's mail program: "xdg-email" with the attachments, and
// "xdg-open" with a mailto: address carrying the report in its body as the fallback.
// Both programs are started directly (no shell), so no text of the report can become
// a command.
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

// Runs xdg-email with the message (at most 32 existing attachments). True on success,
// also when the user cancels in the mail program and when xdg-email is still running
// after `limitSeconds` (it is then still handing the message over and is left alone).
bool SendThroughMailClient(const TMailClientMessage& message, int limitSeconds = 120);

// Runs xdg-open with the mailto: address; `reportText` is appended to the body. True
// when the program started (its exit status is not examined); it is left running
// when it has not ended after `limitSeconds`.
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

#pragma once
// The private folder (mode 0700) a message's files are handed to the mail program from.
// A mail program may read its attachments only when its user presses Send, long after
// xdg-email has returned and the report's own temporary files are gone, so the files stay
// here: in the user's cache folder, "DidaziZez/mail/XXXXXX", where hand-overs older than
// a week go at the next one; without a home folder, in a folder of its own made in the
// temporary folder. Each file lies in a numbered sub-folder of its own under the name it
// is sent under, so equal names cannot collide.
#include <string>

namespace dz {

class TMailHandOver {
 public:
  TMailHandOver() = default;
  TMailHandOver(const TMailHandOver&) = delete;
  TMailHandOver& operator=(const TMailHandOver&) = delete;

  // The path to attach for the existing file `path` sent as `displayName` (its own name
  // when that is empty): a link to it, else an owner-only copy; `path` itself when
  // neither can be made.
  std::string UnderName(const std::string& path, const std::string& displayName);
  // A new owner-only (0600) file `name` holding `bytes`; its path, empty when it cannot
  // be made.
  std::string NewFile(const std::string& name, const std::string& bytes);
  // Nothing was handed over: the folder goes with what it holds.
  void Discard();

 private:
  bool Create();
  // A new numbered sub-folder for one file; empty when none can be made.
  std::string SubFolder();

  std::string folder_;
  int count_ = 0;
};

// The user's folder the hand-overs lie in ("DidaziZez/mail" in $XDG_CACHE_HOME or
// ~/.cache); empty without a home folder.
std::string MailHandOverBase();

}  // namespace dz

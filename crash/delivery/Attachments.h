#pragma once
// The files that go with a report on one delivery channel, their packing into one
// archive, and the names they are sent under.
#include <cstddef>
#include <ctime>
#include <string>

#include "capture/engine/Events.h"
#include "capture/options/ModuleOptions.h"

namespace dz {

struct TAttachmentRequest {
  bool forMail = true;
  bool screenshotChosen = false;  // the user kept the screenshot box ticked
  bool lastWebPageExists = false;
  std::string tempFolder;         // with a trailing "/"
  bool minidumpExists = false;    // the failure's dump, copied as "crash.dmp" into the folder
};

// The name the failure's minidump travels under, and the largest one copied.
inline constexpr const char* MinidumpAttachmentName = "crash.dmp";
inline constexpr std::size_t MinidumpAttachmentCap = std::size_t{1} << 30;

TLines BuildAttachmentList(const TVaviroModuleOptions& o, const TAttachmentRequest& request);
// Offers the list to the attached-files event, drops files that do not exist, writes
// the rest into "BugReport.zip" in the temporary folder, and leaves that path alone in
// the list (whether or not an archive was written). With no file left, an earlier
// archive is removed and the list is empty.
void PackAttachments(TLines& list, TVaviroExceptionRecord& record, const TVaviroModuleOptions& o,
                     const std::string& tempFolder);

// The name a file is sent under: its file name, with "__" + computer name and then
// "__" + "yyyymmddhhnnss" of the failure time before the extension when asked.
std::string AttachmentDisplayName(const std::string& path, const TVaviroModuleOptions& o, const std::string& computer,
                                  std::time_t failureTime);

}  // namespace dz

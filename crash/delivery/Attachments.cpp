/*
 * Builds the files that go with a report on one channel, packs the ones that exist into a single
 * archive, and gives each file the name it is sent under. BuildAttachmentList turns the options'
 * extra attachments and the request's flags into expanded paths. PackAttachments then lets the
 * attached-files event change that list, keeps only existing regular files, and replaces the list
 * with the archive path. AttachmentDisplayName is applied later to whatever path is sent. The
 * archive is always "BugReport.zip" in the temporary folder, so each packing replaces the previous
 * one.
 */
#include "delivery/Attachments.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "capture/options/ExpandVariables.h"
#include "platform/Modules.h"
#include "encodings/ZipWriter.h"
#include "platform/Text.h"

namespace dz {

namespace {
// Only regular files count, so a folder or a missing path named in the list is dropped before
// packing.
bool FileExists(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Inserts `suffix` before the extension of a file name (at the end when it has none).
std::string BeforeExtension(const std::string& name, const std::string& suffix) {
  // A dot at position 0 is not taken as an extension: ".profile" with "__PC" gives ".profile__PC",
  // while "log.txt" gives "log__PC.txt".
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name + suffix : name.substr(0, dot) + suffix + name.substr(dot);
}
}  // namespace

TLines BuildAttachmentList(const TVaviroModuleOptions& o, const TAttachmentRequest& request) {
  TLines list;
  const std::string extra = o.ExtraAttachments();
  // The "<=" lets the piece after the last ';' be read, and makes an empty string run once:
  // "a.txt; ;b.txt" yields "a.txt" and "b.txt", with the blank piece dropped.
  for (std::size_t start = 0; start <= extra.size();) {
    std::size_t end = extra.find(';', start);
    if (end == std::string::npos) end = extra.size();
    const std::string entry = TrimBlanks(extra.substr(start, end - start), SpaceTab);
    if (!entry.empty()) list.push_back(entry);
    start = end + 1;
  }
  const std::string logName = FilePart(o.LogFileName());
  // When mail carries the report in its body, the log copy is left out for mail only; a web
  // request always attaches it.
  if (!(request.forMail && o.AppendReportToBody())) list.push_back(request.tempFolder + logName);
  const TDeliveryOptions d = o.DeliveryOptions();
  if (request.screenshotChosen && d.Contains(TDeliveryOption::AttachScreenshot))
    list.push_back(request.tempFolder + "Screenshot.png");
  if (request.lastWebPageExists && d.Contains(TDeliveryOption::AttachLastWebPage))
    list.push_back(request.tempFolder + "LastHTMLPage.html");
  if (d.Contains(TDeliveryOption::AttachXmlCopy)) list.push_back(request.tempFolder + ChangeFileExt(logName, ".xml"));
  if (request.minidumpExists) list.push_back(request.tempFolder + MinidumpAttachmentName);
  // Expansion runs after every entry is added, so the fixed paths built from the temporary folder
  // go through ExpandVariables too.
  for (std::string& entry : list) entry = ExpandVariables(entry);
  return list;
}

void PackAttachments(TLines& list, TVaviroExceptionRecord& record, const TVaviroModuleOptions& o,
                     const std::string& tempFolder) {
  // The event sees the list before the existence check, so a file it adds is packed only if it
  // exists.
  RaiseAttachedFilesRequest(record, list);
  TLines present;
  for (const std::string& file : list)
    if (FileExists(file)) present.push_back(file);
  // An archive left by an earlier delivery must never travel with this report.
  const std::string archive = tempFolder + "BugReport.zip";
  // The old archive is removed before the empty check, so an empty result never leaves a stale
  // archive behind.
  std::remove(archive.c_str());
  if (present.empty()) {
    list.clear();
    return;
  }
  {
    TZipWriter zip(archive, o.ArchivePassword());
    // Each file is stored under its bare file name, so the folders of the paths do not appear
    // inside the archive.
    for (const std::string& file : present) zip.Add(file, FilePart(file));
  }
  list = {archive};
}

std::string AttachmentDisplayName(const std::string& path, const TVaviroModuleOptions& o, const std::string& computer,
                                  std::time_t failureTime) {
  std::string name = FilePart(path);
  const TDeliveryOptions d = o.DeliveryOptions();
  // The computer name is inserted first and the stamp after it, so "log.txt" becomes "log__PC__<14
  // digits>.txt".
  if (d.Contains(TDeliveryOption::ComputerNameInAttachmentNames)) name = BeforeExtension(name, "__" + computer);
  if (d.Contains(TDeliveryOption::DateTimeInAttachmentNames)) {
    std::tm local{};
    localtime_r(&failureTime, &local);
    char stamp[16];
    // Fourteen digits plus the terminating zero fit the 16-byte buffer.
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    name = BeforeExtension(name, std::string("__") + stamp);
  }
  return name;
}

}  // namespace dz

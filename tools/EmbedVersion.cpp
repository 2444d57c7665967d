/*
 * Adds a description and a version to the embedding that the options commands do. The command line
 * is parsed once: the --description and --version flags are held back, and the other arguments go
 * to EmbedCommand as a command line of their own. Only when that embedding succeeds is the version
 * made, from the INI's [Version] section overridden by the flags and then normalised. It is then
 * written by objcopy into its own section of the binary, after the options sections are already in
 * place.
 */
#include "EmbedVersion.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "OptionsCommands.h"
#include "RunProgram.h"
#include "ScratchFile.h"
#include "capture/options/OptionsIni.h"
#include "platform/FileVersionInfo.h"

using namespace dz;

namespace {
const char* const Usage =
    "usage: dztool embed --options FILE.ini BINARY [--password P] [--description TEXT] [--version V]\n"
    "                   [--helper-folder DIR]\n"
    "  TEXT and V (else Description= and Version= of FILE.ini's [Version] section) are the\n"
    "  description and version the crash reports show for BINARY; DIR is where BINARY takes its\n"
    "  helper programs from when they are not beside it (the [Limits] HelperFolder)\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "dztool: %s\n%s", message.c_str(), Usage);
  return 2;
}

// What the command line says, with the version flags taken out of the arguments that
// the options embedding reads.
struct TEmbedRequest {
  std::vector<char*> rest;
  std::string ini, binary;
  std::optional<std::string> description, version;
};

// argv[0] and argv[1] are kept so that `rest` reads as a whole command line, which assumes argc is
// at least 2. Each value-taking flag is copied together with its value, so a value is never taken
// for the binary; the first bare argument is the binary. Example: "dztool embed --options a.ini p
// --version 1.2" gives rest {dztool, embed, --options, a.ini, p, null}, with ini a.ini, binary p
// and version 1.2.
bool ParseRequest(int argc, char** argv, TEmbedRequest& r, std::string& error) {
  r.rest = {argv[0], argv[1]};
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--description" || a == "--version") {
      // The comma operator sets the message and returns false.
      if (i + 1 >= argc) return error = a + " needs a value", false;
      (a == "--version" ? r.version : r.description) = argv[++i];
      continue;
    }
    r.rest.push_back(argv[i]);
    // A value flag given last, with no value, is passed on alone for EmbedCommand to refuse.
    if ((a == "--options" || a == "--password" || a == "--helper-folder") && i + 1 < argc) {
      if (a == "--options") r.ini = argv[i + 1];
      r.rest.push_back(argv[++i]);
    } else if (!a.empty() && a[0] != '-' && r.binary.empty()) {
      r.binary = a;
    }
  }
  // The terminating null makes `rest` end the way argv does.
  r.rest.push_back(nullptr);
  return true;
}

// The flags win over the INI's [Version] section.
TFileVersionInfo VersionOf(const TEmbedRequest& r) {
  TFileVersionInfo info;
  // An INI that cannot be opened leaves the version empty rather than failing; a throw from
  // ReadVersionIni is caught in EmbedWithVersion.
  std::ifstream in(r.ini);
  if (in) info = ReadVersionIni(in);
  if (r.description) info.Description = *r.description;
  if (r.version) info.Version = *r.version;
  // The flag's value is normalised too, not only the INI's.
  info.Version = NormaliseVersion(info.Version);
  return info;
}

int WriteVersionSection(const std::string& binary, const TFileVersionInfo& info) {
  const std::string objcopy = ObjcopyProgram(), name = VersionSectionName;
  // Removing first makes a second run replace the earlier version instead of adding a second
  // section.
  RunProgram({objcopy, "--remove-section", name, binary}, true);  // none yet: nothing to say
  // When both are empty, the binary is left with its old version section removed and none added.
  if (info.Description.empty() && info.Version.empty()) return 0;  // nothing to carry
  const TScratchFile section(binary, "dzversion", VersionSectionText(info));
  if (!section.Ok() || RunProgram({objcopy, "--add-section", name + "=" + section.Path(), "--set-section-flags",
                                   name + "=noload,readonly", binary}) != 0)
    return Fail("objcopy could not write the version into " + binary);
  std::printf("dztool: %s carries the description \"%s\" and the version \"%s\"\n", binary.c_str(),
              info.Description.c_str(), info.Version.c_str());
  return 0;
}
}  // namespace

int EmbedWithVersion(int argc, char** argv) {
  TEmbedRequest request;
  std::string error;
  if (!ParseRequest(argc, argv, request, error)) return Fail(error);
  // The trailing null is not counted, so argv[argc] is null, as EmbedCommand's loop expects.
  const int embedded = EmbedCommand(static_cast<int>(request.rest.size()) - 1, request.rest.data());
  // When embedding fails, its status is returned and no version is written.
  if (embedded != 0) return embedded;
  try {
    return WriteVersionSection(request.binary, VersionOf(request));
  } catch (const std::exception& e) {
    return Fail(request.ini + ": " + e.what());
  }
}

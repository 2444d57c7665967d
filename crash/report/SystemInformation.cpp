/*
 * Computes the items of the report's General section. A fixed catalogue lists each group header
 * and item with its number, caption index and field bit. GatherGeneralItems walks it in order and
 * decides visibility from the input's field bits, plus whether the program is a desktop one for
 * group 4. For visible items only, it asks a lambda keyed by the item number for the value. Values
 * come from the input, the module list, the platform probes and the report formatters; module
 * entries, display facts and network texts are fetched once before the walk, whatever fields are
 * on.
 */
#include "report/SystemInformation.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "capture/modules/ModulesList.h"
#include "report/ReportFormats.h"
#include "platform/SystemProbes.h"

namespace dz {

namespace {
// Never destroyed: reports are made during exit too.
const std::vector<TCatalogueItem>& Catalogue = *new std::vector<TCatalogueItem>{
    {"1", 37, -1},   {"1.1", 38, 0},  {"1.2", 39, 1},  {"1.3", 40, 2},  {"1.4", 41, 3},  {"1.5", 42, 4},
    {"1.6", 43, 5},  {"2", 44, -1},   {"2.1", 45, 6},  {"2.2", 46, 7},  {"2.3", 47, 8},  {"2.4", 48, 9},
    {"2.5", 49, 10}, {"2.6", 50, 11}, {"2.7", 51, 12}, {"2.8", 52, 13}, {"2.9", 53, 14}, {"2.10", 54, 15},
    {"3", 55, -1},   {"3.1", 56, 16}, {"3.2", 57, 17}, {"3.3", 58, 18}, {"3.4", 59, 20}, {"3.5", 60, 19},
    {"4", 61, -1},   {"4.1", 62, 21}, {"4.2", 63, 22}, {"4.3", 64, 23}, {"4.4", 65, 24}, {"5", 66, -1},
    {"5.1", 67, 25}, {"5.2", 68, 26}, {"5.3", 69, 27}, {"5.4", 70, 28}, {"5.5", 71, 29}, {"5.6", 72, 30},
    {"5.7", 73, 31}, {"5.8", 74, 32}, {"5.9", 75, 33}, {"5.10", 76, 34}, {"5.11", 77, 35}, {"6", 78, -1},
    {"6.1", 79, 36}, {"6.2", 80, 37}, {"6.3", 81, 38}, {"6.4", 82, 39}, {"6.5", 83, 40}, {"7", 84, -1},
    {"7.1", 85, 41}, {"7.2", 86, 42}, {"7.3", 87, 43}, {"7.4", 88, 44}, {"7.5", 89, 45}, {"7.6", 90, 46},
};

// Example: "app" with "Tool" gives "app - (Tool)"; an empty description leaves the file name
// alone.
std::string WithDescription(const std::string& file, const std::string& description) {
  return description.empty() ? file : file + " - (" + description + ")";
}

// The build time stamp (days since 30 December 1899, UTC) as a moment.
std::string BuildDate(double days) {
  // A zero or negative stamp means no build time and gives an empty text. 25569 is the day count
  // of 1 January 1970, so 25570.5 becomes 1.5 days, 129600 seconds after the Unix epoch.
  if (days <= 0) return {};
  return FormatReportDate(static_cast<std::time_t>(std::llround((days - 25569.0) * 86400.0)));
}

std::string Hex(std::uintptr_t v) {
  char b[32];
  // Zero-padded to two hex digits per byte of the address type; with 8 bytes, 0x401000 becomes
  // "0000000000401000".
  std::snprintf(b, sizeof b, "%0*lX", static_cast<int>(sizeof v * 2), static_cast<unsigned long>(v));
  return b;
}

}  // namespace

// The six network texts, one piece per adapter, " - " between pieces.
std::vector<std::string> NetworkTexts(const std::vector<probes::TAdapter>& adapters) {
  // No adapters leave all six texts empty. With two adapters, text 0 becomes "addr1 - addr2": each
  // piece is followed by " - ", and the last separator is cut off below. The DHCP pieces are
  // padded so ON and OFF take the same width.
  std::vector<std::string> out(6);
  for (const probes::TAdapter& a : adapters) {
    out[0] += probes::NormaliseAddress(a.address) + " - ";
    out[1] += probes::NormaliseAddress(a.mask) + " - ";
    out[2] += probes::NormaliseAddress(a.gateway) + " - ";
    out[3] += probes::NormaliseAddress(a.dns1) + " - ";
    out[4] += probes::NormaliseAddress(a.dns2) + " - ";
    out[5] += a.dhcp ? "ON              - " : "OFF             - ";
  }
  for (std::string& text : out)
    if (text.size() >= 3 && text.compare(text.size() - 3, 3, " - ") == 0) text.resize(text.size() - 3);
  return out;
}

const std::vector<TCatalogueItem>& GeneralCatalogue() { return Catalogue; }

std::string FoldControlCharacters(const std::string& text) {
  std::string out;
  bool inRun = false;
  for (char c : text) {
    // The unsigned cast keeps bytes of 128 and above, negative as char, from being folded.
    // Example: "a" CR LF TAB "b" becomes "a b"; a text starting with control characters gets a
    // leading space.
    if (static_cast<unsigned char>(c) < 32) {
      if (!inRun) out += ' ';
      inRun = true;
    } else {
      out += c;
      inRun = false;
    }
  }
  return out;
}

std::string ProgramParameters() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string params;
  // The file holds the arguments, each ended by NUL and the program first, so reading starts after
  // the first NUL. Example: "prog\0-x\0f\0" gives "-x f", and the loop stops when the NUL found is
  // the last byte. An unreadable file gives an empty text, and arguments are joined by spaces
  // without quoting.
  std::size_t start = all.find('\0');
  while (start != std::string::npos && start + 1 < all.size()) {
    const std::size_t end = all.find('\0', start + 1);
    if (!params.empty()) params += ' ';
    params += all.substr(start + 1, end - start - 1);
    start = end;
  }
  return params;
}

std::string ExceptionTypeText(const TFailureObject* failure) {
  return failure && !failure->className.empty() ? failure->className : "Unknown exception type";
}

std::string ExceptionMessageText(const TFailureObject* failure) {
  // A failure that is not an exception has no usable message. A period is appended when missing,
  // so "Access violation" becomes "Access violation." and an empty message becomes ".".
  if (!failure || !failure->isException) return "Unknown error message.";
  std::string message = failure->message;
  if (message.empty() || message.back() != '.') message += '.';
  return message;
}

std::vector<TGeneralItem> GatherGeneralItems(const TGeneralInput& in) {
  // Either lookup may give null, and every value that uses the entry then falls back to an empty
  // text.
  const TVaviroModuleInfo* main = ModulesList().ModuleEntry(ModuleHandleByName(ExecutablePath()));
  const TVaviroModuleInfo* failing = ModulesList().ModuleEntryOf(in.failureAddress);
  const probes::TDisplayFacts display = probes::DisplayFacts();
  // Disk size and free space are measured for the file system of the reporting module, or of the
  // executable when there is none.
  const std::string modulePath = in.reportingModule ? in.reportingModule->FileName : ExecutablePath();
  const std::vector<std::string> network = NetworkTexts(probes::NetworkAdapters());

  const auto value = [&](const std::string& n) -> std::string {
    if (n == "1.1") return FormatReportDate(in.startTime);
    if (n == "1.2") return WithDescription(FilePart(ExecutablePath()), main ? main->FileDescription : "");
    if (n == "1.3") return main ? main->FileVersion : "";
    if (n == "1.4") return ProgramParameters();
    if (n == "1.5") return BuildDate(in.reportingModule ? in.reportingModule->BuildTime : 0);
    // The program's run time in days: the seconds between start and failure over 86400.
    if (n == "1.6") return FormatDuration(std::difftime(in.failureTime, in.startTime) / 86400.0);
    if (n == "2.1") return FormatReportDate(in.failureTime);
    if (n == "2.2") return in.failureAddress ? Hex(in.failureAddress) : "";
    if (n == "2.3") return failing ? WithDescription(FilePart(failing->FileName), failing->FileDescription) : "";
    if (n == "2.4") return failing ? failing->FileVersion : "";
    if (n == "2.5") return ExceptionTypeText(in.failure);
    if (n == "2.6") return ExceptionMessageText(in.failure);
    if (n == "2.7") return in.exceptionId;
    if (n == "2.8") return "1";
    if (n == "2.9") return "New";
    if (n == "3.1") return probes::LoginName();
    if (n == "3.2") return probes::FullName();
    if (n == "3.3") return in.lastEmail;
    if (n == "3.5") return probes::Capabilities();
    if (n == "4.1") return display.windowClass;
    if (n == "4.2") return FoldControlCharacters(display.windowText);
    if (n == "4.3") return in.focusClass;
    if (n == "4.4") return FoldControlCharacters(in.focusText);
    if (n == "5.1") return probes::HostName();
    if (n == "5.2") return probes::MemoryTotalMb();
    if (n == "5.3") return probes::MemoryFreeMb();
    if (n == "5.4") return probes::DiskTotalGb(modulePath);
    if (n == "5.5") return probes::DiskFreeGb(modulePath);
    if (n == "5.6") return FormatDuration(probes::SystemUpTimeDays());
    if (n == "5.7") return probes::ProcessorName();
    if (n == "5.8")
      return display.width ? std::to_string(display.width) + " x " + std::to_string(display.height) + ", " +
                                 std::to_string(display.depth) + " bit"
                           : "";
    if (n == "5.9") return display.dpi ? std::to_string(display.dpi) : "";
    if (n == "5.10") return probes::VideoCard();
    if (n == "5.11") return probes::DefaultPrinter();
    if (n == "6.1") return probes::OsTypeName();
    if (n == "6.2") return probes::OsBuildNumber();
    if (n == "6.3") return probes::OsUpdate();
    if (n == "6.4") return probes::LanguageName();
    if (n == "6.5") return probes::CodeSet();
    // Items 7.1 to 7.6 index the network texts by their second part minus one, so "7.3" reads text
    // 2, the gateways.
    if (n.rfind("7.", 0) == 0) return network[static_cast<std::size_t>(std::stoi(n.substr(2)) - 1)];
    return {};  // 2.10 and 3.4 (Linux has no registered company)
  };

  std::vector<TGeneralItem> items;
  for (const TCatalogueItem& c : Catalogue) {
    TGeneralItem item;
    item.number = c.number;
    item.caption = c.caption;
    item.header = c.bit < 0;
    if (!item.header) {
      // A header keeps visible true and an empty value. An item is visible when its field bit is
      // set, and group 4 also needs a desktop program. Hidden items keep an empty value, so the
      // probes behind them are never called from the lambda.
      item.visible = in.fields.Test(static_cast<unsigned>(c.bit)) && (item.number[0] != '4' || in.desktopProgram);
      if (item.visible) item.value = value(item.number);
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace dz

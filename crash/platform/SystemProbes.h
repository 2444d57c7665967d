#pragma once
// Facts about the machine, the user and the process, read from Linux sources. Every
// probe answers with text and answers empty text when its source is missing or fails.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dz {

namespace probes {
std::string LoginName();                  // the account's login name
std::string FullName();                   // the account's full name (GECOS)
std::string Capabilities();               // one line per permitted capability: name padded to 31, " - ON"/" - OFF"
std::string HostName();
std::string MemoryTotalMb();              // "N Mb"
std::string MemoryFreeMb();               // available memory, "N Mb"
std::string DiskTotalGb(const std::string& path);  // of the file system holding path, "0.##" + " Gb"
std::string DiskFreeGb(const std::string& path);   // available to this user
double SystemUpTimeDays();                // 0 when unknown
std::string ProcessorName();              // "Unknown processor" when /proc/cpuinfo names none
std::string VideoCard();                  // from /sys/class/drm with PCI names where known
std::string DefaultPrinter();             // the default CUPS printer's name
std::string OsTypeName();                 // /etc/os-release
std::string OsBuildNumber();              // kernel release
std::string OsUpdate();                   // kernel version
// The English name of the language of the user's locale (LC_ALL, LC_MESSAGES, LANG, else
// the system default); "C" or "POSIX" for the portable locale; empty when unknown.
std::string LanguageName();
std::string CodeSet();                    // the locale's character set

struct TAdapter {
  std::string name, address, mask, gateway, dns1, dns2;
  bool dhcp = false;
};
std::vector<TAdapter> NetworkAdapters();  // IPv4 adapters other than loopback

// What the display answers: set by the GUI toolkit when one runs.
struct TDisplayFacts {
  int width = 0, height = 0, depth = 0, dpi = 0;
  std::string windowClass, windowText;    // of the active window
};
void SetDisplayProbe(std::function<TDisplayFacts()> probe);
bool DisplayKnown();
TDisplayFacts DisplayFacts();

// "192.168.1.10" -> "192.168.001.010"; empty -> "000.000.000.000".
std::string NormaliseAddress(const std::string& address);
}  // namespace probes

}  // namespace dz

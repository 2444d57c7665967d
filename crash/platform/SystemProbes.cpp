/*
 * Answers each probe from a Linux source read on demand: /proc and /sys files, /etc configuration,
 * passwd entries, uname, statvfs, getifaddrs and the locale database. Most probes read a file
 * through Field or ReadFirstLine and trim the text, so a missing file or key yields empty text
 * rather than an error. The display probe is the exception: SetDisplayProbe stores a callback
 * under a mutex, and DisplayKnown and DisplayFacts consult it instead of the system. No probe
 * caches its answer; each call reads its source again.
 */
#include "platform/SystemProbes.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <langinfo.h>
#include <net/if.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/Text.h"

namespace dz {

namespace probes {
namespace {
// Only the first line is read; a missing file leaves the line empty, so the result is empty text.
std::string ReadFirstLine(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  return TrimBlanks(line);
}

// The value after "key:" in a file of "key: value" lines.
std::string Field(const std::string& path, const std::string& key, char separator = ':') {
  // The first line whose trimmed text before the separator equals key wins, and later duplicates
  // are ignored; with '=' as separator it reads KEY=value files such as os-release.
  std::ifstream f(path);
  for (std::string line; std::getline(f, line);) {
    const std::size_t sep = line.find(separator);
    if (sep != std::string::npos && TrimBlanks(line.substr(0, sep)) == key) return TrimBlanks(line.substr(sep + 1));
  }
  return {};
}

// Takes a kilobyte count as text: "16318480" gives 16318480 / 1024 = 15936.02, rounded to "15936
// Mb". Empty input stays empty, and text with no leading number gives 0 through atof.
std::string Megabytes(const std::string& kilobytes) {
  if (kilobytes.empty()) return {};
  const double kb = std::atof(kilobytes.c_str());
  return std::to_string(static_cast<long long>(std::llround(kb / 1024.0))) + " Mb";
}

// "0.##": at most two decimals, the locale's decimal point.
std::string Gigabytes(double bytes) {
  // Bytes become units of 2^30, rounded to two decimals, and trailing zeros and the point are then
  // cut: 13421772800 bytes gives "12.50", then "12.5 Gb"; exactly 3 * 2^30 gives "3.00", then "3
  // Gb".
  const double gb = std::round(bytes / 1073741824.0 * 100.0) / 100.0;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", gb);
  std::string text = buffer;
  while (!text.empty() && text.back() == '0') text.pop_back();
  // Either separator is cut, since %.2f prints the decimal point of the current numeric locale.
  if (!text.empty() && (text.back() == '.' || text.back() == ',')) text.pop_back();
  return text + " Gb";
}

// Guards the stored display probe for SetDisplayProbe, DisplayKnown and DisplayFacts.
std::mutex displayLock;
std::function<TDisplayFacts()>& DisplayProbe() {
  // Allocated once and never destroyed, so the stored probe stays reachable even while static
  // objects are being torn down.
  static std::function<TDisplayFacts()>& probe = *new std::function<TDisplayFacts()>;
  return probe;
}

// Indexed by capability bit number: entry n names bit n of the CapPrm and CapEff masks, so the 41
// names cover bits 0 to 40.
const char* const CapabilityNames[] = {
    "cap_chown", "cap_dac_override", "cap_dac_read_search", "cap_fowner", "cap_fsetid", "cap_kill", "cap_setgid",
    "cap_setuid", "cap_setpcap", "cap_linux_immutable", "cap_net_bind_service", "cap_net_broadcast",
    "cap_net_admin", "cap_net_raw", "cap_ipc_lock", "cap_ipc_owner", "cap_sys_module", "cap_sys_rawio",
    "cap_sys_chroot", "cap_sys_ptrace", "cap_sys_pacct", "cap_sys_admin", "cap_sys_boot", "cap_sys_nice",
    "cap_sys_resource", "cap_sys_time", "cap_sys_tty_config", "cap_mknod", "cap_lease", "cap_audit_write",
    "cap_audit_control", "cap_setfcap", "cap_mac_override", "cap_mac_admin", "cap_syslog", "cap_wake_alarm",
    "cap_block_suspend", "cap_audit_read", "cap_perfmon", "cap_bpf", "cap_checkpoint_restore"};

// The name pci.ids gives a vendor and device, when the file is there.
std::string PciName(const std::string& vendor, const std::string& device) {
  // The two usual locations are tried in turn; the first file that names the vendor decides the
  // answer.
  for (const char* file : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
    std::ifstream ids(file);
    if (!ids) continue;
    std::string vendorName;
    for (std::string line; std::getline(ids, line);) {
      if (line.empty() || line[0] == '#') continue;
      // Unindented lines start a vendor entry. A vendor line met after the wanted one ends the
      // search, since the wanted vendor's devices lie only between the two.
      if (line[0] != '\t') {
        if (!vendorName.empty()) break;
        // The id is matched as a prefix and the rest of the line is the name: for vendor "abcd",
        // the line "abcd  Name" gives "Name".
        if (line.rfind(vendor, 0) == 0) vendorName = TrimBlanks(line.substr(vendor.size()));
      } else if (!vendorName.empty() && line.size() > 1 && line[1] != '\t' && line.rfind("\t" + device, 0) == 0) {
        // Reached only for a one-tab device line under the wanted vendor; two-tab subsystem lines
        // are skipped.
        return vendorName + " " + TrimBlanks(line.substr(device.size() + 1));
      }
    }
    // A known vendor with an unknown device still gives the vendor's name.
    if (!vendorName.empty()) return vendorName;
  }
  return {};
}
}  // namespace

std::string LoginName() {
  // Looks up the passwd entry of the real user id; no entry gives empty text.
  if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
  return {};
}

std::string FullName() {
  const passwd* pw = getpwuid(getuid());
  if (!pw || !pw->pw_gecos) return {};
  std::string gecos = pw->pw_gecos;
  // GECOS holds comma-separated fields, and only the first is kept: "Full Name,Room,," gives "Full
  // Name".
  return TrimBlanks(gecos.substr(0, gecos.find(',')));
}

std::string Capabilities() {
  const std::string permitted = Field("/proc/self/status", "CapPrm");
  const std::string effective = Field("/proc/self/status", "CapEff");
  // The masks are hex words from the process's status file; without a permitted mask nothing is
  // listed.
  if (permitted.empty()) return {};
  // A missing effective mask counts as all bits off.
  const unsigned long long prm = std::stoull(permitted, nullptr, 16), eff = std::stoull(effective.empty() ? "0" : effective, nullptr, 16);
  std::string text;
  // Lists only permitted bits, each marked ON when it is also effective; bits above 40 have no
  // name and are skipped.
  for (std::size_t bit = 0; bit < std::size(CapabilityNames); ++bit) {
    if (!(prm >> bit & 1)) continue;
    std::string name = CapabilityNames[bit];
    // Pads short names with spaces to 31 characters so the markers line up: "cap_kill" gets 23
    // spaces. Longer names keep their length.
    name.resize(std::max<std::size_t>(name.size(), 31), ' ');
    text += name + ((eff >> bit & 1) ? " - ON" : " - OFF") + "\r\n";
  }
  return text;
}

std::string HostName() {
  char host[256] = {};
  // One byte is held back so the buffer stays terminated even when the name fills it. The answer
  // is then cut to its first 15 characters.
  return gethostname(host, sizeof host - 1) == 0 ? std::string(host).substr(0, 15) : std::string();
}

std::string MemoryTotalMb() {
  std::string v = Field("/proc/meminfo", "MemTotal");
  // The meminfo value reads "N kB"; the text before the space is the kilobyte count.
  return Megabytes(v.substr(0, v.find(' ')));
}

std::string MemoryFreeMb() {
  // Uses MemAvailable rather than MemFree, so memory the kernel can reclaim counts as free.
  std::string v = Field("/proc/meminfo", "MemAvailable");
  return Megabytes(v.substr(0, v.find(' ')));
}

std::string DiskTotalGb(const std::string& path) {
  struct statvfs s {};
  if (statvfs(path.c_str(), &s) != 0) return {};
  // Total blocks times fragment size gives the file system's size in bytes.
  return Gigabytes(static_cast<double>(s.f_blocks) * s.f_frsize);
}

std::string DiskFreeGb(const std::string& path) {
  struct statvfs s {};
  if (statvfs(path.c_str(), &s) != 0) return {};
  // f_bavail counts only the blocks open to unprivileged users, so blocks reserved for root are
  // left out.
  return Gigabytes(static_cast<double>(s.f_bavail) * s.f_frsize);
}

double SystemUpTimeDays() {
  std::ifstream f("/proc/uptime");
  double seconds = 0;
  // The first number in /proc/uptime is seconds since boot, and 86400 seconds make a day: 129600
  // gives 1.5.
  return f >> seconds ? seconds / 86400.0 : 0;
}

std::string ProcessorName() {
  // The first "model name" line is used, which describes the first processor; CPU files without
  // such a line fall back to vendor and family.
  std::string name = Field("/proc/cpuinfo", "model name");
  if (name.empty()) {
    const std::string vendor = Field("/proc/cpuinfo", "vendor_id"), family = Field("/proc/cpuinfo", "cpu family");
    // Gives the vendor alone when the family is missing, and nothing when the vendor is missing.
    name = vendor.empty() ? "" : family.empty() ? vendor : vendor + " - " + family;
  }
  return name.empty() ? "Unknown processor" : name;
}

std::string VideoCard() {
  namespace fs = std::filesystem;
  std::error_code error;
  // On an unreadable or missing directory, error is set and the loop runs zero times.
  for (const auto& card : fs::directory_iterator("/sys/class/drm", error)) {
    const std::string n = card.path().filename().string();
    // Keeps only cardN entries: connector entries such as "card0-HDMI-A-1" contain a dash, and
    // render nodes do not start with "card".
    if (n.rfind("card", 0) != 0 || n.find('-') != std::string::npos) continue;
    const fs::path device = card.path() / "device";
    std::string vendor = ReadFirstLine((device / "vendor").string()), id = ReadFirstLine((device / "device").string());
    // sysfs writes the ids as "0x"-prefixed hex, while pci.ids lists them without the prefix.
    if (vendor.rfind("0x", 0) == 0) vendor = vendor.substr(2);
    if (id.rfind("0x", 0) == 0) id = id.substr(2);
    std::string name = PciName(vendor, id);
    // An id with no pci.ids entry is shown as "PCI vendor:device".
    if (name.empty() && !vendor.empty()) name = "PCI " + vendor + ":" + id;
    // The driver is the last component of the device's driver link; without a link it stays empty.
    const std::string driver = fs::read_symlink(device / "driver", error).filename().string();
    // A card with neither a name nor a vendor is passed over, and the loop tries the next one.
    if (name.empty()) continue;
    return driver.empty() ? name : name + " (driver " + driver + ")";
  }
  return {};
}

std::string DefaultPrinter() {
  const char* home = std::getenv("HOME");
  // The user's lpoptions is read before the system one. Without HOME, the user path becomes
  // "/.cups/lpoptions".
  for (const std::string& file : {std::string(home ? home : "") + "/.cups/lpoptions", std::string("/etc/cups/lpoptions")}) {
    // In each file, the first "Default " line gives the name: its second word, up to the next
    // space or the end of the line.
    std::ifstream f(file);
    for (std::string line; std::getline(f, line);)
      if (line.rfind("Default ", 0) == 0) return TrimBlanks(line.substr(8, line.find(' ', 8) - 8));
  }
  // Without an lpoptions default, the DefaultPrinter entry of printers.conf is read; the name is
  // the text between the tag and '>'.
  std::ifstream printers("/etc/cups/printers.conf");
  for (std::string line; std::getline(printers, line);)
    if (line.rfind("<DefaultPrinter ", 0) == 0) return TrimBlanks(line.substr(16, line.find('>') - 16));
  return {};
}

std::string OsTypeName() {
  std::string pretty = Field("/etc/os-release", "PRETTY_NAME", '=');
  // Surrounding double quotes are dropped; an unquoted value stays as it is.
  if (pretty.size() >= 2 && pretty.front() == '"') pretty = pretty.substr(1, pretty.size() - 2);
  return pretty;
}

std::string OsBuildNumber() {
  utsname u{};
  return uname(&u) == 0 ? std::string(u.release) : std::string();
}

std::string OsUpdate() {
  utsname u{};
  // Gives the kernel's version string, trimmed; a failed uname gives empty text.
  return uname(&u) == 0 ? TrimBlanks(u.version) : std::string();
}

namespace {
// The locale the user's programs run in: LC_ALL, LC_MESSAGES or LANG of the environment
// (the process itself stays in "C" unless the program asks), else the system's default.
std::string UserLocaleName() {
  // The first of these variables that is set and non-empty wins, in the precedence the C library
  // gives them for messages.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* value = std::getenv(variable); value && *value) return value;
  // Otherwise uses the system-wide LANG from either configuration file, with quotes removed; if
  // neither has one, the answer is "C".
  for (const char* file : {"/etc/locale.conf", "/etc/default/locale"}) {
    std::string name = Field(file, "LANG", '=');
    if (name.size() >= 2 && name.front() == '"') name = name.substr(1, name.size() - 2);
    if (!name.empty()) return name;
  }
  return "C";
}

// The language an installed locale names, else the one its source definition names.
std::string LocaleLanguage(const std::string& name) {
  // An installed locale reports its language through its identification category. The locale
  // object is freed before returning, whatever the answer.
  if (locale_t locale = newlocale(LC_IDENTIFICATION_MASK, name.c_str(), nullptr)) {
    const char* language = nl_langinfo_l(_NL_IDENTIFICATION_LANGUAGE, locale);
    std::string text = language ? language : "";
    freelocale(locale);
    if (!text.empty()) return text;
  }
  // The definition file is named without the codeset but keeps the modifier: "sr_RS.UTF-8@latin"
  // becomes "sr_RS@latin".
  const std::string source = name.substr(0, name.find_first_of(".@")) +
                             (name.find('@') != std::string::npos ? name.substr(name.find('@')) : "");
  std::ifstream definition("/usr/share/i18n/locales/" + source);
  for (std::string line; std::getline(definition, line);) {
    line = TrimBlanks(line);
    // Only the "language" keyword followed by white space counts, so longer keywords starting with
    // it are skipped. The value is the text between the first and last double quote.
    if (line.rfind("language", 0) != 0 || line.size() < 9 || !std::isspace(static_cast<unsigned char>(line[8]))) continue;
    const std::size_t open = line.find('"'), close = line.rfind('"');
    if (open != std::string::npos && close > open) return line.substr(open + 1, close - open - 1);
  }
  return {};
}
}  // namespace

std::string LanguageName() {
  const std::string name = UserLocaleName();
  // The portable locale has no language of its own: it is named as the platform names it.
  const std::string base = name.substr(0, name.find_first_of(".@"));
  // For example, "C.UTF-8" comes back as "C" and "POSIX" as "POSIX".
  if (base == "C" || base == "POSIX") return base;
  return LocaleLanguage(name);
}

std::string CodeSet() {
  // Reads the process's current locale, which stays "C" unless the program sets another;
  // LanguageName looks at the environment instead.
  const char* set = nl_langinfo(CODESET);
  return set ? set : "";
}

std::string NormaliseAddress(const std::string& address) {
  if (address.empty()) return "000.000.000.000";
  std::string out;
  std::istringstream parts(address);
  for (std::string part; std::getline(parts, part, '.');) {
    if (!out.empty()) out += '.';
    // Each dotted part is left-padded with zeros to three digits. Longer parts are kept whole, and
    // the text is not checked as an address.
    out += std::string(part.size() < 3 ? 3 - part.size() : 0, '0') + part;
  }
  return out;
}

std::vector<TAdapter> NetworkAdapters() {
  std::vector<TAdapter> adapters;
  ifaddrs* list = nullptr;
  // Without the interface list, no adapters are returned.
  if (getifaddrs(&list) != 0) return adapters;
  std::vector<std::string> dns;
  std::ifstream resolv("/etc/resolv.conf");
  // Every "nameserver" line is collected once, and the first two are given to every adapter alike.
  for (std::string line; std::getline(resolv, line);)
    if (line.rfind("nameserver", 0) == 0) dns.push_back(TrimBlanks(line.substr(10)));
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // Takes only IPv4 addresses of non-loopback interfaces; an interface with several IPv4
    // addresses gives one adapter per address.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    TAdapter adapter;
    adapter.name = a->ifa_name;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    adapter.address = text;
    if (a->ifa_netmask) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr, text, sizeof text);
      adapter.mask = text;
    }
    // The routing table is read again for each adapter. Its header line fails the hex scan and is
    // skipped.
    std::ifstream routes("/proc/net/route");
    for (std::string line; std::getline(routes, line);) {
      char iface[64];
      // A line counts only when all three fields parse, it names this interface, and its
      // destination is 0, which is the default route.
      unsigned long destination = 1, gateway = 0;
      if (std::sscanf(line.c_str(), "%63s %lx %lx", iface, &destination, &gateway) == 3 && adapter.name == iface &&
          destination == 0) {
        // The gateway word goes into in_addr as read, with no byte swap, because the table prints
        // the address as it lies in memory.
        in_addr g{static_cast<in_addr_t>(gateway)};
        inet_ntop(AF_INET, &g, text, sizeof text);
        adapter.gateway = text;
        break;
      }
    }
    if (!dns.empty()) adapter.dns1 = dns[0];
    if (dns.size() > 1) adapter.dns2 = dns[1];
    std::error_code error;
    // DHCP is assumed when a lease file exists for the interface, either dhclient's (by name) or
    // systemd-networkd's (by interface index); errors count as no file.
    adapter.dhcp = std::filesystem::exists("/var/lib/dhcp/dhclient." + adapter.name + ".leases", error) ||
                   std::filesystem::exists("/run/systemd/netif/leases/" + std::to_string(if_nametoindex(a->ifa_name)), error);
    adapters.push_back(adapter);
  }
  // The list is freed only after every name and address has been copied into the adapters.
  freeifaddrs(list);
  return adapters;
}

void SetDisplayProbe(std::function<TDisplayFacts()> probe) {
  std::lock_guard<std::mutex> guard(displayLock);
  // Replaces any earlier probe; storing an empty function makes DisplayKnown false again.
  DisplayProbe() = std::move(probe);
}

bool DisplayKnown() {
  std::lock_guard<std::mutex> guard(displayLock);
  return static_cast<bool>(DisplayProbe());
}

TDisplayFacts DisplayFacts() {
  std::function<TDisplayFacts()> probe;
  {
    std::lock_guard<std::mutex> guard(displayLock);
    // The probe is copied under the lock and called after the lock is released, so a slow probe,
    // or one that calls SetDisplayProbe, neither blocks other callers nor deadlocks here.
    probe = DisplayProbe();
  }
  // With no probe set, the answer has all-zero sizes and empty texts.
  return probe ? probe() : TDisplayFacts{};
}
}  // namespace probes

}  // namespace dz

/*
 * Converts module options to and from INI text, accepting the sections [Options], [Texts],
 * [Limits], [Version] and any name starting with Filter. WalkOptions and WalkLimits describe each
 * field once and are driven either by TIniWriter, which collects Name=Value lines per section in
 * first-seen order, or by TIniReader, which parses the whole input up front, hands values out by
 * name and marks each one used. ValueText and ParseValue turn bools, enums, integers and option
 * sets into text and back using the name tables of OptionNames.h. Reading throws
 * std::runtime_error carrying the 1-based line number.
 */
#include "capture/options/OptionsIni.h"

#include <sstream>

#include <algorithm>
#include <istream>
#include <map>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "capture/options/OptionNames.h"
#include "capture/options/OptionsWalk.h"
#include "platform/Text.h"

namespace dz {

namespace {
// Lets ValueText and ParseValue recover a set's member type; any other type reaching their last
// branch has no Member and fails to compile.
template <typename T>
struct IsOptionSet : std::false_type {};
template <typename M, unsigned B>
struct IsOptionSet<TOptionSet<M, B>> : std::true_type {
  using Member = M;
};

// Escapes backslash, CR and LF so a string stays on one line; a, CR, LF, b becomes the six
// characters a\r\nb.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A lone backslash at the very end is kept as it is.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    // Only r and n are special; any other escaped character, including a second backslash, is
    // taken literally, so two backslashes give one.
    const char c = s[++i];
    out += c == 'r' ? '\r' : c == 'n' ? '\n' : c;
  }
  return out;
}

// An enum value without a name is written as its number, and an unnamed set bit is written as
// BitN.
template <typename T>
std::string ValueText(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_enum_v<T>) {
    for (const TNamedValue& n : NamesOf<T>())
      if (n.value == static_cast<int>(v)) return n.name;
    return std::to_string(static_cast<int>(v));
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(v);
  } else {
    using M = typename IsOptionSet<T>::Member;
    std::string text;
    for (unsigned bit = 0; bit < T::Width; ++bit) {
      if (!v.Test(bit)) continue;
      std::string name = "Bit" + std::to_string(bit);
      // If several entries share a bit, the last one wins here, unlike the enum branch, which
      // returns at the first.
      for (const TNamedValue& n : NamesOf<M>())
        if (n.value == static_cast<int>(bit)) name = n.name;
      text += (text.empty() ? "" : ",") + name;
    }
    return text;
  }
}

template <typename E>
bool NamedValue(const std::string& text, int& value) {
  for (const TNamedValue& n : NamesOf<E>())
    if (text == n.name) {
      value = n.value;
      return true;
    }
  return false;
}

// Returns false rather than throwing on text it cannot take, leaving v unchanged so the caller can
// report the line; exceptions from std::stoll and std::stoi are caught for the same reason.
template <typename T>
bool ParseValue(const std::string& text, T& v) {
  try {
    if constexpr (std::is_same_v<T, bool>) {
      if (text == "true" || text == "1") v = true;
      else if (text == "false" || text == "0") v = false;
      else return false;
    } else if constexpr (std::is_enum_v<T>) {
      int value = 0;
      if (!NamedValue<T>(text, value)) return false;
      v = static_cast<T>(value);
    } else if constexpr (std::is_integral_v<T>) {
      std::size_t used = 0;
      // Base 0 accepts decimal, 0x hex and leading-zero octal, so 0x10 gives 16 and 010 gives 8;
      // trailing text such as 12s fails the used check.
      const long long n = std::stoll(text, &used, 0);
      if (used != text.size()) return false;
      v = static_cast<T>(n);
    } else {
      using M = typename IsOptionSet<T>::Member;
      T set;
      std::size_t start = 0;
      // An empty value gives the empty set, and a trailing comma ends the loop with no extra
      // member.
      while (start < text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string name = TrimBlanks(text.substr(start, end - start), SpaceTabCr);
        int bit = 0;
        // BitN sets bit N directly, so unnamed bits written by ValueText read back; a bit at or
        // past the set width is dropped by Set.
        if (name.rfind("Bit", 0) == 0) bit = std::stoi(name.substr(3));
        else if (!NamedValue<M>(name, bit)) return false;
        set.Set(static_cast<unsigned>(bit), true);
        start = end + 1;
      }
      v = set;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

class TIniWriter {
 public:
  static constexpr bool Reading = false;
  void Section(const std::string& name) {
    // A section seen again keeps its first position and has further lines appended.
    if (!sections_.count(name)) order_.push_back(name);
    current_ = &sections_[name];
  }
  template <typename T>
  void Scalar(const char* name, T& value, int) { current_->push_back(std::string(name) + "=" + ValueText(value)); }
  void String(const char* name, std::string& text) { current_->push_back(std::string(name) + "=" + Escape(text)); }
  // The writer records nothing for a count.
  void Count(const char*, std::uint64_t&) {}
  void Write(std::ostream& out) const {
    for (std::size_t i = 0; i < order_.size(); ++i) {
      // A blank line separates sections, with none before the first.
      out << (i ? "\n" : "") << "[" << order_[i] << "]\n";
      for (const std::string& line : sections_.at(order_[i])) out << line << "\n";
    }
  }

 private:
  std::vector<std::string> order_;
  std::map<std::string, std::vector<std::string>> sections_;
  std::vector<std::string>* current_ = nullptr;
};

class TIniReader {
 public:
  static constexpr bool Reading = true;
  explicit TIniReader(std::istream& in) {
    std::string line, section;
    for (int number = 1; std::getline(in, line); ++number) {
      // Comments start with ; or # only at the beginning of a trimmed line, so a ; inside a value
      // is part of the value.
      line = TrimBlanks(line, SpaceTabCr);
      if (line.empty() || line[0] == ';' || line[0] == '#') continue;
      if (line.front() == '[' && line.back() == ']') {
        section = line.substr(1, line.size() - 2);
        // Any other section name is rejected; each header line starting with Filter adds one to
        // the number Count reports.
        if (section != "Options" && section != "Texts" && section != "Limits" && section != "Version" &&
            section.rfind("Filter", 0) != 0)
          Fail(number, "unknown section [" + section + "]");
        if (section.rfind("Filter", 0) == 0) ++filters_;
        values_[section];
        continue;
      }
      const std::size_t equals = line.find('=');
      if (equals == std::string::npos || section.empty()) Fail(number, "expected Name=Value in a section");
      // The key is trimmed but the value is kept as written: Scalar trims it before parsing, while
      // String keeps spaces after the equals sign. A repeated key in a section replaces the
      // earlier line.
      values_[section][TrimBlanks(line.substr(0, equals), SpaceTabCr)] = {line.substr(equals + 1), number};
    }
  }
  void Section(const std::string& name) { current_ = name; }
  template <typename T>
  void Scalar(const char* name, T& value, int) {
    // A missing field leaves value untouched, so WalkLimits keeps the option's current setting.
    const TEntry* e = Take(name);
    if (e && !ParseValue(TrimBlanks(e->text, SpaceTabCr), value))
      Fail(e->line, std::string("bad value for ") + name + ": " + e->text);
  }
  void String(const char* name, std::string& text) {
    if (const TEntry* e = Take(name)) text = Unescape(e->text);
  }
  // Reports how many Filter section headers were read, whatever name is asked for.
  void Count(const char*, std::uint64_t& n) { n = filters_; }
  // Every line must have been used by a field.
  void CheckAllUsed() const {
    for (const auto& [section, entries] : values_)
      for (const auto& [name, entry] : entries)
        if (!entry.used) Fail(entry.line, "unknown field " + name + " in [" + section + "]");
  }

 private:
  struct TEntry {
    std::string text;
    int line = 0;
    bool used = false;
  };
  // Marking the entry used on lookup is what CheckAllUsed later tests; a second Take of the same
  // name returns it again.
  const TEntry* Take(const char* name) {
    auto section = values_.find(current_);
    if (section == values_.end()) return nullptr;
    auto entry = section->second.find(name);
    if (entry == section->second.end()) return nullptr;
    entry->second.used = true;
    return &entry->second;
  }
  [[noreturn]] static void Fail(int line, const std::string& message) {
    throw std::runtime_error("line " + std::to_string(line) + ": " + message);
  }
  std::map<std::string, std::map<std::string, TEntry>> values_;
  std::string current_;
  std::uint64_t filters_ = 0;
};

// The [Limits] section: options of this platform that the stream does not carry.
template <typename S>
void WalkLimits(S& s, TVaviroModuleOptions& o) {
  // Each field is copied from o into a local and passed to the writer or reader; only when reading
  // is it written back through the setters, with bounds applied.
  s.Section("Limits");
  std::int32_t report = o.ReportWaitSeconds(), dialog = o.DialogWaitSeconds();
  s.Scalar("ReportWaitSeconds", report, 4);
  s.Scalar("DialogWaitSeconds", dialog, 4);
  bool queue = o.QueueFailedReports();
  s.Scalar("QueueFailedReports", queue, 1);
  std::string trusted = o.WebTrustedCAFile();
  s.String("WebTrustedCAFile", trusted);
  std::int32_t delivery = o.DeliverySeconds(), reply = o.ReplyBytes(), body = o.BodyBytes(), exit = o.QueueExitSeconds();
  s.Scalar("DeliverySeconds", delivery, 4);
  s.Scalar("ReplyBytes", reply, 4);
  s.Scalar("BodyBytes", body, 4);
  s.Scalar("QueueExitSeconds", exit, 4);
  bool guardian = o.Guardian();
  std::int32_t guardianSeconds = o.GuardianSeconds();
  s.Scalar("Guardian", guardian, 1);
  s.Scalar("GuardianSeconds", guardianSeconds, 4);
  std::string helpers = o.HelperFolder();
  s.String("HelperFolder", helpers);
  TMinidumpKind minidump = o.MinidumpKind();
  std::int64_t fullBytes = o.MinidumpFullBytes();
  s.Scalar("MinidumpKind", minidump, 1);
  s.Scalar("MinidumpFullBytes", fullBytes, 8);
  // Reading is false for TIniWriter, so writing never calls a setter and the const_cast in
  // WriteOptionsIni leaves o unchanged.
  if (S::Reading) {
    o.SetHelperFolder(helpers);
    o.SetMinidumpKind(minidump);
    // A full dump is bounded like everything else the reporter writes.
    o.SetMinidumpFullBytes(std::max<std::int64_t>(fullBytes, 1 << 20));
    // The guardian's wait is bounded like every other: at least a second, never endless.
    o.SetGuardian(guardian);
    // Worked bounds: GuardianSeconds 0 becomes 1, ReplyBytes 100 becomes 1024, MinidumpFullBytes 0
    // becomes 1 << 20 = 1048576, and QueueExitSeconds -3 becomes 0.
    o.SetGuardianSeconds(std::max(guardianSeconds, 1));
    // No network limit may be switched off: a peer would hold or grow the program again.
    o.SetDeliverySeconds(std::max(delivery, 1));
    o.SetReplyBytes(std::max(reply, 1024));
    o.SetBodyBytes(std::max(body, 1024));
    o.SetQueueExitSeconds(std::max(exit, 0));
    o.SetWebTrustedCAFile(trusted);
    // Negative waits become 0; other values are kept as read.
    o.SetReportWaitSeconds(report < 0 ? 0 : report);
    o.SetDialogWaitSeconds(dialog < 0 ? 0 : dialog);
    o.SetQueueFailedReports(queue);
  }
}

// The [Version] section: the program's description and version, carried beside the
// options (not in them).
template <typename S>
void WalkVersion(S& s, TFileVersionInfo& info) {
  s.Section("Version");
  s.String("Description", info.Description);
  s.String("Version", info.Version);
}
}  // namespace

void WriteOptionsIni(const TVaviroModuleOptions& o, std::ostream& out) {
  TIniWriter writer;
  // The walk only reads a source being written.
  WalkOptions(writer, const_cast<TVaviroModuleOptions&>(o));
  // No [Version] section is written here; only the readers look at it.
  WalkLimits(writer, const_cast<TVaviroModuleOptions&>(o));
  writer.Write(out);
}

// Emits the same fields as WalkLimits, in the same order, as bare Name=Value lines with no section
// header, the form ReadLimitsText takes.
std::string LimitsText(const TVaviroModuleOptions& o) {
  return "ReportWaitSeconds=" + std::to_string(o.ReportWaitSeconds()) + "\nDialogWaitSeconds=" +
         std::to_string(o.DialogWaitSeconds()) + "\nQueueFailedReports=" + (o.QueueFailedReports() ? "true" : "false") +
         "\nWebTrustedCAFile=" + o.WebTrustedCAFile() + "\nDeliverySeconds=" + std::to_string(o.DeliverySeconds()) +
         "\nReplyBytes=" + std::to_string(o.ReplyBytes()) + "\nBodyBytes=" + std::to_string(o.BodyBytes()) +
         "\nQueueExitSeconds=" + std::to_string(o.QueueExitSeconds()) + "\nGuardian=" + (o.Guardian() ? "true" : "false") +
         "\nGuardianSeconds=" + std::to_string(o.GuardianSeconds()) + "\nHelperFolder=" + o.HelperFolder() +
         "\nMinidumpKind=" + ValueText(o.MinidumpKind()) + "\nMinidumpFullBytes=" + std::to_string(o.MinidumpFullBytes()) +
         "\n";
}

void ReadLimitsText(TVaviroModuleOptions& o, const std::string& text) {
  // The header is prepended so the bare lines land in [Limits]; any other field name then fails
  // CheckAllUsed.
  std::istringstream in("[Limits]\n" + text);
  TIniReader reader(in);
  WalkLimits(reader, o);
  reader.CheckAllUsed();
}

void ReadOptionsIni(TVaviroModuleOptions& o, std::istream& in) {
  TIniReader reader(in);
  // BeginUpdate and EndUpdate bracket the whole walk, and EndUpdate also runs before a parse error
  // is rethrown, so the options never stay in update mode.
  o.BeginUpdate();
  // Empties the filter list first, so filters held before the read do not survive it.
  o.Filters().Clear();
  try {
    WalkOptions(reader, o);
    WalkLimits(reader, o);
    TFileVersionInfo version;
    // The version is read into a local and dropped so that its lines count as used and pass
    // CheckAllUsed.
    WalkVersion(reader, version);
  } catch (...) {
    o.EndUpdate();
    throw;
  }
  o.EndUpdate();
  // Runs after EndUpdate, so when it throws for an unknown field, the fields already read stay
  // applied.
  reader.CheckAllUsed();
}

// Does not call CheckAllUsed, so lines of other sections are ignored, though unknown section names
// and malformed lines still throw from the constructor.
TFileVersionInfo ReadVersionIni(std::istream& in) {
  TIniReader reader(in);
  TFileVersionInfo info;
  WalkVersion(reader, info);
  return info;
}

}  // namespace dz

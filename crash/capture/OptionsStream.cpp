/*
 * Serializes a module's options to and from a byte stream. A single template walk visits every
 * field in a fixed order and hands each one to either a writer or a reader, so both directions
 * share one layout. Scalars are written as little-endian integers of a chosen width. Strings are
 * written as a 4-byte length followed by their bytes, each XORed with a constant. The filters
 * list, the mail body, the texts and the language follow the scalars. InstallOptionsStream
 * registers the two entry points with the options class.
 */
#include "OptionsStream.h"

#include <atomic>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <type_traits>

namespace {
constexpr std::uint8_t StringKey = 0xA7;
// Shared across threads; it starts at CurrentOptionsStreamVersion and changes only through
// SetOptionsStreamVersion.
std::atomic<int> streamVersion{CurrentOptionsStreamVersion};

template <typename T>
std::uint64_t ToBits(const T& v) {
  // A signed integer goes through its unsigned type, so an int32 of -1 becomes 0xFFFFFFFF rather
  // than a sign-extended 64-bit value. The writer then keeps only the low bytes that its width
  // allows.
  if constexpr (std::is_same_v<T, bool>) return v ? 1 : 0;
  else if constexpr (std::is_enum_v<T>) return static_cast<std::uint64_t>(v);
  else if constexpr (std::is_integral_v<T>) return static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(v));
  else return static_cast<std::uint64_t>(v.Raw());  // an option set
}

template <typename T>
T FromBits(std::uint64_t bits) {
  // The conversion back truncates to T; an option set is rebuilt from its Storage type.
  if constexpr (std::is_same_v<T, bool>) return bits != 0;
  else if constexpr (std::is_enum_v<T>) return static_cast<T>(bits);
  else if constexpr (std::is_integral_v<T>) return static_cast<T>(bits);
  else return T(static_cast<typename T::Storage>(bits));
}

// A string loses a single trailing CR LF before it is written.
std::string Stored(const std::string& s) {
  // find returns the first CR LF, so only a string whose first CR LF is at its end loses it. For
  // example, "ab\r\n" becomes "ab", but "a\r\nb\r\n" stays whole because the first match is at
  // index 1, not 4.
  if (s.size() > 1 && s.find("\r\n") == s.size() - 2) return s.substr(0, s.size() - 2);
  return s;
}

class TWriter {
 public:
  explicit TWriter(std::ostream& out) : out_(out) {}
  static constexpr bool Reading = false;
  void Scalar(std::uint64_t& v, int width) {
    // Low byte first, and any bytes beyond width are dropped: 0x1234 written with width 1 gives
    // only 0x34.
    for (int i = 0; i < width; ++i) out_.put(static_cast<char>(v >> (8 * i)));
  }
  void String(std::string& s) {
    const std::string stored = Stored(s);
    std::uint64_t n = stored.size();
    // The length is that of the trimmed text, so it matches the bytes that follow.
    Scalar(n, 4);
    for (char c : stored) out_.put(static_cast<char>(static_cast<std::uint8_t>(c) ^ StringKey));
  }

 private:
  std::ostream& out_;
};

class TReader {
 public:
  explicit TReader(std::istream& in) : in_(in) {}
  static constexpr bool Reading = true;
  void Scalar(std::uint64_t& v, int width) {
    v = 0;
    for (int i = 0; i < width; ++i) v |= std::uint64_t(Byte()) << (8 * i);
  }
  void String(std::string& s) {
    std::uint64_t n = 0;
    Scalar(n, 4);
    // A declared length above 2^26 is rejected before resize, so a damaged length cannot force a
    // huge allocation.
    if (n > (1u << 26)) throw std::runtime_error("Stream read error");
    s.resize(n);
    for (char& c : s) c = static_cast<char>(Byte() ^ StringKey);
  }
  std::uint8_t Byte() {
    const int c = in_.get();
    // Any early end throws, so a truncated stream stops the read partway and leaves the fields
    // already read set.
    if (c == EOF) throw std::runtime_error("Stream read error");
    return static_cast<std::uint8_t>(c);
  }

 private:
  std::istream& in_;
};

// The fields in stream order; the same walk writes and reads.
template <typename S>
void Walk(S& s, TVaviroModuleOptions& o) {
// On writing, the getter's value is emitted. On reading, that value is replaced by the decoded
// bits, converted to the getter's own type.
#define DZ_SCALAR(name, width)                                        \
  {                                                                   \
    std::uint64_t bits = ToBits(o.name());                            \
    s.Scalar(bits, width);                                            \
    if (S::Reading) o.Set##name(FromBits<std::decay_t<decltype(o.name())>>(bits)); \
  }
#define DZ_STRING(name)                        \
  {                                            \
    std::string text = o.name();               \
    s.String(text);                            \
    if (S::Reading) o.Set##name(text);         \
  }
  // This order and these widths are the format: moving a field or changing a width shifts every
  // later byte.
  DZ_SCALAR(LogEnabled, 1) DZ_SCALAR(FiltersEnabled, 1) DZ_SCALAR(LogFileOptions, 1) DZ_SCALAR(AppendReportToBody, 1)
  DZ_SCALAR(WriteLogFile, 1) DZ_SCALAR(FirstDetailsPage, 1) DZ_SCALAR(FreezeWatch, 1)
  DZ_SCALAR(FreezeSeconds, 4)
  DZ_STRING(MailSender) DZ_STRING(MailServer) DZ_SCALAR(MailServerPort, 2) DZ_STRING(MailServerUser)
  DZ_STRING(MailServerPassword)
  DZ_SCALAR(ExitButtonAction, 1) DZ_SCALAR(LogMaxEntries, 4) DZ_SCALAR(ErrorsBeforeExitButton, 4)
  DZ_STRING(MailRecipients) DZ_STRING(MailSubject) DZ_SCALAR(MailDelivery, 1) DZ_SCALAR(ReportFields, 6)
  DZ_STRING(LogFilePath)
  DZ_SCALAR(WebDelivery, 1) DZ_STRING(WebAddress) DZ_STRING(WebUser) DZ_STRING(WebUserPassword)
  DZ_SCALAR(WebPortNumber, 4) DZ_STRING(ExtraAttachments)
  DZ_SCALAR(DeliveryOptions, 2) DZ_SCALAR(DialogOptions, 2) DZ_SCALAR(DialogAutoCloseSeconds, 4)
  DZ_STRING(SupportPageAddress) DZ_STRING(WebPageTemplate)
  DZ_SCALAR(StackOptions, 1) DZ_SCALAR(HandlingOptions, 2) DZ_SCALAR(LeakOptions, 1) DZ_SCALAR(CrashBurstAction, 1)
  DZ_SCALAR(CrashBurstCount, 4) DZ_SCALAR(CrashBurstMinutes, 4) DZ_SCALAR(BuildFlags, 1) DZ_SCALAR(DialogKind, 1)
  DZ_STRING(ProxyServer) DZ_STRING(ProxyServerUser) DZ_STRING(ProxyServerPassword) DZ_SCALAR(ProxyServerPort, 2)
  DZ_STRING(BugTrackerUser) DZ_STRING(BugTrackerPassword) DZ_STRING(BugTrackerAssignee) DZ_STRING(BugTrackerProject)
  DZ_STRING(BugTrackerCategory) DZ_STRING(BugTrackerAccountId) DZ_STRING(ArchivePassword)
#undef DZ_SCALAR
#undef DZ_STRING

  std::uint64_t count = o.Filters().Count();
  // When writing, this is the list's size; when reading, the value is overwritten by the stream's
  // count.
  s.Scalar(count, 4);
  // Caps the number of filters a damaged stream can make the reader build.
  if (S::Reading && count > 100000) throw std::runtime_error("Stream read error");
  for (std::uint64_t i = 0; i < count; ++i) {
    // When reading, each filter starts from its defaults and is filled from the stream before Add
    // appends it.
    TVaviroExceptionFilter f = S::Reading ? TVaviroExceptionFilter{} : o.Filters()[i];
    std::uint64_t active = f.FilterActive, scope = ToBits(f.FilterScope), dialog = ToBits(f.FilterDialog),
                  handler = ToBits(f.FilterHandler), action = ToBits(f.FilterAction);
    s.Scalar(active, 1);
    s.String(f.FilterClassName);
    s.String(f.FilterMessage);
    s.Scalar(scope, 1);
    s.Scalar(dialog, 1);
    s.Scalar(handler, 1);
    s.Scalar(action, 1);
    if (S::Reading) {
      f.FilterActive = active != 0;
      f.FilterScope = FromBits<TFilterScope>(scope);
      f.FilterDialog = FromBits<TFilterDialog>(dialog);
      f.FilterHandler = FromBits<TFilterHandler>(handler);
      f.FilterAction = FromBits<TExitAction>(action);
      o.Filters().Add(f);
    }
  }
  std::string body = o.MailBody();
  s.String(body);
  if (S::Reading) o.SetMailBody(body);
  // Texts go in index order from 0 to TextCount - 1, and the writer takes them through RawText.
  for (int i = 0; i < TextCount; ++i) {
    std::string text = o.RawText(i);
    s.String(text);
    if (S::Reading) o.SetText(i, text);
  }
  std::string language = o.TextsLanguage();
  s.String(language);
  if (S::Reading) o.SetTextsLanguage(language);
}
}  // namespace

void SetOptionsStreamVersion(int version) { streamVersion = version; }
int OptionsStreamVersion() { return streamVersion; }

void WriteOptionsStream(const TVaviroModuleOptions& o, std::ostream& out) {
  TWriter writer(out);
  // The walk only reads a source being written.
  Walk(writer, const_cast<TVaviroModuleOptions&>(o));
}

void ReadOptionsStream(TVaviroModuleOptions& o, std::istream& in) {
  TReader reader(in);
  Walk(reader, o);
}

// Must run before the options class streams anything, so that it uses this format.
void InstallOptionsStream() { TVaviroModuleOptions::SetStreamFormat(WriteOptionsStream, ReadOptionsStream); }

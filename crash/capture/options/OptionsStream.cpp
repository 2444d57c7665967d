/*
 * Turns an options object into the binary stream and back. TWriter and TReader are the two
 * visitors that WalkOptions drives: each scalar goes out as its low `width` bytes, little-endian,
 * and each string as a 4-byte length followed by its bytes XORed with OptionsStreamKey. Reading
 * takes its path from the process-wide stream version, which must be set before ReadOptionsStream
 * is called. Below 6000, ReadOldStream decodes the older fixed layouts field by field and maps
 * values that changed meaning; from 6000 on, the same walk that wrote the stream reads it back. An
 * early end of input throws std::runtime_error.
 */
#include "capture/options/OptionsStream.h"

#include <atomic>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <type_traits>

#include "capture/options/OptionsWalk.h"

namespace dz {

namespace {

// ReadOptionsStream reads this on each call; being atomic, it can be set and read from different
// threads without a data race.
std::atomic<int> streamVersion{CurrentOptionsStreamVersion};

// A string loses a single trailing CR LF before it is written.
std::string Stored(const std::string& s) {
  // Strips only when the first CR LF found is the last two characters, so "ab\r\n" is stored as
  // "ab" while "a\r\nb" is kept whole; reading never puts the pair back.
  if (s.size() > 1 && s.find("\r\n") == s.size() - 2) return s.substr(0, s.size() - 2);
  return s;
}

class TWriter {
 public:
  explicit TWriter(std::ostream& out) : out_(out) {}
  static constexpr bool Reading = false;
  void Section(const std::string&) {}
  template <typename T>
  void Scalar(const char*, T& value, int width) {
    // Bits above the width are dropped: an int32 of -1 with width 4 writes FF FF FF FF.
    std::uint64_t bits = ToBits(value);
    Scalar(bits, width);
  }
  void String(const char*, std::string& s) { String(s); }
  void Count(const char*, std::uint64_t& n) { Scalar(n, 4); }
  void Scalar(std::uint64_t& v, int width) {
    // Low byte first; with width 1 only v & 0xFF is written.
    for (int i = 0; i < width; ++i) out_.put(static_cast<char>(v >> (8 * i)));
  }
  void String(std::string& s) {
    const std::string stored = Stored(s);
    std::uint64_t n = stored.size();
    Scalar(n, 4);
    // The length counts the bytes after any CR LF has been stripped.
    for (char c : stored) out_.put(static_cast<char>(static_cast<std::uint8_t>(c) ^ OptionsStreamKey));
  }

 private:
  std::ostream& out_;
};

class TReader {
 public:
  explicit TReader(std::istream& in) : in_(in) {}
  static constexpr bool Reading = true;
  void Section(const std::string&) {}
  template <typename T>
  void Scalar(const char*, T& value, int width) {
    std::uint64_t bits = 0;
    Scalar(bits, width);
    value = FromBits<T>(bits);
  }
  void String(const char*, std::string& s) { String(s); }
  void Count(const char*, std::uint64_t& n) {
    Scalar(n, 4);
    // In the walk, Count is used only for the filter count, so more than 100000 filters throws
    // before any filter is read.
    if (n > 100000) throw std::runtime_error("Stream read error");
  }
  void Scalar(std::uint64_t& v, int width) {
    v = 0;
    // v is zeroed first, so a narrower width leaves the high bytes clear; there is no sign
    // extension, and a 4-byte -1 stays 0xFFFFFFFF until FromBits narrows it.
    for (int i = 0; i < width; ++i) v |= std::uint64_t(Byte()) << (8 * i);
  }
  void String(std::string& s) {
    std::uint64_t n = 0;
    Scalar(n, 4);
    // A length above 2^26 (64 MiB) throws before resize allocates for it.
    if (n > (1u << 26)) throw std::runtime_error("Stream read error");
    s.resize(n);
    // XOR with the same key byte undoes the masking applied on writing.
    for (char& c : s) c = static_cast<char>(Byte() ^ OptionsStreamKey);
  }
  std::uint8_t Byte() {
    const int c = in_.get();
    // Every read goes through here, so an early end of input throws from whichever field is being
    // read.
    if (c == EOF) throw std::runtime_error("Stream read error");
    return static_cast<std::uint8_t>(c);
  }

 private:
  std::istream& in_;
};

// ---- Streams older than version 6000 -------------------------------------------

bool In(int i, std::initializer_list<std::pair<int, int>> ranges) {
  // Ranges are inclusive: In(5, {{4, 5}}) is true.
  for (const auto& [first, last] : ranges)
    if (i >= first && i <= last) return true;
  return false;
}

// Whether text i was stored by a stream of version v.
bool TextStored(int i, int v) {
  // Each rule names texts that a range of versions did not write; a text not stored keeps the
  // value o already holds. Example: TextStored(20, 410) is false, while version 420 gets past the
  // first rule.
  if (i == 20 && v < 420) return false;
  if (i == 19 && v <= 420) return false;
  if (v < 450 && (In(i, {{9, 10}, {15, 16}, {22, 24}, {41, 41}, {47, 48}, {68, 68}, {81, 81}}) || i >= 110)) return false;
  if (v < 500 && In(i, {{25, 25}, {42, 42}, {72, 77}, {84, 91}, {98, 104}, {131, 131}, {144, 145}})) return false;
  if (v < 6000) {
    if (i == 41 || ((i == 17 || i == 18) && v >= 500)) return false;
    if (In(i, {{2, 2}, {11, 14}, {21, 21}, {26, 36}, {43, 43}, {51, 60}, {83, 83}, {105, 109}, {113, 113},
               {117, 122}, {133, 140}, {146, 157}}))
      return false;
  }
  return true;
}

// The 48 report-field bits from fewer stored ones: the listed positions are set, the
// stored bits fill the others in order, and any pushed past bit 47 are lost.
TReportFields WidenReportFields(std::uint64_t stored, int storedBits, std::initializer_list<std::pair<int, int>> added) {
  // With 32 stored bits and the list used below version 500, 24 positions are added and 24 remain.
  // Stored bits 0 to 23 fill positions 0-3, 6-8, 10-11, 16-21, 26-29 and 36-40, so stored bit 4
  // lands on bit 6; stored bits 24 to 31 are dropped.
  std::uint64_t result = 0;
  int next = 0;
  for (int bit = 0; bit < 48; ++bit) {
    if (In(bit, added))
      result |= std::uint64_t(1) << bit;
    else if (next < storedBits)
      result |= (stored >> next++ & 1) << bit;
  }
  return TReportFields(result);
}

template <typename T>
T Read(TReader& r, int width) {
  std::uint64_t bits = 0;
  r.Scalar(bits, width);
  return FromBits<T>(bits);
}

std::string ReadString(TReader& r) {
  std::string s;
  r.String(s);
  return s;
}

// The reads follow the layout of version v, and each condition skips a field that version did not
// write; moving any line misaligns every later field.
void ReadOldStream(TReader& r, TVaviroModuleOptions& o, int v) {
  o.SetLogEnabled(Read<bool>(r, 1));
  o.SetFiltersEnabled(Read<bool>(r, 1));
  o.SetLogFileOptions(Read<TLogFileOptions>(r, 1));
  if (v < 500) {
    std::uint8_t b = r.Byte();
    // Before 450 the byte had the opposite sense: a non-zero stored byte means no dialog.
    if (v < 450) b = b ? 0 : 1;
    if (b == 0) o.SetDialogKind(TDialogKind::None);
  }
  o.SetAppendReportToBody(Read<bool>(r, 1));
  if (v >= 450 && v < 500) {
    TDeliveryOptions d = o.DeliveryOptions();
    for (TDeliveryOption m : {TDeliveryOption::SendWholeLog, TDeliveryOption::AttachScreenshot,
                              TDeliveryOption::ShowProgressDialog})
      d.Set(static_cast<unsigned>(m), r.Byte() != 0);
    o.SetDeliveryOptions(d);
  }
  if (v > 400) {
    o.SetWriteLogFile(Read<bool>(r, 1));
    std::uint8_t page = r.Byte();
    // A stored page of 3 is read as page 5; other values pass through unchanged.
    if (page == 3) page = 5;
    o.SetFirstDetailsPage(static_cast<TDetailsPage>(page));
  }
  if (v > 402 && v < 500) {
    TDialogOptions d = o.DialogOptions();
    o.SetDialogOptions(d.Set(static_cast<unsigned>(TDialogOption::OwnColours), r.Byte() != 0));
  }
  // This string belongs to text 156, which TextStored excludes for every version below 6000; it is
  // applied after the text loop, and only when not empty.
  std::string text156;
  if (v >= 420) {
    o.SetFreezeWatch(Read<bool>(r, 1));
    const std::int32_t seconds = Read<std::int32_t>(r, 4);
    // Below 422 the stored value is 1000 times the seconds, so 5000 gives 5.
    o.SetFreezeSeconds(v < 422 ? seconds / 1000 : seconds);
    text156 = ReadString(r);
  }
  if (v >= 450) o.SetMailSender(ReadString(r));
  if (v >= 420) o.SetMailServer(ReadString(r));
  if (v >= 450) o.SetMailServerPort(Read<std::uint16_t>(r, 2));
  if (v > 420) {
    o.SetMailServerUser(ReadString(r));
    o.SetMailServerPassword(ReadString(r));
    o.SetExitButtonAction(Read<TExitAction>(r, 1));
  }
  // This byte is read in every old version; a zero overrides any action read above with None.
  if (r.Byte() == 0) o.SetExitButtonAction(TExitAction::None);
  o.SetLogMaxEntries(Read<std::int32_t>(r, 4));
  o.SetErrorsBeforeExitButton(Read<std::int32_t>(r, 4));
  o.SetMailRecipients(ReadString(r));
  o.SetMailSubject(ReadString(r));
  TMailDelivery mail = Read<TMailDelivery>(r, 1);
  // Depends on MailServer having been read above, which happens only from 420: an empty server
  // picks MailClient and any other server picks SmtpClient.
  if (v < 450 && mail != TMailDelivery::None)
    mail = o.MailServer().empty() ? TMailDelivery::MailClient : TMailDelivery::SmtpClient;
  o.SetMailDelivery(mail);
  // Below 500, four bytes give 32 bits with 24 positions added. From 500, five bytes give 40 bits
  // with 15 positions added, so stored bits 33 to 39 are dropped.
  if (v < 500)
    o.SetReportFields(WidenReportFields(Read<std::uint64_t>(r, 4), 32,
                                        {{4, 5}, {9, 9}, {12, 15}, {22, 25}, {30, 35}, {41, 47}}));
  else
    o.SetReportFields(WidenReportFields(Read<std::uint64_t>(r, 5), 40,
                                        {{5, 5}, {9, 9}, {12, 15}, {22, 25}, {33, 35}, {40, 40}, {47, 47}}));
  // A byte these versions wrote here is read and not used.
  if (v < 450) r.Byte();
  o.SetLogFilePath(ReadString(r));
  if (v >= 500) {
    o.SetWebDelivery(Read<TWebDelivery>(r, 1));
    o.SetWebAddress(ReadString(r));
    o.SetWebUser(ReadString(r));
    o.SetWebUserPassword(ReadString(r));
    o.SetWebPortNumber(Read<std::uint32_t>(r, 4));
    o.SetExtraAttachments(ReadString(r));
    TDeliveryOptions d = Read<TDeliveryOptions>(r, 2);
    // This option is cleared for every stream from 500 up to 6000.
    o.SetDeliveryOptions(d.Exclude(TDeliveryOption::ComputerNameInAttachmentNames));
    o.SetDialogOptions(Read<TDialogOptions>(r, 1));
    o.SetDialogAutoCloseSeconds(Read<std::int32_t>(r, 4));
    o.SetSupportPageAddress(ReadString(r));
    o.SetWebPageTemplate(ReadString(r));
    TStackOptions stack = Read<TStackOptions>(r, 1);
    // OldStreamMark is added to whatever stack options were stored.
    o.SetStackOptions(stack.Include(TStackOption::OldStreamMark));
    o.SetHandlingOptions(Read<THandlingOptions>(r, 1));
    o.SetCrashBurstAction(Read<TExitAction>(r, 1));
    o.SetCrashBurstCount(Read<std::int32_t>(r, 4));
    o.SetCrashBurstMinutes(Read<std::int32_t>(r, 4));
  }
  const std::uint32_t filters = Read<std::uint32_t>(r, 4);
  if (filters > 100000) throw std::runtime_error("Stream read error");
  for (std::uint32_t i = 0; i < filters; ++i) {
    TVaviroExceptionFilter f;
    f.FilterClassName = ReadString(r);
    f.FilterMessage = ReadString(r);
    // Old streams held only the class name and message, so the other fields get fixed values, with
    // a message box only where a message was stored.
    f.FilterActive = true;
    f.FilterScope = TFilterScope::Unhandled;
    f.FilterDialog = f.FilterMessage.empty() ? TFilterDialog::None : TFilterDialog::MessageBox;
    f.FilterHandler = TFilterHandler::Ignore;
    f.FilterAction = TExitAction::None;
    // Appended to any filters o already holds; nothing here clears them.
    o.Filters().Add(f);
  }
  o.SetMailBody(ReadString(r));
  for (int i = 0; i < TextCount; ++i) {
    if (i == 68) ReadString(r);  // a text of its own that later versions dropped
    if (TextStored(i, v)) o.SetText(i, ReadString(r));
  }
  if (!text156.empty()) o.SetText(156, text156);
}
}  // namespace

// Affects only the next ReadOptionsStream; writing always uses the current layout.
void SetOptionsStreamVersion(int version) { streamVersion = version; }
int OptionsStreamVersion() { return streamVersion; }

void WriteOptionsStream(const TVaviroModuleOptions& o, std::ostream& out) {
  TWriter writer(out);
  // The walk only reads a source being written.
  WalkOptions(writer, const_cast<TVaviroModuleOptions&>(o));
}

void ReadOptionsStream(TVaviroModuleOptions& o, std::istream& in) {
  TReader reader(in);
  const int version = OptionsStreamVersion();
  // Every version from 6000 on takes the walk, so the walk's field list must match the current
  // layout.
  if (version < 6000)
    ReadOldStream(reader, o, version);
  else
    WalkOptions(reader, o);
}

// Registers writer and reader together, so saving and loading use one format.
void InstallOptionsStream() { TVaviroModuleOptions::SetStreamFormat(WriteOptionsStream, ReadOptionsStream); }

}  // namespace dz

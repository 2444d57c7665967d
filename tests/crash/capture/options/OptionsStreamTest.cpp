// The options stream: a round trip of every kind of field, its byte layout, masked
// strings, and refusal of a truncated stream.
#include <gtest/gtest.h>

#include <sstream>

#include "capture/options/OptionsIni.h"
#include "capture/options/OptionsStream.h"

using namespace dz;

namespace {
// Options gives the options class a default constructor by passing an empty string to the base
// constructor.
struct Options : TVaviroModuleOptions {
  Options() : TVaviroModuleOptions("") {}
};

// Tests compare these byte strings to check that two option sets agree on every field at once.
std::string Bytes(const TVaviroModuleOptions& o) {
  std::ostringstream out;
  WriteOptionsStream(o, out);
  return out.str();
}

// The values are chosen to expose width, sign and byte order: distinct bytes in 0x01020304, a
// negative count, all 32 bits set, a 48-bit pattern, texts ending in CR LF, a non-ASCII language
// name and an empty second filter.
void Change(TVaviroModuleOptions& o) {
  o.SetLogEnabled(true);
  o.SetFreezeSeconds(0x01020304);
  o.SetMailServer("smtp.farmacia.pt");
  o.SetMailServerPort(587);
  o.SetMailServerPassword("segredo");
  o.SetExitButtonAction(TExitAction::Terminate);
  o.SetLogMaxEntries(-7);
  o.SetMailDelivery(TMailDelivery::SmtpClient);
  o.SetReportFields(TReportFields(0xA5A5A5A5A5A5));
  o.SetWebPortNumber(0xFFFFFFFF);
  o.SetDeliveryOptions(TDeliveryOptions(0x3FF));
  o.SetDialogKind(TDialogKind::Detailed);
  o.SetArchivePassword("zip");
  o.SetMailBody("corpo\r\nsegunda linha");
  o.SetText(5, "abc\r\n");
  o.SetText(6, "a\r\nb\r\n");
  o.SetTextsLanguage("Português");
  o.Filters().Add({false, "EDivByZero", "Divisão", TFilterScope::Handled, TFilterDialog::Detailed,
                   TFilterHandler::RunTime, TExitAction::Restart});
  o.Filters().Add({});
}

TEST(OptionsStream, EveryKindOfFieldRoundTrips) {
  Options source;
  Change(source);
  std::istringstream in(Bytes(source));
  Options copy;
  // Reading follows a version held as global state, so it is set to the current one before reading
  // what the current writer produced.
  SetOptionsStreamVersion(CurrentOptionsStreamVersion);
  ReadOptionsStream(copy, in);
  EXPECT_EQ(Bytes(copy), Bytes(source));
  EXPECT_EQ(in.peek(), EOF) << "the whole stream is read";
  EXPECT_EQ(copy.FreezeSeconds(), 0x01020304);
  EXPECT_EQ(copy.MailServerPassword(), "segredo");
  EXPECT_EQ(copy.LogMaxEntries(), -7);
  EXPECT_EQ(copy.ReportFields(), TReportFields(0xA5A5A5A5A5A5));
  EXPECT_EQ(copy.WebPortNumber(), 0xFFFFFFFFu);
  EXPECT_EQ(copy.DialogKind(), TDialogKind::Detailed);
  EXPECT_EQ(copy.TextsLanguage(), "Português");
  ASSERT_EQ(copy.Filters().Count(), 2u);
  EXPECT_EQ(copy.Filters()[0], source.Filters()[0]);
  EXPECT_EQ(copy.RawText(5), "abc") << "a single trailing CR LF is not stored";
  EXPECT_EQ(copy.RawText(6), "a\r\nb\r\n");
  EXPECT_EQ(copy.MailBody(), "corpo\r\nsegunda linha");
}

TEST(OptionsStream, LittleEndianScalarsAndMaskedStrings) {
  Options o;
  Change(o);
  const std::string bytes = Bytes(o);
  // Byte 0 holds LogEnabled and offset 7 FreezeSeconds, little-endian, so 0x01020304 is stored as
  // 04 03 02 01; offset 11 begins MailSender with a 4-byte length, which this check takes to be
  // below 256.
  EXPECT_EQ(bytes[0], 1) << "LogEnabled";
  EXPECT_EQ(bytes.substr(7, 4), std::string("\x04\x03\x02\x01", 4)) << "FreezeSeconds";
  const std::string sender = o.MailSender();
  EXPECT_EQ(bytes.substr(11, 4), std::string(1, static_cast<char>(sender.size())) + std::string(3, '\0'));
  // Strings are stored with each byte XORed with OptionsStreamKey, as OldStream::S writes them, so
  // neither the password nor the sender appears as plain text.
  EXPECT_EQ(bytes.find("segredo"), std::string::npos) << "strings are not stored in the clear";
  EXPECT_EQ(bytes.find(sender), std::string::npos);
}

TEST(OptionsStream, ATruncatedStreamIsAReadError) {
  Options o;
  const std::string bytes = Bytes(o);
  // Empty, five bytes, half and all but one byte: each cut must throw instead of leaving a partly
  // read copy.
  for (std::size_t cut : {std::size_t(0), std::size_t(5), bytes.size() / 2, bytes.size() - 1}) {
    std::istringstream in(bytes.substr(0, cut));
    Options copy;
    EXPECT_THROW(ReadOptionsStream(copy, in), std::runtime_error) << cut;
  }
  // After InstallOptionsStream, SaveToFile and LoadFromFile must carry CrashBurstCount through the
  // file.
  InstallOptionsStream();
  const std::string file = testing::TempDir() + "options-stream.bin";
  o.SetCrashBurstCount(77);
  o.SaveToFile(file);
  Options loaded;
  loaded.LoadFromFile(file);
  EXPECT_EQ(loaded.CrashBurstCount(), 77);
}
}  // namespace

namespace {
// A stream as an older producer wrote it.
struct OldStream {
  std::string bytes;
  // U appends the low width bytes of v, least significant first.
  OldStream& U(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) bytes += static_cast<char>(v >> (8 * i));
    return *this;
  }
  // S writes a 4-byte length and then the masked bytes, the string encoding the reader expects
  // from every version.
  OldStream& S(const std::string& s) {
    U(s.size(), 4);
    for (char c : s) bytes += static_cast<char>(static_cast<std::uint8_t>(c) ^ OptionsStreamKey);
    return *this;
  }
};

// Listed is true when i lies in any of the inclusive ranges.
bool Listed(int i, std::initializer_list<std::pair<int, int>> ranges) {
  for (const auto& [a, b] : ranges)
    if (i >= a && i <= b) return true;
  return false;
}

TEST(OptionsStream, AVersion500StreamLoadsWithItsDifferences) {
  OldStream s;
  s.U(1, 1).U(0, 1).U(0x11, 1);         // LogEnabled, FiltersEnabled, LogFileOptions
  s.U(1, 1).U(0, 1).U(3, 1);             // AppendReportToBody, WriteLogFile, FirstDetailsPage 3
  // Version 500 stores this text right after FreezeSeconds; the reader must put it into text 156.
  s.U(1, 1).U(30, 4).S("Frozen!");       // FreezeWatch, FreezeSeconds, the later text 156
  s.S("a@b").S("mx").U(2525, 2).S("u").S("p").U(2, 1).U(0, 1);  // mail server; exit action, then "none"
  s.U(9, 4).U(4, 4).S("r").S("s").U(2, 1).U(0, 5).S("lp");
  s.U(1, 1).S("w").S("wu").S("wp").U(8080, 4).S("x");
  s.U(0x0210, 2).U(0x05, 1).U(12, 4).S("sp").S("t");
  s.U(0x01, 1).U(0x03, 1).U(0, 1).U(5, 4).U(2, 4);
  s.U(1, 4).S("EFoo").S("");
  s.S("mb");
  // Texts of version 500: all but these.
  const auto absent = [](int i) {
    // These are the texts the version 500 writer lacked; they are not written, so the reader must
    // leave them at their values, as text 2 shows.
    return Listed(i, {{2, 2}, {11, 14}, {17, 18}, {21, 21}, {26, 36}, {41, 41}, {43, 43}, {51, 60}, {83, 83},
                      {105, 109}, {113, 113}, {117, 122}, {133, 140}, {146, 157}});
  };
  for (int i = 0; i < TextCount; ++i) {
    // An extra string comes before text 68; RawText(68) must still read "T68", so the reader
    // consumes and discards it.
    if (i == 68) s.S("dropped");
    if (!absent(i)) s.S("T" + std::to_string(i));
  }
  Options o;
  const std::string defaultText2 = o.RawText(2);
  std::istringstream in(s.bytes);
  // The version is restored right after reading so that later tests read the current layout.
  SetOptionsStreamVersion(500);
  ReadOptionsStream(o, in);
  SetOptionsStreamVersion(CurrentOptionsStreamVersion);
  EXPECT_EQ(in.peek(), EOF) << "the whole stream is read";
  EXPECT_EQ(o.DialogKind(), TDialogKind::Classic) << "absent: the default stays";
  EXPECT_EQ(o.FirstDetailsPage(), TDetailsPage::Cpu);
  EXPECT_EQ(o.FreezeSeconds(), 30);
  EXPECT_EQ(o.RawText(156), "Frozen!");
  EXPECT_EQ(o.MailServerPort(), 2525);
  EXPECT_EQ(o.ExitButtonAction(), TExitAction::None);
  EXPECT_EQ(o.MailDelivery(), TMailDelivery::SmtpClient);
  EXPECT_EQ(o.ReportFields().Raw(), (1ull << 5) | (1ull << 9) | (0xFull << 12) | (0xFull << 22) | (0x7ull << 33) |
                                        (1ull << 40) | (1ull << 47));
  EXPECT_EQ(o.DeliveryOptions().Raw(), 0x0010) << "the computer name in attachment names is cleared";
  EXPECT_EQ(o.StackOptions().Raw(), 0x11);
  // Read from the 4-byte 5 written last on the record's seventh line.
  EXPECT_EQ(o.CrashBurstCount(), 5);
  ASSERT_EQ(o.Filters().Count(), 1u);
  // The filter of this version holds only a name and an empty string after the count, so scope,
  // dialog and handler must come out as checked here.
  EXPECT_EQ(o.Filters()[0].FilterScope, TFilterScope::Unhandled);
  EXPECT_EQ(o.Filters()[0].FilterDialog, TFilterDialog::None);
  EXPECT_EQ(o.Filters()[0].FilterHandler, TFilterHandler::Ignore);
  EXPECT_EQ(o.MailBody(), "mb");
  EXPECT_EQ(o.RawText(0), "T0");
  EXPECT_EQ(o.RawText(68), "T68");
  EXPECT_EQ(o.RawText(145), "T145");
  EXPECT_EQ(o.RawText(2), defaultText2) << "texts the version did not have keep their values";
}

TEST(OptionsStream, AVersion410StreamLacksTheLaterFields) {
  OldStream s;
  s.U(0, 1).U(1, 1).U(0, 1).U(1, 1);  // ...the byte 1 is inverted for this version: no dialog
  s.U(0, 1).U(0, 1).U(4, 1).U(1, 1);  // AppendReportToBody, WriteLogFile, FirstDetailsPage, OwnColours
  s.U(1, 1);                          // the exit-action byte
  s.U(3, 4).U(2, 4).S("r").S("s").U(1, 1).U(0xFFFFFFFF, 4).U(0, 1).S("lp");
  s.U(0, 4).S("");
  for (int i = 0; i < TextCount; ++i) {
    if (i == 68) s.S("dropped");
    const bool stored = !(i == 20 || i == 19 || Listed(i, {{9, 10}, {15, 16}, {22, 24}, {41, 41}, {47, 48}, {68, 68},
                                                            {81, 81}, {110, 157}, {25, 25}, {42, 42}, {72, 77},
                                                            {84, 91}, {98, 109}, {2, 2}, {11, 14}, {21, 21},
                                                            {26, 36}, {43, 43}, {51, 60}, {83, 83}}));
    if (stored) s.S("T" + std::to_string(i));
  }
  Options o;
  std::istringstream in(s.bytes);
  // As above, the version is set around this one read only.
  SetOptionsStreamVersion(410);
  ReadOptionsStream(o, in);
  SetOptionsStreamVersion(CurrentOptionsStreamVersion);
  EXPECT_EQ(in.peek(), EOF);
  EXPECT_EQ(o.DialogKind(), TDialogKind::None);
  EXPECT_TRUE(o.DialogOptions().Contains(TDialogOption::OwnColours));
  EXPECT_EQ(o.FreezeSeconds(), 60) << "absent: the default stays";
  EXPECT_EQ(o.MailDelivery(), TMailDelivery::MailClient) << "no mail server: the mail client";
  // 24 set bits inserted; 24 of the 32 stored ones fill the rest.
  EXPECT_EQ(o.ReportFields().Raw(), TReportFields::Mask);
  EXPECT_EQ(o.RawText(1), "T1");
}
}  // namespace

namespace {
// The INI dump writes each field as Name=Value under [Options], sets as comma lists, CR LF escaped
// as \r\n, filters as [Filter1], [Filter2] and texts by index under [Texts].
TEST(OptionsIni, DumpAndReadBackGiveTheSameOptions) {
  Options source;
  Change(source);
  std::ostringstream ini;
  WriteOptionsIni(source, ini);
  const std::string text = ini.str();
  for (const char* line : {"[Options]\nLogEnabled=true\n", "\nMailServerPort=587\n", "\nMailDelivery=SmtpClient\n",
                           "\nLogFileOptions=ModulesAndProcessesSections,AssemblerAndCpuSections\n",
                           "\nMailBody=corpo\\r\\nsegunda linha\n", "\n[Filter1]\nFilterActive=false\n",
                           "\nFilterScope=Handled\n", "\n[Filter2]\n", "\n[Texts]\n0=", "\n6=a\\r\\nb\\r\\n\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // Every field under [Options] comes before the first filter section.
  EXPECT_LT(text.find("TextsLanguage="), text.find("[Filter1]")) << "every field of the record is under [Options]";
  Options copy;
  std::istringstream in(text);
  ReadOptionsIni(copy, in);
  // Equal stream bytes after the INI round trip show the INI carries every field the stream does.
  EXPECT_EQ(Bytes(copy), Bytes(source));
}

TEST(OptionsIni, AShortFileChangesOnlyWhatItNames) {
  Options o;
  std::istringstream in("; farmacia\n[Options]\nMailServer = smtp.farmacia.pt\nDialogKind=Detailed\n"
                        "DeliveryOptions=AttachScreenshot, SendWholeLog\n[Texts]\n3=Olá\\nmundo\n");
  ReadOptionsIni(o, in);
  // A comment line starting ";" is skipped, and a name with a space before "=" is accepted, but
  // the value keeps the space after "=".
  EXPECT_EQ(o.MailServer(), " smtp.farmacia.pt");
  EXPECT_EQ(o.DialogKind(), TDialogKind::Detailed);
  EXPECT_EQ(o.DeliveryOptions(), TDeliveryOptions({TDeliveryOption::AttachScreenshot, TDeliveryOption::SendWholeLog}));
  // The \n escape turns into a newline in the text.
  EXPECT_EQ(o.RawText(3), "Olá\nmundo");
  EXPECT_EQ(o.MailServerPort(), 25) << "unnamed fields keep their values";
}

TEST(OptionsIni, MistakesNameTheirLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"[Options]\nMailDelivery=Pigeon\n", "line 2: bad value for MailDelivery"},
      {"[Options]\n\nNoSuchField=1\n", "line 3: unknown field NoSuchField"},
      {"[Colours]\n", "line 1: unknown section"},
      {"MailServer=x\n", "line 1: expected Name=Value"},
      {"[Options]\nLogFileOptions=CountDuplicates,Nonsense\n", "line 2: bad value for LogFileOptions"},
      {"[Options]\nFreezeSeconds=12s\n", "line 2: bad value for FreezeSeconds"}};
  for (const auto& [text, message] : cases) {
    Options o;
    std::istringstream in(text);
    try {
      ReadOptionsIni(o, in);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::runtime_error& e) {
      // rfind(message, 0) == 0 checks only that the message begins the error text; more may
      // follow.
      EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
    }
  }
}
}  // namespace

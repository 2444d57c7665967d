// The options stream: a round trip of every kind of field, its byte layout, masked
// strings, and refusal of a truncated stream.
#include <gtest/gtest.h>

#include <sstream>

#include "OptionsStream.h"

namespace {
// Constructs the options with an empty string argument, so tests can default-construct them.
struct Options : TVaviroModuleOptions {
  Options() : TVaviroModuleOptions("") {}
};

// Comparing two of these byte strings checks every field at once. The layout tests index into the
// same bytes.
std::string Bytes(const TVaviroModuleOptions& o) {
  std::ostringstream out;
  WriteOptionsStream(o, out);
  return out.str();
}

// Each kind of field leaves its default: a bool, an int whose four bytes all differ, a negative
// number, the unsigned maximum, a wide bit set, enums, strings with CR LF and non-ASCII text, and
// two filters, the second one default.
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
  // The stream version is set apart from the stream and before the read, so the reader expects the
  // layout the writer used.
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
  EXPECT_EQ(bytes[0], 1) << "LogEnabled";
  // 0x01020304 is stored least significant byte first, as 04 03 02 01, at bytes 7 to 10.
  EXPECT_EQ(bytes.substr(7, 4), std::string("\x04\x03\x02\x01", 4)) << "FreezeSeconds";
  const std::string sender = o.MailSender();
  // MailSender keeps its default, and the check only holds while its length fits in one byte: that
  // byte followed by three zeros.
  EXPECT_EQ(bytes.substr(11, 4), std::string(1, static_cast<char>(sender.size())) + std::string(3, '\0'));
  EXPECT_EQ(bytes.find("segredo"), std::string::npos) << "strings are not stored in the clear";
  EXPECT_EQ(bytes.find(sender), std::string::npos);
}

TEST(OptionsStream, ATruncatedStreamIsAReadError) {
  Options o;
  const std::string bytes = Bytes(o);
  // An empty stream, a few bytes, half of it and everything but the last byte must each throw,
  // rather than leave a copy that was partly read.
  for (std::size_t cut : {std::size_t(0), std::size_t(5), bytes.size() / 2, bytes.size() - 1}) {
    std::istringstream in(bytes.substr(0, cut));
    Options copy;
    EXPECT_THROW(ReadOptionsStream(copy, in), std::runtime_error) << cut;
  }
  // The file round trip runs after InstallOptionsStream. CrashBurstCount changes only after the
  // cut checks, which therefore used the bytes of default options.
  InstallOptionsStream();
  const std::string file = testing::TempDir() + "options-stream.bin";
  o.SetCrashBurstCount(77);
  o.SaveToFile(file);
  Options loaded;
  loaded.LoadFromFile(file);
  EXPECT_EQ(loaded.CrashBurstCount(), 77);
}
}  // namespace

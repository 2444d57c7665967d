// The settings file "DidaziZez.ini".
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "dialogs/DialogSettings.h"

namespace {

// A missing or unreadable file reads as an empty string.
QString ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// ASSERT_TRUE in a void helper returns only from the helper, not from the calling test.
void WriteAll(const QString& path, const QByteArray& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

class DialogSettingsTest : public testing::Test {
 protected:
  QTemporaryDir dir_;
  // Each fixture gets a fresh temporary folder. The path is built from it before settings_ is
  // constructed, following the member declaration order dir_, path_, settings_.
  QString path_ = dir_.path() + QStringLiteral("/DidaziZez.ini");
  dz::TDialogSettings settings_{path_};
};

TEST_F(DialogSettingsTest, MissingFileOrKeyReadsTheDefault) {
  EXPECT_EQ(settings_.Email(), "");
  EXPECT_EQ(settings_.ReadInt("Coordinates", "Width", 745), 745);
  WriteAll(path_, "[Coordinates]\r\nHeight=468\r\n");
  EXPECT_EQ(settings_.ReadInt("Coordinates", "Width", 745), 745);
  EXPECT_EQ(settings_.ReadString("User", "Email", "none"), "none");
}

TEST_F(DialogSettingsTest, ReadsDecimalIntegersAndFallsBackOnOthers) {
  // Section and key names match without regard to case, and the spaces around '=' don't stop "800"
  // being read. "12px" and "0x20" aren't plain decimals, so their defaults 7 and 468 come back.
  WriteAll(path_, "[coordinates]\r\nwidth = 800\r\nLeft=-5000\r\nTop=12px\r\nHeight=0x20\r\n");
  EXPECT_EQ(settings_.ReadInt("Coordinates", "Width", 745), 800) << "names match without case";
  EXPECT_EQ(settings_.ReadInt("Coordinates", "Left", 0), -5000);
  EXPECT_EQ(settings_.ReadInt("Coordinates", "Top", 7), 7);
  EXPECT_EQ(settings_.ReadInt("Coordinates", "Height", 468), 468);
}

TEST_F(DialogSettingsTest, WritingTheEmailKeepsEverythingElse) {
  // The expected text puts the new key at the end of its own section, before the blank line ahead
  // of [Columns]. The comment line, the other sections and the CRLF line ends stay byte for byte.
  WriteAll(path_, "; the dialogs' settings\r\n[Coordinates]\r\nWidth=745\r\n\r\n[User]\r\nName=Ana\r\n\r\n[Columns]\r\nA=10\r\n");
  ASSERT_TRUE(settings_.SetEmail("ana@example.com"));
  EXPECT_EQ(ReadAll(path_),
            "; the dialogs' settings\r\n[Coordinates]\r\nWidth=745\r\n\r\n[User]\r\nName=Ana\r\nEmail=ana@example.com\r\n"
            "\r\n[Columns]\r\nA=10\r\n");
  ASSERT_TRUE(settings_.SetEmail("bia@example.com"));
  EXPECT_EQ(settings_.Email(), "bia@example.com");
  EXPECT_EQ(ReadAll(path_).count("Email="), 1) << "the key is replaced, not added again";
  EXPECT_EQ(settings_.ReadInt("Columns", "A", 0), 10);
}

TEST_F(DialogSettingsTest, WritingCreatesTheFileAndTheSection) {
  // No file exists yet, so it is created. A section that is missing is appended after a blank
  // line, as the expected text shows.
  ASSERT_TRUE(settings_.SetEmail("ana@example.com"));
  EXPECT_EQ(ReadAll(path_), "[User]\r\nEmail=ana@example.com\r\n");
  ASSERT_TRUE(settings_.WriteInt("Coordinates", "Width", 900));
  EXPECT_EQ(ReadAll(path_), "[User]\r\nEmail=ana@example.com\r\n\r\n[Coordinates]\r\nWidth=900\r\n");
  EXPECT_EQ(settings_.Email(), "ana@example.com");
}

TEST_F(DialogSettingsTest, AFileThatCannotBeWrittenReportsIt) {
  // The folders on this path don't exist, and SetEmail returns false rather than creating them.
  dz::TDialogSettings nowhere(dir_.path() + QStringLiteral("/missing/folder/DidaziZez.ini"));
  EXPECT_FALSE(nowhere.SetEmail("ana@example.com"));
}

TEST(ResolveSettingsPath, PlacesBareNamesInThePerUserFolder) {
  QTemporaryDir home;
  const QByteArray previous = qgetenv("XDG_DATA_HOME");
  // XDG_DATA_HOME is pointed at a temporary folder so the per-user location is predictable, then
  // restored or unset afterwards. An absolute path stays as is; a bare name, or the empty string,
  // goes under "DidaziZez" in that folder.
  qputenv("XDG_DATA_HOME", home.path().toUtf8());
  EXPECT_EQ(dz::ResolveSettingsPath("/etc/app/DidaziZez.ini"), "/etc/app/DidaziZez.ini");
  EXPECT_EQ(dz::ResolveSettingsPath("Other.ini"), home.path() + "/DidaziZez/Other.ini");
  EXPECT_EQ(dz::ResolveSettingsPath(""), home.path() + "/DidaziZez/DidaziZez.ini");
  EXPECT_TRUE(QFileInfo(home.path() + "/DidaziZez").isDir()) << "the folder is created";
  if (previous.isNull()) qunsetenv("XDG_DATA_HOME");
  else qputenv("XDG_DATA_HOME", previous);
}

}  // namespace

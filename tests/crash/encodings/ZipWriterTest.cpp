// Archives written by TZipWriter, opened by the system's unzip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "encodings/ZipCrypto.h"
#include "encodings/ZipWriter.h"

using namespace dz;

namespace {
// Each test process gets one folder, made on the first call, so runs at the same time do not share
// files. The mkdir result is ignored, so a folder that already exists is used as it is.
std::string Folder() {
  static const std::string folder = [] {
    std::string f = testing::TempDir() + "zipwriter-" + std::to_string(::getpid()) + "/";
    ::mkdir(f.c_str(), 0700);
    return f;
  }();
  return folder;
}

std::string Write(const std::string& name, const std::string& content) {
  const std::string path = Folder() + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// Runs a command; its standard output and exit status.
std::pair<std::string, int> Shell(const std::string& command) {
  const std::string out = Folder() + "out.txt";
  // Standard error is dropped and standard input is /dev/null, so unzip cannot wait for a password
  // prompt. Output goes through a file because system only returns the status.
  const int status = std::system((command + " > " + out + " 2>/dev/null < /dev/null").c_str());
  std::ifstream in(out, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A command that did not exit normally, for example one killed by a signal, reports -1 instead
  // of an exit code.
  return {text.str(), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string Report() {
  std::string text;
  // 5000 nearly identical lines make roughly 245 KB that compresses well. That lets the size check
  // below tell deflated entries from stored ones.
  for (int i = 0; i < 5000; ++i) text += "  2.6 Message: Access violation at address " + std::to_string(i) + "\r\n";
  return text;
}

TEST(ZipWriter, EncryptedEntriesOpenWithThePasswordOnly) {
  const std::string report = Report(), small = "x";
  const std::string zip = Folder() + "secret.zip";
  {
    TZipWriter writer(zip, "segredo");
    ASSERT_TRUE(writer.IsOpen());
    EXPECT_TRUE(writer.Add(Write("report.txt", report), "report.txt"));
    EXPECT_TRUE(writer.Add(Write("small.txt", small), "small.txt"));
    // A source file that does not exist is refused. As checked below, it also leaves no entry in
    // the archive.
    EXPECT_FALSE(writer.Add(Folder() + "missing.txt", "missing.txt"));
  }
  EXPECT_EQ(Shell("unzip -P segredo -p " + zip + " report.txt"), std::make_pair(report, 0));
  EXPECT_EQ(Shell("unzip -P segredo -p " + zip + " small.txt"), std::make_pair(small, 0));
  // With the wrong password, unzip must not produce the original text.
  EXPECT_NE(Shell("unzip -P errada -p " + zip + " report.txt").first, report);
  EXPECT_EQ(Shell("unzip -t -P segredo " + zip).second, 0);
  EXPECT_EQ(Shell("unzip -l " + zip + " | grep -c missing").first, "0\n");
  struct stat info{};
  ASSERT_EQ(::stat(zip.c_str(), &info), 0);
  EXPECT_LT(info.st_size, static_cast<off_t>(report.size() / 4)) << "the data is deflated";
}

TEST(ZipWriter, AnEmptyPasswordWritesAPlainArchive) {
  const std::string zip = Folder() + "plain.zip";
  {
    TZipWriter writer(zip, "");
    EXPECT_TRUE(writer.Add(Write("a.txt", "primeiro"), "a.txt"));
    // An empty file, and an entry name with a folder part, both come back under the name they were
    // stored with.
    EXPECT_TRUE(writer.Add(Write("b.txt", ""), "dir/b.txt"));
  }
  EXPECT_EQ(Shell("unzip -p " + zip + " a.txt"), std::make_pair(std::string("primeiro"), 0));
  EXPECT_EQ(Shell("unzip -p " + zip + " dir/b.txt"), std::make_pair(std::string(), 0));
  EXPECT_EQ(Shell("unzip -t " + zip).second, 0);
}

TEST(ZipWriter, AnArchiveThatCannotBeCreatedRefusesEntries) {
  TZipWriter writer("/nonexistent-folder/x.zip", "");
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_FALSE(writer.Add(Write("c.txt", "c"), "c.txt"));
}

TEST(ZipCrypto, TheKeyStreamRoundTrips) {
  const std::vector<std::uint8_t> data = {1, 2, 3, 250, 0, 77};
  // The sealed entry is a 12-byte header followed by one byte for each data byte.
  const std::vector<std::uint8_t> sealed = TZipCrypto::EncryptEntry("k", 0xAB000000u, data);
  ASSERT_EQ(sealed.size(), 12 + data.size());
  TZipCrypto reader("k");
  std::vector<std::uint8_t> opened;
  for (std::uint8_t b : sealed) opened.push_back(reader.Decrypt(b));
  // Once decrypted, the last header byte equals the top byte of the CRC passed in, 0xAB here.
  EXPECT_EQ(opened[11], 0xAB) << "the check byte is the CRC's high byte";
  EXPECT_EQ(std::vector<std::uint8_t>(opened.begin() + 12, opened.end()), data);
}
}  // namespace

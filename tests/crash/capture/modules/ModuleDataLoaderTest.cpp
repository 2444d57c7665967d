// Loading module data from real ELF files: a .dzdata section added with objcopy, a
// block appended to the file, corrupt data, and a file with neither.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "capture/engine/Events.h"
#include "capture/modules/ModuleData.h"
#include "capture/modules/ModuleDataLoader.h"
#include "encodings/NameCipher.h"
#include "capture/options/OptionsStream.h"
#include "platform/SharedMemory.h"
#include "capture/options/SharedOptionsBlock.h"

using namespace dz;

namespace {
std::string Folder() {
  // The folder is built once, on the first call, by a static initializer. It is named after the
  // process id, so two test runs at the same time never share copies of programs or shell output.
  static const std::string folder = [] {
    std::string f = testing::TempDir() + "moduledata-" + std::to_string(getpid()) + "/";
    std::system(("mkdir -p " + f).c_str());
    return f;
  }();
  return folder;
}

// A copy of this test program, optionally with a .dzdata section of `data`.
std::string ProgramCopy(const std::string& name, const std::string* data = nullptr) {
  const std::string copy = Folder() + name;
  // /proc/<pid>/exe names the running test binary, so every copy is a real ELF file that objcopy
  // can edit and the loader can open.
  EXPECT_EQ(std::system(("cp /proc/" + std::to_string(getpid()) + "/exe " + copy).c_str()), 0);
  if (data) {
    const std::string file = copy + ".section";
    std::ofstream(file, std::ios::binary) << *data;
    // Any .dzdata section is removed before the new one is added, so the copy holds `data` as its
    // only such section.
    EXPECT_EQ(std::system((std::string(OBJCOPY) + " --remove-section .dzdata --add-section .dzdata=" + file + " " + copy +
                           " 2>/dev/null")
                              .c_str()),
              0);
  }
  return copy;
}

// MailServer and FreezeSeconds get values other than the defaults, so a loaded module shows
// whether its options came from the file or stayed at the defaults.
std::string OptionsWithServer() {
  TVaviroModuleOptions o("");
  o.SetMailServer("smtp.farmacia.pt");
  o.SetFreezeSeconds(12);
  std::ostringstream out;
  WriteOptionsStream(o, out);
  return out.str();
}

// Fills a fresh module info from the file named in FileName. These tests pass true as the second
// argument, while the shared-options test passes false.
TVaviroModuleInfo Load(const std::string& file) {
  TVaviroModuleInfo m;
  m.FileName = file;
  LoadModuleData(m, true);
  return m;
}

TEST(ModuleDataLoader, TheSectionGivesOptionsVersionAndBuildTime) {
  TModuleData d;
  d.BuildTime = 46368.5;
  d.Options = OptionsWithServer();
  const std::string data = BuildModuleData(d, "");
  const TVaviroModuleInfo m = Load(ProgramCopy("with-section", &data));
  ASSERT_TRUE(m.ModuleOptions);
  EXPECT_EQ(m.ModuleOptions->MailServer(), "smtp.farmacia.pt");
  EXPECT_EQ(m.ModuleOptions->FreezeSeconds(), 12);
  // 6101 is the version that BuildModuleData writes; ModuleDataTest checks the same bytes.
  EXPECT_EQ(m.DataVersion, 6101);
  EXPECT_EQ(m.BuildTime, 46368.5);
  // ModuleDataVersion reads the version from the file by name alone, without a loaded module info.
  EXPECT_EQ(ModuleDataVersion(m.FileName), 6101);
}

TEST(ModuleDataLoader, CorruptOrMissingDataLeavesTheDefaults) {
  // BuildTime is 1.0 here, so a BuildTime of 0 after loading shows that nothing from the cut data
  // was kept.
  std::string data = BuildModuleData(TModuleData{0, 1.0, {0, 0}, {}, OptionsWithServer(), false, {}, ""}, "");
  data.resize(30);  // cut inside the compressed options
  // The corrupt copy and the copy with no data must both end in the same default state.
  for (const std::string& file : {ProgramCopy("corrupt", &data), ProgramCopy("plain")}) {
    const TVaviroModuleInfo m = Load(file);
    ASSERT_TRUE(m.ModuleOptions) << file;
    EXPECT_EQ(m.ModuleOptions->MailServer(), "") << file;
    // DataVersion reads 6101 even when nothing was loaded, so it cannot tell a failed load apart.
    // The falsy ModuleDataVersion below is what marks the file as having no data.
    EXPECT_EQ(m.DataVersion, 6101) << file;
    EXPECT_EQ(m.BuildTime, 0) << file;
    EXPECT_FALSE(m.DebugData) << file;
    EXPECT_FALSE(ModuleDataVersion(file)) << file;
  }
}

TEST(ModuleDataLoader, AnAppendedBlockIsReadWhenThereIsNoSection) {
  const std::string file = ProgramCopy("appended");
  // The appended block is laid out as a two-byte version, an eight-byte build time, the options
  // stream, and a four-byte zero length for the debug data.
  std::string block = std::string("\x71\x17", 2);  // version 6001
  const double time = 45000.25;
  block.append(reinterpret_cast<const char*>(&time), 8);
  block += OptionsWithServer() + std::string(4, '\0');  // no debug data
  // The length counts the block only. The length field and the four-byte trailer written after it
  // are not included, so the reader can step back from the end of the file to the block's start.
  const std::uint32_t length = static_cast<std::uint32_t>(block.size());
  std::ofstream(file, std::ios::binary | std::ios::app)
      << block << std::string(reinterpret_cast<const char*>(&length), 4) << std::string("\x10\xAB\x0F\x10", 4);
  // The copy has no .dzdata section, so this load can succeed only by reading the appended block.
  const TVaviroModuleInfo m = Load(file);
  EXPECT_EQ(m.ModuleOptions->MailServer(), "smtp.farmacia.pt");
  EXPECT_EQ(m.DataVersion, 6001);
  EXPECT_EQ(m.BuildTime, 45000.25);
  EXPECT_EQ(ModuleDataVersion(file), 6001);
}
}  // namespace

namespace {
// Runs a command; its standard output and error, and its exit status.
std::pair<std::string, int> Shell(const std::string& command) {
  // Each command's output goes to the same file in Folder, so Shell calls must not overlap. The
  // exit status is -1 when the command did not exit normally, for example when a signal killed it.
  const std::string out = Folder() + "shell.txt";
  const int status = std::system((command + " > " + out + " 2>&1").c_str());
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  return {text.str(), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(DzTool, EmbeddedOptionsDumpAndLoadBack) {
  const std::string program = ProgramCopy("embedded");
  const std::string ini = Folder() + "farmacia.ini";
  std::ofstream(ini) << "[Options]\nMailServer=smtp.farmacia.pt\nDialogKind=Detailed\n[Filter1]\nFilterClassName=EAbort\n";
  // The first embed is given a password; the re-embed below has none.
  const auto embed = Shell(std::string(DZTOOL) + " embed --options " + ini + " " + program + " --password senha");
  ASSERT_EQ(embed.second, 0) << embed.first;
  const auto dump = Shell(std::string(DZTOOL) + " options --dump " + program);
  ASSERT_EQ(dump.second, 0) << dump.first;
  EXPECT_NE(dump.first.find("\nMailServer=smtp.farmacia.pt\n"), std::string::npos) << dump.first;
  EXPECT_NE(dump.first.find("\nDialogKind=Detailed\n"), std::string::npos);
  // The dump adds FilterActive=true, which the input ini did not hold, so the dump writes out
  // filter fields the input left unset.
  EXPECT_NE(dump.first.find("[Filter1]\nFilterActive=true\nFilterClassName=EAbort\n"), std::string::npos);

  // The dump embeds again to the same options.
  std::ofstream(Folder() + "dumped.ini") << dump.first;
  ASSERT_EQ(Shell(std::string(DZTOOL) + " embed --options " + Folder() + "dumped.ini " + program).second, 0);
  // Dumping, embedding the dump and dumping again gives identical text, so the round trip loses
  // nothing.
  EXPECT_EQ(Shell(std::string(DZTOOL) + " options --dump " + program).first, dump.first);

  const TVaviroModuleInfo m = Load(program);
  EXPECT_EQ(m.ModuleOptions->MailServer(), "smtp.farmacia.pt");
  EXPECT_EQ(m.ModuleOptions->Filters().Count(), 1u);
  // BuildTime is a day count taken when the options were embedded, so any recent embed gives a
  // value above 46000.
  EXPECT_GT(m.BuildTime, 46000) << "the embedding time as a day count";
}

TEST(DzTool, MistakesAreNamedAndChangeNothing) {
  const std::string program = ProgramCopy("untouched");
  const std::string bad = Folder() + "bad.ini";
  std::ofstream(bad) << "[Options]\nMailDelivery=Pigeon\n";
  const auto embed = Shell(std::string(DZTOOL) + " embed --options " + bad + " " + program);
  // Exit status 2 marks a rejected ini, and the message names the line that holds the bad key.
  EXPECT_EQ(embed.second, 2);
  EXPECT_NE(embed.first.find("line 2: bad value for MailDelivery"), std::string::npos) << embed.first;
  const auto dump = Shell(std::string(DZTOOL) + " options --dump " + program);
  // After the failed embed the program still has no data, so the rejected embed did not write part
  // of its options.
  EXPECT_EQ(dump.second, 2);
  EXPECT_NE(dump.first.find("carries no crash-reporter data"), std::string::npos) << dump.first;
  // An embed with no program argument is also refused with status 2.
  EXPECT_EQ(Shell(std::string(DZTOOL) + " embed --options " + bad).second, 2);
}
}  // namespace

namespace {
TEST(ModuleDataLoader, EncipheredNamesReadWithThePasswordOrShowEncoded) {
  // The cipher is applied in place to the string's bytes, and the codec must undo it only when
  // given the same password.
  const TNameCodec codec = DebugNameCodec();
  std::string sealed = "Receita.TForm1";
  TNameCipher("senha").Encipher(reinterpret_cast<std::uint8_t*>(sealed.data()), sealed.size());
  EXPECT_EQ(codec.decipher(sealed, "senha"), "Receita.TForm1");
  EXPECT_NE(codec.decipher(sealed, "outra"), "Receita.TForm1");
  // A fixed expected result pins the encoding, so any change to the encoding's output shows up
  // here.
  EXPECT_EQ(codec.encode("\x01\x02\x03"), "pAQID");
}
}  // namespace

namespace {
// No module is loaded at this handle. It serves only as a key that, together with the pid, names
// the shared block.
constexpr TModuleHandle FakeHandle = 0x7F0012340000;

TEST(SharedOptionsBlock, PublishedOptionsReachOtherModulesUntilRemoved) {
  TVaviroModuleOptions source("");
  source.SetMailServer("smtp.farmacia.pt");
  PublishSharedOptions(source, FakeHandle);
  TVaviroModuleOptions reader("");
  EXPECT_TRUE(ReadSharedOptions(reader, FakeHandle));
  EXPECT_EQ(reader.MailServer(), "smtp.farmacia.pt");

  // A module whose block holds options uses them instead of those it carries.
  TModuleData d;
  d.Options = OptionsWithServer();
  const std::string data = BuildModuleData(d, "");
  TVaviroModuleInfo m;
  // The copy's own .dzdata carries the options from OptionsWithServer, so each later load shows
  // whether the file or the shared block was used.
  m.FileName = ProgramCopy("shared", &data);
  m.ModuleHandle = FakeHandle;
  // The server is changed before the second publish, so the loaded value shows which source won.
  source.SetMailServer("published.farmacia.pt");
  PublishSharedOptions(source, FakeHandle);
  LoadModuleData(m, false);
  EXPECT_EQ(m.ModuleOptions->MailServer(), "published.farmacia.pt");

  // An empty block exists under the name but holds no options. ReadSharedOptions returns false,
  // and the load falls back to the options in the file.
  CreateEmptySharedOptions(FakeHandle);  // no options yet: the module's own stay
  TVaviroModuleOptions untouched("");
  EXPECT_FALSE(ReadSharedOptions(untouched, FakeHandle));
  LoadModuleData(m, false);
  EXPECT_EQ(m.ModuleOptions->MailServer(), "smtp.farmacia.pt");
  RemoveSharedOptions(FakeHandle);
  // The block name is built from the pid and the handle. After removal, no block of that name can
  // be read.
  EXPECT_FALSE(ReadSharedBlock(SharedOptionsBlockName(getpid(), FakeHandle)));
}

// The whole object as it lies in /dev/shm, whoever owns it.
std::string RawBlock(const std::string& name) {
  // Reads the object through /dev/shm directly rather than through the block functions, so the
  // bytes can be compared without passing through the ownership checks under test.
  std::ifstream in("/dev/shm/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A block of this name made first by someone else: published here, then handed to
// `owner` and opened to `mode` (the tests run as root, which may do both).
void MakeBlockOf(TModuleHandle handle, const TVaviroModuleOptions& o, uid_t owner, mode_t mode) {
  // The block is first published as ourselves, then reopened to change its owner and mode.
  // shm_open takes the name with a leading slash, while the /dev/shm paths use it without one.
  PublishSharedOptions(o, handle);
  const std::string name = "/" + SharedOptionsBlockName(getpid(), handle);
  const int fd = shm_open(name.c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  // Both the user and the group are set to `owner`.
  ASSERT_EQ(fchown(fd, owner, owner), 0);
  ASSERT_EQ(fchmod(fd, mode), 0);
  close(fd);
}

// A static store for messages from the warning hook. Each check clears it first, so it counts only
// that check's warnings.
std::vector<std::string>& Warnings() {
  static std::vector<std::string> warnings;
  return warnings;
}
void KeepWarning(const std::string& message) { Warnings().push_back(message); }

// Only a block of our own user that nobody else may open is read or written into: another
// user's block would take our passwords or give us their recipients. Each refusal is a
// warning naming the block.
TEST(SharedOptionsBlock, OnlyAPrivateBlockOfOurUserIsTrusted) {
  // fchown to another user in MakeBlockOf fails without root, so the test is skipped when not
  // running as root.
  if (geteuid() != 0) GTEST_SKIP() << "handing a block to another user needs root";
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
  };
  // Two cases are owned by a uid other than ours. The other two are ours but open to group or
  // others; each of the four must be refused.
  const Case cases[] = {
      {"another user's, open to all", 65534, 0666},
      {"another user's, private to them", 65534, 0600},
      {"ours, open to all", geteuid(), 0666},
      {"ours, readable by the group", geteuid(), 0640},
  };
  TVaviroModuleOptions theirs("");
  theirs.SetMailRecipients("ladrao@example.com");
  TVaviroModuleOptions ours("");
  ours.SetMailServerPassword("segredo-da-farmacia");
  ours.SetMailRecipients("suporte@farmacia.pt");
  SetSharedOptionsWarning(KeepWarning);
  // Each case moves to a fresh handle, so a block left behind by one case cannot affect the next.
  TModuleHandle handle = FakeHandle + 0x100;
  for (const Case& c : cases) {
    handle += 0x1000;
    const std::string name = SharedOptionsBlockName(getpid(), handle);
    MakeBlockOf(handle, theirs, c.owner, c.mode);
    // The bytes are taken before publishing, so the test can show that a foreign block was left
    // exactly as it was.
    const std::string before = RawBlock(name);

    TVaviroModuleOptions reader("");
    Warnings().clear();
    EXPECT_FALSE(ReadSharedOptions(reader, handle)) << c.what;
    EXPECT_EQ(reader.MailRecipients(), "") << c.what << ": their options were taken";
    ASSERT_EQ(Warnings().size(), 1u) << c.what;
    EXPECT_NE(Warnings()[0].find("/" + name), std::string::npos) << Warnings()[0];

    Warnings().clear();
    // For a foreign block, publishing must leave its bytes and owner unchanged and give one
    // warning. For our own loose block, it must put a new 0600 block in its place.
    PublishSharedOptions(ours, handle);
    struct stat info{};
    ASSERT_EQ(stat(("/dev/shm/" + name).c_str(), &info), 0) << c.what;
    if (c.owner != geteuid()) {
      EXPECT_TRUE(RawBlock(name) == before) << c.what << ": our options went into their block";
      EXPECT_EQ(info.st_uid, c.owner) << c.what;
      ASSERT_EQ(Warnings().size(), 1u) << c.what;
      EXPECT_NE(Warnings()[0].find("belongs to user 65534"), std::string::npos) << Warnings()[0];
    } else {
      // Our own stale block is replaced by a new private one, which is read again.
      EXPECT_EQ(info.st_mode & 0777, 0600u) << c.what;
      TVaviroModuleOptions again("");
      EXPECT_TRUE(ReadSharedOptions(again, handle)) << c.what;
      EXPECT_EQ(again.MailRecipients(), "suporte@farmacia.pt") << c.what;
      EXPECT_TRUE(Warnings().empty()) << c.what << ": " << Warnings()[0];
    }
    // Each case's block is unlinked here, because a failed check above could otherwise leave it
    // behind.
    shm_unlink(("/" + name).c_str());
  }

  // A pipe planted under the name is no block, and reading it does not wait for a writer.
  const std::string pipe = SharedOptionsBlockName(getpid(), handle + 0x1000);
  // The FIFO gets mode 0600 and our uid, so it is refused for being no block rather than for its
  // owner or mode. The read must return with one warning instead of blocking in open.
  ASSERT_EQ(mkfifo(("/dev/shm/" + pipe).c_str(), 0600), 0);
  Warnings().clear();
  TVaviroModuleOptions reader("");
  EXPECT_FALSE(ReadSharedOptions(reader, handle + 0x1000));
  EXPECT_EQ(Warnings().size(), 1u);
  unlink(("/dev/shm/" + pipe).c_str());
  // The hook is cleared, so later tests do not push warnings into this test's store.
  SetSharedOptionsWarning(nullptr);
}

TEST(SharedOptionsBlock, BlocksOfEndedProcessesAreRemoved) {
  // The pid is chosen above any this system gives, so RemoveStaleSharedOptions must treat the
  // block as belonging to a process that has ended.
  const std::string gone = SharedOptionsBlockName(0x7FFFFFF0, FakeHandle);  // above any pid this system gives
  const std::string mine = SharedOptionsBlockName(getpid(), FakeHandle + 1);
  // The same five-byte content is written raw under both names, so removal can depend only on
  // whether the pid in the name is running.
  ASSERT_TRUE(WriteSharedBlock(gone, std::string("\x01\x00\x00\x00\x00", 5)));
  ASSERT_TRUE(WriteSharedBlock(mine, std::string("\x01\x00\x00\x00\x00", 5)));
  RemoveStaleSharedOptions();
  EXPECT_FALSE(ReadSharedBlock(gone));
  EXPECT_TRUE(ReadSharedBlock(mine));
  RemoveSharedBlock(mine);
}
}  // namespace

namespace {
TEST(ModuleDataLoader, ThePasswordCheckAsksTheHandlersWhenTheModuleCannotTell) {
  TModuleData d;
  d.Options = OptionsWithServer();
  d.DebugData = std::string(4, '\0');  // no units
  // Building with a password adds a check block. Without a password handler, the load cannot
  // confirm the password and PasswordValid stays false.
  const std::string data = BuildModuleData(d, "senha");
  const std::string file = ProgramCopy("guarded", &data);
  TVaviroModuleInfo plain = Load(file);
  EXPECT_FALSE(plain.PasswordValid);
  // The module's password request raises the global event, and the handler on the next line
  // answers it with the password the data was built with.
  SetModulePasswordRequest([] { return RaisePasswordRequest(nullptr); });  // as start-up wires it
  GlobalEvents().PasswordRequest = [](std::string& password) { password = "senha"; };
  const TVaviroModuleInfo asked = Load(file);
  // Both hooks are cleared at once, so no later test is answered by this handler.
  GlobalEvents().PasswordRequest = nullptr;
  SetModulePasswordRequest(nullptr);
  EXPECT_TRUE(asked.PasswordValid);
  EXPECT_EQ(asked.DebugPassword, "senha");
  // Four zero bytes are accepted as a list of no units, so DebugData is set once the password is
  // valid.
  EXPECT_TRUE(asked.DebugData) << "an empty unit list is valid debug data";
}
}  // namespace

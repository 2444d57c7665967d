#pragma once
// A folder of its own for each test (tests run in parallel), removed at the end, and
// small helpers to write the files a reader looks for beside a module.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace dztest {

class TTestFolder {
 public:
  TTestFolder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/dz-debuginfo-XXXXXX";
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TTestFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TTestFolder(const TTestFolder&) = delete;
  TTestFolder& operator=(const TTestFolder&) = delete;

  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian writers for byte-built fixtures.
inline void PutU8(std::string& b, std::uint32_t v) { b += static_cast<char>(v & 0xFF); }
inline void PutU16(std::string& b, std::uint32_t v) {
  PutU8(b, v);
  PutU8(b, v >> 8);
}
inline void PutU32(std::string& b, std::uint32_t v) {
  PutU16(b, v);
  PutU16(b, v >> 16);
}
inline void SetU32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A fake module handle: the readers of files beside a module never touch its memory.
inline constexpr std::uintptr_t FakeHandle = 0x10000000;
// The code address of offset `r` in the fake module (handle + 4096 + offset).
inline std::uintptr_t CodeAt(std::uint32_t r) { return FakeHandle + 4096 + r; }

// Runs a program to its end (reaped); its exit code, -1 when it could not run or was killed.
inline int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace dztest

/*
 * Adds files to a minizip archive, each read whole together with its modification time. Without a
 * password the library deflates the file; with one, the file is deflated with zlib, encrypted here
 * and written as a raw entry. Only one entry is open at a time, and the next Add or the destructor
 * closes it. A raw entry is closed with the uncompressed size and CRC kept from when it was
 * opened.
 */
#include "encodings/ZipWriter.h"

#include <minizip/zip.h>
#include <sys/stat.h>
#include <zlib.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "encodings/Crc32.h"
#include "encodings/ZipCrypto.h"

namespace dz {

namespace {
constexpr int Level = 9;
constexpr int MemoryLevel = 8;

zipFile Archive(void* handle) { return static_cast<zipFile>(handle); }

bool ReadWhole(const std::string& path, std::vector<std::uint8_t>& data, std::time_t& modified) {
  struct stat info{};
  // Only regular files are taken, and the size from stat is compared with the bytes read, so a
  // file that changes while it is read is refused.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  modified = info.st_mtime;
  return data.size() == static_cast<std::size_t>(info.st_size);
}

zip_fileinfo EntryInfo(std::time_t modified) {
  std::tm local{};
  localtime_r(&modified, &local);
  zip_fileinfo info{};
  info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  // The entry date wants the full year while std::tm counts from 1900; the month is kept
  // zero-based, as std::tm gives it.
  info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  return info;
}

// Raw deflate (no zlib header), as zip entries hold it.
bool Deflate(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out) {
  z_stream z{};
  if (deflateInit2(&z, Level, Z_DEFLATED, -MAX_WBITS, MemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // deflateBound leaves room for the whole output, so one Z_FINISH call should end the stream; any
  // result short of Z_STREAM_END counts as failure.
  out.resize(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return result == Z_STREAM_END;
}
}  // namespace

TZipWriter::TZipWriter(const std::string& archivePath, const std::string& password) : password_(password) {
  archive_ = zipOpen64(archivePath.c_str(), APPEND_STATUS_CREATE);
}

TZipWriter::~TZipWriter() {
  if (!archive_) return;
  CloseEntry();
  zipClose(Archive(archive_), nullptr);
}

void TZipWriter::CloseEntry() {
  if (!entryOpen_) return;
  if (entryRaw_)
    zipCloseFileInZipRaw(Archive(archive_), rawSize_, rawCrc_);
  else
    zipCloseFileInZip(Archive(archive_));
  entryOpen_ = false;
}

bool TZipWriter::Add(const std::string& filePath, const std::string& entryName) {
  if (!archive_) return false;
  std::vector<std::uint8_t> data;
  std::time_t modified = 0;
  if (!ReadWhole(filePath, data, modified)) return false;
  // The previous entry is closed only after this file was read, so a failed read leaves the open
  // entry as it was.
  CloseEntry();
  const zip_fileinfo info = EntryInfo(modified);
  if (password_.empty()) {
    if (zipOpenNewFileInZip4(Archive(archive_), entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                             Level, 0, -MAX_WBITS, MemoryLevel, Z_DEFAULT_STRATEGY, nullptr, 0, 0, 0) != ZIP_OK)
      return false;
    entryOpen_ = true;
    entryRaw_ = false;
    return zipWriteInFileInZip(Archive(archive_), data.data(), static_cast<unsigned>(data.size())) == ZIP_OK;
  }
  // Encrypted entries are deflated and encrypted here and handed over raw, with the
  // encryption flag set, because the library's own encryption is not reliable.
  std::vector<std::uint8_t> packed;
  if (!Deflate(data, packed)) return false;
  const std::uint32_t crc = Crc32(data.data(), data.size());
  const std::vector<std::uint8_t> encrypted = TZipCrypto::EncryptEntry(password_, crc, packed);
  // Here raw is 1 and the last argument sets flag bit 1, the encryption flag. No password is
  // passed, so the library writes the encrypted bytes exactly as given.
  if (zipOpenNewFileInZip4(Archive(archive_), entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                           Level, 1, -MAX_WBITS, MemoryLevel, Z_DEFAULT_STRATEGY, nullptr, 0, 0, 1) != ZIP_OK)
    return false;
  entryOpen_ = true;
  entryRaw_ = true;
  // The raw close needs the size and CRC of the plain data, because the library only saw the
  // deflated, encrypted bytes.
  rawSize_ = static_cast<unsigned long>(data.size());
  rawCrc_ = crc;
  return zipWriteInFileInZip(Archive(archive_), encrypted.data(), static_cast<unsigned>(encrypted.size())) == ZIP_OK;
}

}  // namespace dz

/*
 * Writes and reads zip archives through minizip, with the encryption of entries handled beside it.
 * Writing goes from CreateZipFile2 through addFileToZip to CloseZipFile2, reading from
 * UnzipOpenFile through UnzipFileTo to UnzipCloseFile; the two sides keep separate handles but
 * share password_, which closing either side clears. Extraction walks the entries in order, works
 * relative to directory descriptors and reports errors to the delegate. A reported error ends it,
 * and files already extracted stay.
 */
#include "VsecSecurity/tsc/zip/ZipArchive.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <vector>

#include "VsecSecurity/tsc/zip/internal/ZipCrypto.h"
#include "VsecSecurity/tsc/zip/internal/ZipEntryPath.h"
#include "platform/foundation/FileManager.h"

namespace vsec {

namespace {

constexpr std::size_t kBufferSize = 4096;

// Local broken-down time (Gregorian, the device's time zone) to seconds.
std::time_t localSeconds(int year, int month0, int day, int hour, int minute, int second) {
  // mktime wants years since 1900, so 2024 becomes 124, and with tm_isdst at −1 it finds out
  // itself whether summer time applied.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month0;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

bool writeAll(int fd, const char* data, std::size_t size) {
  // write may take fewer bytes than offered, so the loop goes on from where it stopped; an
  // interrupted call is repeated.
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ZipArchive::ZipArchive() = default;

ZipArchive::~ZipArchive() {
  if (zipFile_) CloseZipFile2();
  if (unzFile_) UnzipCloseFile();
}

// ---- Writing ---------------------------------------------------------------

bool ZipArchive::CreateZipFile2(const std::string& zipFile) {
  if (zipFile_) {
    // Finish the earlier archive rather than leak it; the password set for
    // the new one stays.
    zipClose(static_cast<::zipFile>(zipFile_), nullptr);
    zipFile_ = nullptr;
  }
  zipFile_ = zipOpen(zipFile.c_str(), APPEND_STATUS_CREATE);
  return zipFile_ != nullptr;
}

bool ZipArchive::CreateZipFile2(const std::string& zipFile, const std::string& password) {
  password_ = password;
  return CreateZipFile2(zipFile);
}

bool ZipArchive::addFileToZip(const std::string& file, const std::string& newname) {
  if (!zipFile_) return false;
  // The whole file is held in memory, and in the encrypted case a second, encrypted copy too.
  std::optional<pf::Data> bytes = pf::FileManager::readFile(file);
  if (!bytes) return false;

  // Stays all zero if the file's time cannot be read; the entry is still written.
  zip_fileinfo info{};
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    std::tm tm{};
    std::time_t mtime = st.st_mtim.tv_sec;
    if (::localtime_r(&mtime, &tm)) {
      info.tmz_date.tm_year = static_cast<uInt>(tm.tm_year + 1900);
      info.tmz_date.tm_mon = static_cast<uInt>(tm.tm_mon);
      info.tmz_date.tm_mday = static_cast<uInt>(tm.tm_mday);
      info.tmz_date.tm_hour = static_cast<uInt>(tm.tm_hour);
      info.tmz_date.tm_min = static_cast<uInt>(tm.tm_min);
      info.tmz_date.tm_sec = static_cast<uInt>(tm.tm_sec);
    }
  }

  auto* zf = static_cast<::zipFile>(zipFile_);
  if (password_.empty()) {
    if (zipOpenNewFileInZip(zf, newname.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION) != ZIP_OK) {
      return false;
    }
    bool ok = zipWriteInFileInZip(zf, bytes->data(), static_cast<unsigned>(bytes->size())) == ZIP_OK;
    // Closed even after a failed write, so that the archive is not left with an open entry.
    bool closed = zipCloseFileInZip(zf) == ZIP_OK;
    return ok && closed;
  }
  // Encrypted entries carry the CRC of their data in their header check. The
  // entry is deflated and encrypted here and handed to minizip as raw data
  // flagged encrypted (see internal/ZipCrypto.h).
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, bytes->data(), static_cast<uInt>(bytes->size()));
  std::optional<std::string> data = zip::encryptDeflated(*bytes, password_, static_cast<std::uint32_t>(crc));
  if (!data) return false;
  constexpr uLong kFlagEncrypted = 1;
  // Raw mode, with −MAX_WBITS for deflate data without a zlib header, makes minizip store the
  // bytes as given.
  if (zipOpenNewFileInZip4(zf, newname.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                           Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                           kFlagEncrypted) != ZIP_OK) {
    return false;
  }
  bool ok = zipWriteInFileInZip(zf, data->data(), static_cast<unsigned>(data->size())) == ZIP_OK;
  // minizip has seen only encrypted bytes, so the plain size and the CRC must be supplied here.
  bool closed = zipCloseFileInZipRaw(zf, static_cast<uLong>(bytes->size()), crc) == ZIP_OK;
  return ok && closed;
}

bool ZipArchive::CloseZipFile2() {
  // Cleared even when nothing is open, so a password has to be given anew for the next archive.
  password_.clear();
  if (!zipFile_) return false;
  bool ok = zipClose(static_cast<::zipFile>(zipFile_), nullptr) == ZIP_OK;
  zipFile_ = nullptr;
  return ok;
}

// ---- Reading ---------------------------------------------------------------

bool ZipArchive::UnzipOpenFile(const std::string& zipFile) {
  if (unzFile_) {
    unzClose(static_cast<unzFile>(unzFile_));
    unzFile_ = nullptr;
  }
  unzFile_ = unzOpen(zipFile.c_str());
  if (unzFile_) {
    unz_global_info global{};
    unzGetGlobalInfo(static_cast<unzFile>(unzFile_), &global);
  }
  return unzFile_ != nullptr;
}

bool ZipArchive::UnzipOpenFile(const std::string& zipFile, const std::string& password) {
  password_ = password;
  return UnzipOpenFile(zipFile);
}

bool ZipArchive::UnzipFileTo(const std::string& path, bool overwrite) {
  auto* uf = static_cast<unzFile>(unzFile_);
  // Without an open archive every step below fails, as with a broken one.
  const bool hasEntry = unzGoToFirstFile(uf) == UNZ_OK;
  if (!hasEntry) OutputErrorMessage("Failed");

  pf::FileManager::createDirectory(path, true);
  zip::Fd root(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  // Counts across all entries of this call, not per entry.
  std::uint64_t written = 0;
  std::vector<char> buffer(kBufferSize);
  do {
    unz_file_info info{};
    if (unzGetCurrentFileInfo(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      // With no entry at all (an archive not open, or empty), it is the
      // opening of the entry that fails.
      OutputErrorMessage(hasEntry ? "Error occurs while getting file info" : "Error occurs");
      return false;
    }
    // The first call gave only the name's length; the second fetches the name, with one byte spare
    // for the ending zero.
    std::vector<char> nameBuffer(info.size_filename + 1, '\0');
    unzGetCurrentFileInfo(uf, &info, nameBuffer.data(), static_cast<uLong>(nameBuffer.size()), nullptr, 0, nullptr,
                          0);
    nameBuffer[info.size_filename] = '\0';
    // The name is a C text: it ends at its first zero byte.
    const std::string rawName(nameBuffer.data());

    // Open the entry. Encrypted entries are read raw and decrypted here
    // (internal/ZipCrypto.h); a wrong password shows in the header check.
    const bool encrypted = (info.flag & 1u) != 0;
    std::unique_ptr<zip::EncryptedEntryReader> decrypter;
    int opened;
    if (encrypted) {
      int method = 0, level = 0;
      // An encrypted entry without a password is refused before opening. The final 1 asks minizip
      // for raw data, still deflated and encrypted.
      opened = password_.empty() ? UNZ_PARAMERROR : unzOpenCurrentFile2(uf, &method, &level, 1);
      if (opened == UNZ_OK) {
        // With a data descriptor the check byte is the high byte of the time.
        auto check = static_cast<std::uint8_t>((info.flag & 8u) ? (info.dosDate >> 8) : (info.crc >> 24));
        decrypter = std::make_unique<zip::EncryptedEntryReader>(uf, password_, method, check,
                                                                static_cast<std::uint32_t>(info.crc),
                                                                info.uncompressed_size);
        // The entry was opened, so it has to be closed here; the shared error path below does not
        // do it.
        if (!decrypter->start()) {
          unzCloseCurrentFile(uf);
          opened = UNZ_BADZIPFILE;
        }
      }
    } else {
      opened = unzOpenCurrentFile(uf);
    }
    if (opened != UNZ_OK) {
      OutputErrorMessage("Error occurs");
      return false;
    }

    std::optional<zip::EntryPath> entry = zip::entryPath(rawName);
    if (!entry || !root.valid()) {
      // A name that would land outside the folder (or no folder to land in).
      OutputErrorMessage("Error occurs");
      unzCloseCurrentFile(uf);
      return false;
    }
    const std::string fullPath = pf::FileManager::joinPath(path, entry->name);

    // A file entry a/b/c.txt gives the folders a and b and the leaf c.txt; a folder entry keeps
    // all its segments as folders and has an empty leaf.
    std::vector<std::string> folders = entry->segments;
    std::string leaf;
    if (!entry->isFolder && !folders.empty()) {
      leaf = folders.back();
      folders.pop_back();
    }
    zip::Fd dir;
    zip::WalkResult walk = zip::openFolders(root.get(), folders, dir);
    // A link among the folders or in place of the leaf ends the extraction, as following it could
    // write outside the target folder. Other walk failures only skip this entry.
    if (walk == zip::WalkResult::Link ||
        (!leaf.empty() && walk == zip::WalkResult::Ok && zip::isLink(dir.get(), leaf))) {
      OutputErrorMessage("Error occurs");
      unzCloseCurrentFile(uf);
      return false;
    }

    bool write = walk == zip::WalkResult::Ok && !leaf.empty();
    // The delegate is asked only if something already has this name; without a delegate the answer
    // is yes.
    if (write && !overwrite) {
      struct stat st {};
      if (::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !OverWrite(fullPath)) write = false;
    }

    zip::Fd out;
    if (write) {
      // O_NOFOLLOW makes the open fail if the last part is a link, even one put there after the
      // check above.
      out = zip::Fd(
          ::openat(dir.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    }
    // Folder entries, declined overwrites and files that cannot be opened all end up here. In a
    // do-while, continue goes to the condition, so the next entry is still selected, and the skip
    // is not reported as an error.
    if (!out.valid()) {
      unzCloseCurrentFile(uf);
      continue;
    }

    bool failed = false;
    for (;;) {
      int n = decrypter ? decrypter->read(buffer.data(), static_cast<unsigned>(buffer.size()))
                        : unzReadCurrentFile(uf, buffer.data(), static_cast<unsigned>(buffer.size()));
      if (n == 0) break;
      // The limit is checked before writing: with a maximum of 10000 and full reads of 4096, the
      // third would reach 12288 and fails with 8192 bytes written.
      if (n < 0 || written + static_cast<std::uint64_t>(n) > maxUnzippedBytes_ ||
          !writeAll(out.get(), buffer.data(), static_cast<std::size_t>(n))) {
        failed = true;
        break;
      }
      written += static_cast<std::uint64_t>(n);
    }
    out = zip::Fd();
    // Damaged data (or, unencrypted, a wrong CRC) shows here at the latest.
    int closed = unzCloseCurrentFile(uf);
    // For raw reads minizip checks no CRC, so the decrypter's own verdict counts.
    if (!failed) failed = decrypter ? !decrypter->complete() : closed != UNZ_OK;
    if (failed) {
      OutputErrorMessage("Failed to reading zip file");
      ::unlinkat(dir.get(), leaf.c_str(), 0);
      return false;
    }
    const tm_unz& d = info.tmu_date;
    struct timespec times[2];
    // UTIME_OMIT leaves the access time as it is; only the modification time comes from the entry.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = localSeconds(static_cast<int>(d.tm_year), static_cast<int>(d.tm_mon), static_cast<int>(d.tm_mday),
                                   static_cast<int>(d.tm_hour), static_cast<int>(d.tm_min), static_cast<int>(d.tm_sec));
    times[1].tv_nsec = 0;
    ::utimensat(dir.get(), leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
  } while (unzGoToNextFile(uf) == UNZ_OK);
  // Skipped entries do not change this result.
  return true;
}

bool ZipArchive::UnzipCloseFile() {
  password_.clear();
  // Nothing open counts as success, unlike in CloseZipFile2.
  if (!unzFile_) return true;
  bool ok = unzClose(static_cast<unzFile>(unzFile_)) == UNZ_OK;
  unzFile_ = nullptr;
  return ok;
}

void ZipArchive::OutputErrorMessage(const std::string& message) {
  if (delegate_) delegate_->ErrorMessage(message);
}

bool ZipArchive::OverWrite(const std::string& path) { return delegate_ ? delegate_->OverWriteOperation(path) : true; }

pf::Date ZipArchive::Date1980() const {
  return pf::Date{static_cast<double>(localSeconds(1980, 0, 1, 0, 0, 0))};
}

}  // namespace vsec

// ZipArchive — reads (password-protected) zip archives into a folder and
// writes zip archives, over minizip.
//
// Extraction keeps every file inside the target folder: entry names are
// taken with backslashes as "/", and a name that is absolute or has a ".."
// segment stops the extraction with NO; folders and files are made without
// following a symbolic link, and a link met on the way stops it too. The
// bytes written are capped (setMaxUnzippedBytes); a read error, a failed CRC
// (a wrong password shows as one of these) or the cap reached removes the
// file being written and answers NO.
//
// One archive open for writing and one open for reading at a time, each
// forgotten when closed; opening another closes the earlier one. Used from
// one thread at a time. Destruction closes what is still open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"

namespace vsec {

// What a ZipArchive tells its delegate; both operations are optional.
class ZipArchiveDelegate {
 public:
  virtual ~ZipArchiveDelegate() = default;
  // An error text of the extraction.
  virtual void ErrorMessage(const std::string& /*message*/) {}
  // Whether the existing file at `path` may be replaced.
  virtual bool OverWriteOperation(const std::string& /*path*/) { return true; }
};

class ZipArchive {
 public:
  static constexpr std::uint64_t kDefaultMaxUnzippedBytes = 64u * 1024u * 1024u;

  ZipArchive();
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Writing.
  bool CreateZipFile2(const std::string& zipFile);
  bool CreateZipFile2(const std::string& zipFile, const std::string& password);
  // The file's bytes as one deflated entry named `newname` (encrypted with
  // the password given at creation, when one was).
  bool addFileToZip(const std::string& file, const std::string& newname);
  bool CloseZipFile2();

  // Reading.
  bool UnzipOpenFile(const std::string& zipFile);
  bool UnzipOpenFile(const std::string& zipFile, const std::string& password);
  // Extracts every entry under `path`; YES when all went in.
  bool UnzipFileTo(const std::string& path, bool overwrite);
  bool UnzipCloseFile();

  void OutputErrorMessage(const std::string& message);
  bool OverWrite(const std::string& path);
  // 1 January 1980, 00:00 local time (the earliest zip date).
  pf::Date Date1980() const;

  const std::shared_ptr<ZipArchiveDelegate>& delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<ZipArchiveDelegate> delegate) { delegate_ = std::move(delegate); }

  // The most bytes one extraction writes in all.
  std::uint64_t maxUnzippedBytes() const { return maxUnzippedBytes_; }
  void setMaxUnzippedBytes(std::uint64_t bytes) { maxUnzippedBytes_ = bytes; }

 private:
  void* zipFile_ = nullptr;    // minizip zipFile
  void* unzFile_ = nullptr;    // minizip unzFile
  std::string password_;
  std::shared_ptr<ZipArchiveDelegate> delegate_;
  std::uint64_t maxUnzippedBytes_ = kDefaultMaxUnzippedBytes;
};

}  // namespace vsec

/*
 * Builds the byte strings that item identities are hashed from, and moves whole buffers to and
 * from files. The helpers keep no state between calls; writeAll leaves the caller's descriptor
 * open, while readAll opens and closes its own.
 */
#include "platform/security/internal/KeychainFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"

namespace pf::keychain_files {

Data bytesOf(const std::string& s) { return Data(s.begin(), s.end()); }

void appendField(Data& out, const Data& field) {
  const std::uint64_t n = field.size();
  // Eight bytes, lowest first, on any platform, so digests stay the same: "ab" becomes 02, seven
  // zero bytes, then 61 62.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), field.begin(), field.end());
}

bool writeAll(int fd, const Data& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, or the loop might never end.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<Data> readAll(const std::string& path, int* error, KeptFiles::FileIdentity* identity) {
  if (int injected = KeptFiles::readFaultForTesting(path); injected != 0) {
    *error = injected;
    return std::nullopt;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return std::nullopt;
  }
  // Taken from the open descriptor, so it names the file being read even if the path is replaced
  // meanwhile.
  if (identity) *identity = KeptFiles::identityOf(fd).value_or(KeptFiles::FileIdentity{});
  Data bytes;
  std::uint8_t buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace pf::keychain_files

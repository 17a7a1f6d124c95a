// The zip format's traditional password encryption, and reading and writing
// of entries encrypted with it over minizip's raw entry access.
//
// Debian's minizip is built without decryption (unzOpenCurrentFilePassword
// refuses every password) and its encryption indexes zlib's CRC table with
// the wrong element width, so neither side of it interoperates. The cipher
// itself is a few lines; compression, the container and the CRC stay with
// minizip and zlib.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace vsec::zip {

// The cipher's three keys.
class CryptoKeys {
 public:
  explicit CryptoKeys(std::string_view password);
  std::uint8_t decrypt(std::uint8_t c);
  std::uint8_t encrypt(std::uint8_t c);

 private:
  std::uint8_t streamByte() const;
  void update(std::uint8_t plain);
  std::uint32_t keys_[3];
};

inline constexpr std::size_t kCryptHeaderSize = 12;

// `plain` deflated (raw, the library's default level) and encrypted as an
// entry's data: the 12-byte header whose last two bytes are the CRC's high
// word, then the data. Empty when deflate fails.
std::optional<std::string> encryptDeflated(const pf::Data& plain, std::string_view password, std::uint32_t crc);

// Reads the plain bytes of an encrypted entry opened raw (unzOpenCurrentFile2
// with raw 1): decrypts, inflates (deflate or stored) and checks size and CRC
// at the end.
class EncryptedEntryReader {
 public:
  // `method` 0 or 8; `checkByte` the byte the header must end with; `crc` and
  // `size` what the plain data must come to.
  EncryptedEntryReader(void* unzFile, std::string_view password, int method, std::uint8_t checkByte,
                       std::uint32_t crc, std::uint64_t size);
  ~EncryptedEntryReader();
  EncryptedEntryReader(const EncryptedEntryReader&) = delete;
  EncryptedEntryReader& operator=(const EncryptedEntryReader&) = delete;

  // Reads and checks the header: false for a wrong password (or a header
  // that cannot be read) or an unknown method.
  bool start();
  // Up to `size` plain bytes: the count, 0 at the end, -1 on an error.
  int read(char* out, unsigned size);
  // Whether everything was read and size and CRC match.
  bool complete() const;

 private:
  int fill();

  void* uf_;
  CryptoKeys keys_;
  int method_;
  std::uint8_t checkByte_;
  std::uint32_t expectedCrc_;
  std::uint64_t expectedSize_;
  std::uint32_t crc_;
  std::uint64_t produced_ = 0;
  bool inputDone_ = false;
  bool streamEnd_ = false;
  bool failed_ = false;
  struct Inflater;
  std::unique_ptr<Inflater> inflater_;
  std::string input_;
  std::size_t inputPos_ = 0;
};

}  // namespace vsec::zip

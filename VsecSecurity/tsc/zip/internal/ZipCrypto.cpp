/*
 * Encrypts and decrypts zip entry data with the password cipher, around zlib's raw deflate and
 * inflate. Both directions run one CryptoKeys state over the 12-byte header and then the data, so
 * each byte must pass through it once and in order. encryptDeflated does the writing side in one
 * call. For reading, start must succeed before read is called; read takes decrypted blocks from
 * fill, and complete judges size and CRC afterwards.
 */
#include "VsecSecurity/tsc/zip/internal/ZipCrypto.h"

#include <minizip/unzip.h>
#include <sys/random.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace vsec::zip {

namespace {

// One table step of CRC-32 without the inversion zlib's crc32 applies before and after, so crc32
// cannot stand in for it.
std::uint32_t crcStep(std::uint32_t crc, std::uint8_t b) {
  // zlib's table (z_crc_t, 32 bits wide) read as it is meant to be read.
  static const z_crc_t* table = get_crc_table();
  return static_cast<std::uint32_t>(table[(crc ^ b) & 0xff]) ^ (crc >> 8);
}

}  // namespace

CryptoKeys::CryptoKeys(std::string_view password) : keys_{305419896u, 591751049u, 878082192u} {
  for (char c : password) update(static_cast<std::uint8_t>(c));
}

// Depends on keys_[2] alone and leaves the state as it is. The largest product, 65535 * 65534,
// still fits 32 bits.
std::uint8_t CryptoKeys::streamByte() const {
  std::uint32_t temp = (keys_[2] & 0xffffu) | 2u;
  return static_cast<std::uint8_t>(((temp * (temp ^ 1u)) >> 8) & 0xffu);
}

// The order matters: keys_[1] takes the new keys_[0], and keys_[2] takes the top byte of the new
// keys_[1].
void CryptoKeys::update(std::uint8_t plain) {
  keys_[0] = crcStep(keys_[0], plain);
  keys_[1] = (keys_[1] + (keys_[0] & 0xffu)) * 134775813u + 1u;
  keys_[2] = crcStep(keys_[2], static_cast<std::uint8_t>(keys_[1] >> 24));
}

std::uint8_t CryptoKeys::decrypt(std::uint8_t c) {
  std::uint8_t plain = c ^ streamByte();
  update(plain);
  return plain;
}

std::uint8_t CryptoKeys::encrypt(std::uint8_t c) {
  std::uint8_t out = c ^ streamByte();
  // The state advances on the plain byte, as in decrypt; feeding it `out` would make the two sides
  // drift apart after the first byte.
  update(c);
  return out;
}

std::optional<std::string> encryptDeflated(const pf::Data& plain, std::string_view password, std::uint32_t crc) {
  z_stream zs{};
  // Negative window bits give a raw stream without zlib's header and trailer, which is the form a
  // zip entry holds.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string deflated(deflateBound(&zs, static_cast<uLong>(plain.size())), '\0');
  zs.next_in = const_cast<Bytef*>(plain.data());
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(deflated.data());
  zs.avail_out = static_cast<uInt>(deflated.size());
  int rc = deflate(&zs, Z_FINISH);
  deflated.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;

  std::uint8_t header[kCryptHeaderSize];
  if (getrandom(header, kCryptHeaderSize - 2, 0) != static_cast<ssize_t>(kCryptHeaderSize - 2)) return std::nullopt;
  // For a CRC of 0x12345678 the header ends in 0x34, 0x12. The ten bytes before are random, so
  // equal data encrypts differently each time.
  header[kCryptHeaderSize - 2] = static_cast<std::uint8_t>(crc >> 16);
  header[kCryptHeaderSize - 1] = static_cast<std::uint8_t>(crc >> 24);

  CryptoKeys keys(password);
  std::string out;
  out.reserve(kCryptHeaderSize + deflated.size());
  for (std::uint8_t b : header) out.push_back(static_cast<char>(keys.encrypt(b)));
  for (char c : deflated) out.push_back(static_cast<char>(keys.encrypt(static_cast<std::uint8_t>(c))));
  return out;
}

struct EncryptedEntryReader::Inflater {
  z_stream zs{};
  // Set once inflateInit2 has succeeded, so the destructor ends only a stream that was set up.
  bool live = false;
  ~Inflater() {
    if (live) inflateEnd(&zs);
  }
};

EncryptedEntryReader::EncryptedEntryReader(void* unzFile, std::string_view password, int method,
                                           std::uint8_t checkByte, std::uint32_t crc, std::uint64_t size)
    : uf_(unzFile),
      keys_(password),
      method_(method),
      checkByte_(checkByte),
      expectedCrc_(crc),
      expectedSize_(size),
      crc_(static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0))) {}

EncryptedEntryReader::~EncryptedEntryReader() = default;

bool EncryptedEntryReader::start() {
  if (method_ != 0 && method_ != Z_DEFLATED) return false;
  char header[kCryptHeaderSize];
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so this repeats until all twelve are in; an
  // entry that ends sooner fails.
  while (got < kCryptHeaderSize) {
    int n = unzReadCurrentFile(static_cast<unzFile>(uf_), header + got, static_cast<unsigned>(kCryptHeaderSize - got));
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  std::uint8_t last = 0;
  // All twelve bytes are decrypted though only the last is compared, because that brings the keys
  // to where the data starts. One byte matches by chance about once in 256 wrong passwords, which
  // leaves the rest to complete.
  for (char c : header) last = keys_.decrypt(static_cast<std::uint8_t>(c));
  if (last != checkByte_) return false;
  if (method_ == Z_DEFLATED) {
    inflater_ = std::make_unique<Inflater>();
    if (inflateInit2(&inflater_->zs, -MAX_WBITS) != Z_OK) return false;
    inflater_->live = true;
  }
  return true;
}

// Reads and decrypts the next raw bytes into input_: the count, 0 at the
// end, -1 on an error.
int EncryptedEntryReader::fill() {
  input_.resize(4096);
  int n = unzReadCurrentFile(static_cast<unzFile>(uf_), input_.data(), static_cast<unsigned>(input_.size()));
  // input_ still has its full 4096 bytes here, none of them decrypted; read sets failed_ on -1, so
  // they are never handed out.
  if (n < 0) return -1;
  input_.resize(static_cast<std::size_t>(n));
  inputPos_ = 0;
  for (char& c : input_) c = static_cast<char>(keys_.decrypt(static_cast<std::uint8_t>(c)));
  if (n == 0) inputDone_ = true;
  return n;
}

int EncryptedEntryReader::read(char* out, unsigned size) {
  if (failed_) return -1;
  if (size == 0) return 0;
  int produced = 0;
  if (method_ == 0) {
    // Refills only when the block is used up, since fill overwrites input_. A call hands out at
    // most what is left of one block, so a short count does not mean the end.
    if (inputPos_ == input_.size() && !inputDone_ && fill() < 0) {
      failed_ = true;
      return -1;
    }
    std::size_t n = std::min<std::size_t>(size, input_.size() - inputPos_);
    std::memcpy(out, input_.data() + inputPos_, n);
    inputPos_ += n;
    produced = static_cast<int>(n);
  } else {
    z_stream& zs = inflater_->zs;
    zs.next_out = reinterpret_cast<Bytef*>(out);
    zs.avail_out = size;
    // inflate can take input without giving output, so this goes on until at least one byte is
    // out; returning 0 earlier would look like the end.
    while (zs.avail_out == size && !streamEnd_) {
      if (inputPos_ == input_.size()) {
        if (inputDone_) {
          // The data ended before the deflate stream did.
          failed_ = true;
          return -1;
        }
        if (fill() < 0) {
          failed_ = true;
          return -1;
        }
        continue;
      }
      zs.next_in = reinterpret_cast<Bytef*>(input_.data() + inputPos_);
      zs.avail_in = static_cast<uInt>(input_.size() - inputPos_);
      int rc = inflate(&zs, Z_NO_FLUSH);
      // avail_in is what inflate left over: with 96 of 4096 bytes unread, inputPos_ becomes 4000.
      inputPos_ = input_.size() - zs.avail_in;
      if (rc == Z_STREAM_END) {
        streamEnd_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        failed_ = true;
        return -1;
      }
    }
    produced = static_cast<int>(size - zs.avail_out);
  }
  crc_ = static_cast<std::uint32_t>(crc32(crc_, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(produced)));
  produced_ += static_cast<std::uint64_t>(produced);
  // Stops at the first read that passes the declared size, instead of inflating on to the end.
  if (produced_ > expectedSize_) {
    failed_ = true;
    return -1;
  }
  return produced;
}

bool EncryptedEntryReader::complete() const {
  if (failed_) return false;
  // The stream's end may be seen only by the read that returns 0, so callers should read until 0
  // before asking.
  if (method_ == Z_DEFLATED && !streamEnd_) return false;
  if (method_ == 0 && !inputDone_ && inputPos_ != input_.size()) return false;
  return produced_ == expectedSize_ && crc_ == expectedCrc_;
}

}  // namespace vsec::zip

// The crash reporter's cipher, digest, compression and error helpers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodEncryptUtil.h"
#include "Zod/ZodErrorPopulator.h"
#include "Zod/ZodZipUtil.h"
#include "platform/foundation/Log.h"
#include "tests/Zod/ZodTestBytes.h"
#include "tests/support/TestSupport.h"

namespace zod {
namespace {

using testing::bytes;
using testing::hex;

// Checks the cipher, digest, compression and error helpers mostly against outside references:
// fixed OpenSSL and MD5 answers, the gzip command-line tool and zlib itself. data() wraps plain
// bytes in the ZodData handle that the helpers take and return, and a handle that tests false
// means the input was refused. The compression tests swap files with the tool through a temporary
// directory, so they need a shell with gzip on its path.
ZodData data(std::vector<std::uint8_t> b) { return makeData(std::move(b)); }

// Known answers from the OpenSSL command line (legacy provider), key and IV
// both the key's 8 bytes:
//   printf '%s' "$TEXT" | openssl enc -des-cbc -K 5a6f642d54657374
//       -iv 5a6f642d54657374 -provider legacy -provider default | xxd -p
constexpr const char* kKey = "Zod-Test";
struct DesCase {
  const char* plain;
  const char* cipherHex;
};
// DES works in 8-byte blocks and the padding adds 1 to 8 bytes: 30 bytes become 32, none become 8,
// and 8 become 16. Other tests pick entries by index, so the order matters.
const DesCase kDesCases[] = {
    {"Crash report body, 30 bytes...",
     "a78bdb61d1684bd41ff06fcbc10d67be9553ef62405d7ee8d805d7a0ee0f1b0b"},
    {"", "14e2003446e61759"},                          // one block of padding only
    {"01234567", "ae020397ebc8741e37c5f25b0b899ed8"},  // a whole extra padding block
};

TEST(ZodEncryptUtilTest, DesMatchesOpenSslBothWays) {
  for (const auto& c : kDesCases) {
    SCOPED_TRACE(c.plain);
    ZodData enc = ZodEncryptUtil::enCryptDES(data(bytes(c.plain)), kKey);
    ASSERT_TRUE(enc);
    EXPECT_EQ(*enc, hex(c.cipherHex));
    ZodData dec = ZodEncryptUtil::deCryptDES(data(hex(c.cipherHex)), kKey);
    ASSERT_TRUE(dec);
    EXPECT_EQ(*dec, bytes(c.plain));
  }
  // Only the first 8 key bytes count.
  ZodData longer = ZodEncryptUtil::enCryptDES(data(bytes("01234567")), "Zod-Test and more");
  // The long key begins with the 8 bytes of kKey, so the answer must equal that of the third case.
  ASSERT_TRUE(longer);
  EXPECT_EQ(*longer, hex(kDesCases[2].cipherHex));
}

TEST(ZodEncryptUtilTest, DesRefusesShortKeysBadInputAndWrongKeys) {
  const ZodData plain = data(bytes("payload"));
  // This key is 7 characters long, one short of the 8 bytes needed; a short key is refused, not
  // filled up.
  EXPECT_FALSE(ZodEncryptUtil::enCryptDES(plain, "7 bytes"));
  EXPECT_FALSE(ZodEncryptUtil::enCryptDES(plain, ""));
  EXPECT_FALSE(ZodEncryptUtil::deCryptDES(data(hex(kDesCases[1].cipherHex)), "short"));
  EXPECT_FALSE(ZodEncryptUtil::enCryptDES(nullptr, kKey));
  EXPECT_FALSE(ZodEncryptUtil::deCryptDES(nullptr, kKey));
  // Not a whole number of blocks, and nothing at all.
  EXPECT_FALSE(ZodEncryptUtil::deCryptDES(data(hex("a78bdb61d1684bd41f")), kKey));
  // Even an empty text encrypts to one 8-byte block, so an empty ciphertext cannot be valid.
  EXPECT_FALSE(ZodEncryptUtil::deCryptDES(data({}), kKey));
  // The wrong key fails the padding check.
  EXPECT_FALSE(ZodEncryptUtil::deCryptDES(data(hex(kDesCases[0].cipherHex)), "Wrong-Ky"));

  auto des = ZodEncryptUtil::getEncrypt(ZodEncryptUtil::kTypeDES);
  ASSERT_TRUE(des);
  ZodData enc = des->encrypt(plain, kKey);
  ASSERT_TRUE(enc);
  // "payload" has 7 bytes, and one byte of padding fills the block.
  EXPECT_EQ(enc->size(), 8u);
  ZodData dec = des->decrypt(enc, kKey);
  ASSERT_TRUE(dec);
  EXPECT_EQ(*dec, *plain);
}

TEST(ZodEncryptUtilTest, Md5IsUpperHexOfTheBytesBeforeAnyNul) {
  EXPECT_EQ(ZodEncryptUtil::MD5(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(ZodEncryptUtil::MD5("abc"), "900150983CD24FB0D6963F7D28E17F72");
  // The explicit length 7 keeps the NUL and "def" in the string; without it the constructor would
  // stop at "abc" and this would repeat the check above.
  EXPECT_EQ(ZodEncryptUtil::MD5(std::string("abc\0def", 7)), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(ZodFactoriesTest, SharedInstancesAndUnsupportedTypes) {
  pf::LogCapture log;
  // The two factories number their types separately: 1 is a cipher but no zip type, and 2 is a zip
  // but no cipher type, which the refusals below rely on.
  EXPECT_EQ(ZodEncryptUtil::getEncrypt(1), ZodEncryptUtil::getEncrypt(1));
  EXPECT_EQ(ZodZipUtil::getZodZipUtil(2), ZodZipUtil::getZodZipUtil(2));
  // Quiet while the console log is off.
  EXPECT_FALSE(ZodEncryptUtil::getEncrypt(2));
  EXPECT_TRUE(log.lines().empty());

  // Level 1 is enough for <ERROR> lines, so the same refusal that was silent above now leaves one.
  setConsoleLogLevel(1);
  EXPECT_FALSE(ZodEncryptUtil::getEncrypt(2));
  EXPECT_FALSE(ZodZipUtil::getZodZipUtil(1));
  EXPECT_TRUE(log.contains("<ERROR> Ruzar: unsupported enc type"));
  EXPECT_TRUE(log.contains("<ERROR> Ruzar: unsupported zip type"));
}

// Runs a shell command; true on exit status 0.
bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

std::vector<std::uint8_t> readBytes(const std::string& path) { return bytes(pf::testing::readFile(path)); }
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& b) {
  pf::testing::writeFile(path, std::string(b.begin(), b.end()));
}

// Some text that compresses, of `n` bytes.
std::vector<std::uint8_t> sample(std::size_t n) {
  std::vector<std::uint8_t> b(n);
  // Repeats a 17-character phrase and shifts its characters by 0, 1 or 2, changing every 997
  // bytes, so the data compresses without being one plain cycle. At i = 997 the phrase index is
  // 11, a space, and the shift is 1, which gives '!'.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>("stack frame 0x1f "[i % 17] + i / 997 % 3);
  return b;
}

TEST(ZodZipUtilTest, GzipOutputIsReadByTheGzipTool) {
  pf::testing::TempDir dir;
  auto zipper = ZodZipUtil::getZodZipUtil(ZodZipUtil::kTypeGZip);
  // 70000 bytes reach past deflate's 32 KiB window, and 1 byte is the smallest input that is
  // really compressed here.
  for (std::size_t n : {1u, 2u, 100u, 70000u}) {
    SCOPED_TRACE(n);
    const auto plain = sample(n);
    ZodData z = zipper->zip(data(plain));
    ASSERT_TRUE(z);
    // A gzip member has a 10-byte header and an 8-byte trailer, so 18 bytes is the least it can
    // take.
    ASSERT_GE(z->size(), 18u);
    EXPECT_EQ((*z)[0], 0x1F);
    EXPECT_EQ((*z)[1], 0x8B);
    writeBytes(dir.file("body.gz"), *z);
    ASSERT_TRUE(run("gzip -dc '" + dir.file("body.gz") + "' > '" + dir.file("body") + "'"));
    EXPECT_EQ(readBytes(dir.file("body")), plain);
    ZodData back = zipper->unzip(z);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, plain);
  }
}

TEST(ZodZipUtilTest, UnzipReadsTheGzipToolAndZlibStreams) {
  pf::testing::TempDir dir;
  const auto plain = sample(5000);
  writeBytes(dir.file("in"), plain);
  ASSERT_TRUE(run("gzip -9 -c '" + dir.file("in") + "' > '" + dir.file("in.gz") + "'"));
  ZodData fromTool = ZodZipUtil::gunzip(data(readBytes(dir.file("in.gz"))));
  ASSERT_TRUE(fromTool);
  EXPECT_EQ(*fromTool, plain);

  std::vector<std::uint8_t> zlibbed(compressBound(plain.size()));
  // compress2() reads len as the room available and writes back the bytes used; the resize below
  // drops the unused tail, which would otherwise follow the stream.
  uLongf len = zlibbed.size();
  ASSERT_EQ(compress2(zlibbed.data(), &len, plain.data(), plain.size(), 6), Z_OK);
  zlibbed.resize(len);
  // The low four bits, 8, name deflate and the high four, 7, a 32 KiB window.
  ASSERT_EQ(zlibbed[0], 0x78);  // a zlib header, not gzip
  ZodData fromZlib = ZodZipUtil::gunzip(data(zlibbed));
  ASSERT_TRUE(fromZlib);
  EXPECT_EQ(*fromZlib, plain);
}

TEST(ZodZipUtilTest, EmptyAndNilInputs) {
  // Empty and null stay apart: empty comes back as the same non-null handle, null comes back as
  // null. gzipCompress() differs, building a whole member even for no bytes.
  const ZodData empty = data({});
  EXPECT_EQ(ZodZipUtil::gzip(empty), empty);  // the same object, not a copy
  EXPECT_EQ(ZodZipUtil::gunzip(empty), empty);
  EXPECT_FALSE(ZodZipUtil::gzip(nullptr));
  EXPECT_FALSE(ZodZipUtil::gunzip(nullptr));
}

TEST(ZodZipUtilTest, UnzipRefusesDamagedTruncatedAndOversizedStreams) {
  const auto plain = sample(4000);
  ZodData z = ZodZipUtil::gzip(data(plain));
  ASSERT_TRUE(z);
  // Cut short: must not come back as a shorter body.
  std::vector<std::uint8_t> cut(z->begin(), z->end() - 9);
  // Nine bytes take away the whole 8-byte trailer and the last byte of the deflate data.
  EXPECT_FALSE(ZodZipUtil::gunzip(data(cut)));
  std::vector<std::uint8_t> headerOnly(z->begin(), z->begin() + 10);
  EXPECT_FALSE(ZodZipUtil::gunzip(data(headerOnly)));
  EXPECT_FALSE(ZodZipUtil::gunzip(data(bytes("not compressed at all"))));
  std::vector<std::uint8_t> damaged = *z;
  // The trailer starts 8 bytes from the end with the CRC, so size - 6 is its third byte; the
  // deflate data and the length stay intact.
  damaged[damaged.size() - 6] ^= 0xFF;  // CRC-32 no longer matches
  EXPECT_FALSE(ZodZipUtil::gunzip(data(damaged)));

  // Exactly the cap inflates; one byte more is refused.
  std::vector<std::uint8_t> atCap(ZodZipUtil::kMaxInflatedSize, 'x');
  ZodData zAtCap = ZodZipUtil::gzip(data(atCap));
  ASSERT_TRUE(zAtCap);
  // A run of one repeated letter shrinks to a tiny fraction, so the compressed size says little
  // about the inflated one and the cap has to apply to the output.
  EXPECT_LT(zAtCap->size(), 100000u);
  ZodData back = ZodZipUtil::gunzip(zAtCap);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), atCap.size());
  atCap.push_back('x');
  EXPECT_FALSE(ZodZipUtil::gunzip(ZodZipUtil::gzip(data(atCap))));
}

TEST(ZodZipUtilTest, HandWrittenGzipMember) {
  pf::testing::TempDir dir;
  for (std::size_t n : {0u, 1u, 3000u}) {
    SCOPED_TRACE(n);
    const auto plain = sample(n);
    ZodData z = ZodZipUtil::gzipCompress(data(plain));
    ASSERT_TRUE(z);
    ASSERT_GE(z->size(), 18u);
    // The fixed header is the gzip magic, method 8 for deflate, no flags, a zero time stamp, 02
    // for strongest compression and FF for an unknown system. With no time in it, the header is
    // the same on every run.
    EXPECT_EQ(std::vector<std::uint8_t>(z->begin(), z->begin() + 10),
              hex("1F 8B 08 00 00000000 02 FF"));
    // Trailer: CRC-32 and length, little-endian.
    const uLong crc = crc32(0, plain.data(), static_cast<uInt>(plain.size()));
    const std::uint8_t* t = z->data() + z->size() - 8;
    // The top byte is widened before its shift, because a value of 0x80 or more shifted by 24
    // would run into the sign bit of an int.
    EXPECT_EQ(t[0] | t[1] << 8 | t[2] << 16 | static_cast<uLong>(t[3]) << 24, crc);
    // For n = 3000, or 0x0BB8, the four bytes are B8 0B 00 00.
    EXPECT_EQ(t[4] | t[5] << 8 | t[6] << 16 | static_cast<std::size_t>(t[7]) << 24, n);
    writeBytes(dir.file("m.gz"), *z);
    ASSERT_TRUE(run("gzip -dc '" + dir.file("m.gz") + "' > '" + dir.file("m") + "'"));
    EXPECT_EQ(readBytes(dir.file("m")), plain);
  }
}

TEST(ZodErrorPopulatorTest, FillsTheOutParameterOnly) {
  // With nowhere to put the error the call answers false.
  EXPECT_FALSE(ZodErrorPopulator::populateError(nullptr, 5, "x"));
  pf::ErrorPtr error;
  ASSERT_TRUE(ZodErrorPopulator::populateError(&error, 7, "decode failed"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "RuzarErrorDomain");
  EXPECT_EQ(error->code(), 7);
  EXPECT_EQ(error->userInfo().get(pf::kLocalizedDescriptionKey).string(), "decode failed");
  // The same pointer is used again: the new error replaces the old one, and without a description
  // its userInfo is empty instead of keeping "decode failed".
  ASSERT_TRUE(ZodErrorPopulator::populateError(&error, 8, std::nullopt));
  EXPECT_EQ(error->userInfo().size(), 0u);
}

}  // namespace
}  // namespace zod

// RSA of the device-id exchange against the openssl command-line tool: cipher
// blocks both ways, PKCS#12 files it exports, the PEM forms a public key may
// come in, and what must be refused.
#include "VsecSecurity/tsc/identity/SGDRSA.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VsecSecurity/net/VOVUtils.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Settings.h"
#include "platform/security/Keychain.h"
#include "sim/security/DeviceKeys.h"
#include "tests/VsecSecurity/tsc/DeviceIdTestSupport.h"

namespace vsec {
namespace {

constexpr std::size_t kBlock = 128;

pf::Data bytes(const std::string& s) { return pf::Data(s.begin(), s.end()); }
std::string text(const pf::Data& d) { return std::string(d.begin(), d.end()); }

bool commandSucceeds(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

void setKeySetting(const std::string& key, const std::string& value) {
  ::setenv(pf::Settings::environmentName(key).c_str(), value.c_str(), 1);
}

// The DER SubjectPublicKeyInfo of a key.
pf::Data spki(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key, &der);
  pf::Data out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}

// The PKCS#1 RSAPublicKey of an RSA key.
pf::Data pkcs1(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int n = i2d_PublicKey(key, &der);
  pf::Data out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}

std::string base64(const pf::Data& d) { return VOVUtils::encodeBase64Data(d).value_or(""); }

class RsaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = sim::DeviceKeys::make();
    ASSERT_TRUE(keys_);
    ASSERT_TRUE(keys_->install(home_.path()));
    pf::testing::writeFile(file("sdk.pem"), keys_->sdkPrivateKeyPEM());
    pf::testing::writeFile(file("sdk.pub"), keys_->sdkPublicKeyPEM());
  }

  std::string file(const std::string& name) const { return dir_.file(name); }

  // Each cipher block decrypted by the openssl tool with the app's private key.
  std::optional<std::string> cliDecrypt(const std::string& cipherBase64) {
    std::optional<pf::Data> cipher = VOVUtils::decodeBase64String(cipherBase64);
    if (!cipher || cipher->size() % kBlock != 0) return std::nullopt;
    std::string plain;
    for (std::size_t at = 0; at < cipher->size(); at += kBlock) {
      pf::testing::writeFile(file("block"), text(pf::Data(cipher->begin() + static_cast<long>(at),
                                                          cipher->begin() + static_cast<long>(at + kBlock))));
      if (!commandSucceeds("openssl pkeyutl -decrypt -inkey '" + file("sdk.pem") +
               "' -pkeyopt rsa_padding_mode:pkcs1 -in '" + file("block") + "' -out '" +
               file("plain") + "'")) {
        return std::nullopt;
      }
      plain += pf::testing::readFile(file("plain"));
    }
    return plain;
  }

  // `plain` encrypted by the openssl tool in chunks of 117 bytes with
  // `keyOption` (e.g. "-pubin -inkey <pem>"), as Base64.
  std::string cliEncrypt(const std::string& plain, const std::string& keyOption) {
    std::string cipher;
    for (std::size_t at = 0; at < plain.size(); at += kBlock - 11) {
      pf::testing::writeFile(file("chunk"), plain.substr(at, kBlock - 11));
      EXPECT_TRUE(commandSucceeds("openssl pkeyutl -encrypt " + keyOption +
                      " -pkeyopt rsa_padding_mode:pkcs1 -in '" + file("chunk") + "' -out '" +
                      file("cipher") + "'"));
      cipher += pf::testing::readFile(file("cipher"));
    }
    return base64(bytes(cipher));
  }

  testing::ScopedDeviceIdHome home_;
  pf::testing::TempDir dir_;
  std::shared_ptr<const sim::DeviceKeys> keys_;
};

TEST_F(RsaTest, BlocksInteroperateWithTheOpensslTool) {
  struct Case {
    std::size_t plainSize;
    std::size_t base64Size;
  };
  for (const Case& c : {Case{1, 172}, Case{117, 172}, Case{118, 344}, Case{234, 344}, Case{235, 512}}) {
    std::string plain;
    for (std::size_t i = 0; i < c.plainSize; ++i) plain += static_cast<char>('a' + i % 26);
    std::optional<std::string> cipher = SGDRSA::encryptString(plain, keys_->sdkPublicKeyPEM());
    ASSERT_TRUE(cipher.has_value()) << c.plainSize;
    EXPECT_EQ(cipher->size(), c.base64Size) << c.plainSize;
    EXPECT_EQ(cliDecrypt(*cipher), plain) << c.plainSize;

    const std::string fromCli = cliEncrypt(plain, "-pubin -inkey '" + file("sdk.pub") + "'");
    EXPECT_EQ(SGDRSA::decryptString(fromCli), plain) << c.plainSize;
  }
  // A full first block of UTF-8 text whose characters straddle the chunk
  // edge comes back whole.
  const std::string mixed = std::string(116, 'x') + "设备标识" + std::string(40, 'y');
  EXPECT_EQ(SGDRSA::decryptString(*SGDRSA::encryptString(mixed, keys_->sdkPublicKeyPEM())), mixed);
}

TEST_F(RsaTest, PemFormsImportTheSameKeyUnderTheOneTag) {
  const std::string body = base64(spki(keys_->sdkKey()));
  ASSERT_EQ(body.size(), 216u);
  std::string crlf;
  for (std::size_t at = 0; at < body.size(); at += 64) crlf += body.substr(at, 64) + "\r\n";
  const std::string forms[] = {
      "-----BEGIN PUBLIC KEY-----\n" + body + "\n-----END PUBLIC KEY-----",
      "-----BEGIN PUBLIC KEY-----\r\n" + crlf + "-----END PUBLIC KEY-----\r\n",
      body,
      " \t" + crlf,
      keys_->sdkPublicKeyPEM(),
  };
  for (const std::string& pem : forms) {
    SGDRSAKey key = SGDRSA::addPublicKey(pem);
    ASSERT_TRUE(key) << pem;
    EXPECT_EQ(EVP_PKEY_eq(key.get(), keys_->sdkKey()), 1) << pem;
  }
  // One key item under the fixed tag, replaced by the next import.
  const pf::Data tag = bytes(SGDRSA::kPublicKeyTag);
  pf::Data stored;
  ASSERT_EQ(pf::Keychain::standard().findKey(pf::kSecAttrKeyTypeRSA, pf::kSecAttrKeyClassPublic,
                                             tag, &stored),
            pf::errSecSuccess);
  EXPECT_EQ(stored, pkcs1(keys_->sdkKey()));
  ASSERT_TRUE(SGDRSA::addPublicKey(keys_->servicePublicKeyPEM()));
  ASSERT_EQ(pf::Keychain::standard().findKey(pf::kSecAttrKeyTypeRSA, pf::kSecAttrKeyClassPublic,
                                             tag, &stored),
            pf::errSecSuccess);
  EXPECT_EQ(stored, pkcs1(keys_->serviceKey()));
}

TEST_F(RsaTest, OnlyAnRsaSubjectPublicKeyInfoIsUnwrapped) {
  const pf::Data der = spki(keys_->sdkKey());
  EXPECT_EQ(SGDRSA::stripPublicKeyHeader(der), pkcs1(keys_->sdkKey()));
  // Long-form lengths, as a 2048-bit key has them.
  EVP_PKEY* big = EVP_RSA_gen(2048);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(SGDRSA::stripPublicKeyHeader(spki(big)), pkcs1(big));
  EVP_PKEY_free(big);

  // Another algorithm: refused everywhere.
  EVP_PKEY* ec = EVP_EC_gen("P-256");
  ASSERT_NE(ec, nullptr);
  const pf::Data ecDer = spki(ec);
  EVP_PKEY_free(ec);
  EXPECT_EQ(SGDRSA::stripPublicKeyHeader(ecDer), std::nullopt);
  const std::string ecPem = "-----BEGIN PUBLIC KEY-----\n" + base64(ecDer) + "\n-----END PUBLIC KEY-----";
  EXPECT_FALSE(SGDRSA::addPublicKey(ecPem));
  EXPECT_EQ(SGDRSA::encryptString("fp", ecPem), std::nullopt);

  // Every cut short of the key bytes, and damaged headers.
  for (std::size_t n = 0; n < 23; ++n) {
    EXPECT_EQ(SGDRSA::stripPublicKeyHeader(pf::Data(der.begin(), der.begin() + static_cast<long>(n))),
              std::nullopt)
        << n;
  }
  for (std::size_t at : {0u, 4u, 17u, 18u, 21u}) {  // SEQUENCE, OID, BIT STRING, unused bits
    pf::Data damaged = der;
    damaged[at] ^= 0x01;
    EXPECT_EQ(SGDRSA::stripPublicKeyHeader(damaged), std::nullopt) << at;
  }
  EXPECT_EQ(SGDRSA::encryptString("fp", "-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----"),
            std::nullopt);
  EXPECT_EQ(SGDRSA::encryptString("", keys_->sdkPublicKeyPEM()), std::nullopt);
}

TEST_F(RsaTest, PrivateKeyComesFromAPkcs12FileTheToolExports) {
  const std::string req = "openssl req -x509 -newkey rsa:1024 -nodes -subj /CN=did -days 30 -keyout '" +
                          file("k.pem") + "' -out '" + file("c.pem") + "'";
  ASSERT_TRUE(commandSucceeds(req));
  ASSERT_TRUE(commandSucceeds("openssl pkcs12 -export -inkey '" + file("k.pem") + "' -in '" + file("c.pem") +
                  "' -passout pass: -out '" + file("open.p12") + "'"));
  ASSERT_TRUE(commandSucceeds("openssl pkcs12 -export -inkey '" + file("k.pem") + "' -in '" + file("c.pem") +
                  "' -passout pass:s3cret -out '" + file("locked.p12") + "'"));
  const std::string plain = "{\"deviceId\":\"D42\"}";
  const std::string cipher = cliEncrypt(plain, "-certin -inkey '" + file("c.pem") + "'");

  setKeySetting("VsecPrivateKeyPath", file("open.p12"));
  EXPECT_TRUE(SGDRSA::addPrivateKey());
  EXPECT_EQ(SGDRSA::decryptString(cipher), plain);

  // A protected file needs its passphrase in the settings.
  setKeySetting("VsecPrivateKeyPath", file("locked.p12"));
  EXPECT_FALSE(SGDRSA::addPrivateKey());
  EXPECT_EQ(SGDRSA::decryptString(cipher), std::nullopt);
  setKeySetting("VsecPrivateKeyPassphrase", "s3cret");
  EXPECT_EQ(SGDRSA::decryptString(cipher), plain);

  setKeySetting("VsecPrivateKeyPath", file("missing.p12"));
  EXPECT_EQ(SGDRSA::decryptString(cipher), std::nullopt);
}

TEST_F(RsaTest, KeysWhoseCertificateDoesNotCheckOutAreNotUsed) {
  const std::string cipher = *SGDRSA::encryptString("D42", keys_->sdkPublicKeyPEM());
  ASSERT_EQ(SGDRSA::decryptString(cipher), "D42");
  SGDRSAKey certified = SGDRSA::addPubKey("ignored");
  ASSERT_TRUE(certified);
  EXPECT_EQ(EVP_PKEY_eq(certified.get(), keys_->sdkKey()), 1);

  // Twenty years on, the certificate has run out.
  pf::ScopedVirtualClock later(pf::Clock::now() + 20.0 * 365 * 86400);
  EXPECT_FALSE(SGDRSA::addPrivateKey());
  EXPECT_EQ(SGDRSA::decryptString(cipher), std::nullopt);
  EXPECT_FALSE(SGDRSA::addPubKey(""));
}

TEST_F(RsaTest, DamagedCipherTextDecryptsToNothing) {
  const std::string cipher = *SGDRSA::encryptString(std::string(150, 'z'), keys_->sdkPublicKeyPEM());
  pf::Data raw = *VOVUtils::decodeBase64String(cipher);
  raw[kBlock + 3] ^= 0x40;  // the second block
  EXPECT_EQ(SGDRSA::decryptData(raw), std::nullopt);
  // Blocks of another key, text that is not Base64, nothing at all.
  const std::string foreign = *SGDRSA::encryptString("D42", keys_->servicePublicKeyPEM());
  EXPECT_EQ(SGDRSA::decryptString(foreign), std::nullopt);
  EXPECT_EQ(SGDRSA::decryptString("not*base64"), std::nullopt);
  EXPECT_EQ(SGDRSA::decryptString(""), std::nullopt);
  EXPECT_EQ(SGDRSA::decryptData(pf::Data()), std::nullopt);
}

TEST_F(RsaTest, KeyMaterialKeptInAFolderIsReadBackOnTheNextRun) {
  const std::string folder = file("keys");
  auto first = sim::DeviceKeys::loadOrMake(folder);
  auto second = sim::DeviceKeys::loadOrMake(folder);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(EVP_PKEY_eq(first->serviceKey(), second->serviceKey()), 1);
  EXPECT_EQ(EVP_PKEY_eq(first->sdkKey(), second->sdkKey()), 1);
  EXPECT_EQ(second->pkcs12(), first->pkcs12());
  EXPECT_NE(EVP_PKEY_eq(first->sdkKey(), keys_->sdkKey()), 1);
  // The app's files from the kept set decrypt what its public key encrypts.
  ASSERT_TRUE(second->install(home_.path()));
  EXPECT_EQ(SGDRSA::decryptString(*SGDRSA::encryptString("D42", first->sdkPublicKeyPEM())), "D42");
}

// A private key in PKCS#8 PEM.
std::string privatePEM(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string out;
  if (bio && PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    out.assign(data, static_cast<std::size_t>(n));
  }
  BIO_free(bio);
  return out;
}

// A kept set that does not hang together is never used: a new one is made
// and kept in its place.
TEST_F(RsaTest, KeptKeyMaterialThatIsDamagedOrMismatchedIsMadeAfresh) {
  EVP_PKEY* small = EVP_RSA_gen(512);
  ASSERT_TRUE(small);
  const std::string smallKey = privatePEM(small);
  EVP_PKEY_free(small);
  const std::string otherPkcs12 = keys_->pkcs12();  // another set's files
  const std::string otherCertificate = keys_->sdkCertificateDER();
  struct Damage {
    const char* what;
    const char* file;
    std::function<std::string(const sim::DeviceKeys& kept)> bytes;  // "": the file is removed
  };
  const std::vector<Damage> damages = {
      {"a missing PKCS#12 file", "private_key.p12", [](const auto&) { return std::string(); }},
      {"a PKCS#12 file cut short", "private_key.p12",
       [](const auto& kept) { return kept.pkcs12().substr(0, kept.pkcs12().size() / 2); }},
      {"another set's PKCS#12 file", "private_key.p12", [&](const auto&) { return otherPkcs12; }},
      {"another set's certificate", "public_key.der", [&](const auto&) { return otherCertificate; }},
      {"a certificate with bytes after it", "public_key.der",
       [](const auto& kept) { return kept.sdkCertificateDER() + "@"; }},
      {"a service key that is not a key", "service_private_key.pem",
       [](const auto&) { return std::string("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"); }},
      {"a service key of another size", "service_private_key.pem", [&](const auto&) { return smallKey; }},
  };
  for (std::size_t i = 0; i < damages.size(); ++i) {
    const Damage& damage = damages[i];
    SCOPED_TRACE(damage.what);
    const std::string folder = file("kept" + std::to_string(i));
    auto kept = sim::DeviceKeys::loadOrMake(folder);
    ASSERT_TRUE(kept);
    const std::string path = folder + "/" + damage.file;
    const std::string bytes = damage.bytes(*kept);
    if (bytes.empty()) {
      ASSERT_EQ(std::remove(path.c_str()), 0);
    } else {
      pf::testing::writeFile(path, bytes);
    }
    auto again = sim::DeviceKeys::loadOrMake(folder);
    ASSERT_TRUE(again);
    EXPECT_NE(EVP_PKEY_eq(again->sdkKey(), kept->sdkKey()), 1);
    EXPECT_NE(EVP_PKEY_eq(again->serviceKey(), kept->serviceKey()), 1);
    // The new set is what the folder keeps now, and it works.
    auto third = sim::DeviceKeys::loadOrMake(folder);
    ASSERT_TRUE(third);
    EXPECT_EQ(EVP_PKEY_eq(third->sdkKey(), again->sdkKey()), 1);
    EXPECT_EQ(third->pkcs12(), again->pkcs12());
    ASSERT_TRUE(third->install(home_.path()));
    EXPECT_EQ(SGDRSA::decryptString(*SGDRSA::encryptString("D42", third->sdkPublicKeyPEM())), "D42");
  }
}

}  // namespace
}  // namespace vsec

/*
 * Encodes a request package into the bytes to be sent and decodes the bytes of a reply into a
 * response package. On the way out the header's body is compressed, then enciphered, and the
 * header is put into an envelope under reqKey_; a reply goes through the same steps backwards,
 * with its own key. Each direction has one try block for the envelope and one for the body, and an
 * exception in either is logged and becomes a null result with an error.
 */
#include "Zod/protocol/internal/ZodReqDataPackage.h"

#include <atomic>
#include <exception>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodEncryptUtil.h"
#include "Zod/ZodErrorPopulator.h"
#include "Zod/ZodZipUtil.h"
#include "Zod/protocol/RequestPkg.h"
#include "Zod/protocol/ResponsePkg.h"
#include "Zod/protocol/UniPacket.h"
#include "platform/foundation/Settings.h"
#include "Zod/ZodRuntime.h"

namespace zod {

namespace {

constexpr std::int64_t kErrorCodec = 5;
constexpr std::int64_t kErrorSerialize = 7;
constexpr std::int64_t kErrorNoPackage = 8;

// Always returns false, but callers here use it for its effect: in "return fail(...), nullptr" the
// comma operator first fills in the error and then yields the null result.
bool fail(pf::ErrorPtr* error, std::int64_t code, const std::string& text) {
  ZodErrorPopulator::populateError(error, code, text);
  return false;
}

}  // namespace

// The keys are read once, at construction. A later change of the request key setting does not
// reach this object; setEncKey does.
ZodReqDataPackage::ZodReqDataPackage()
    : encKey_(pf::Settings::string(kRequestKeySetting)),
      encPubKey_(pf::Settings::string(kResponseKeySetting)) {}

// Only reads the counter and reserves nothing, so a concurrent createReqData may take this id
// first.
std::int32_t ZodReqDataPackage::nextRequestId() { return ZodRuntime::current().requestIds().load(); }

ZodData ZodReqDataPackage::createReqData(pf::ErrorPtr* error) {
  if (!requestPackage_) {
    fail(error, kErrorNoPackage, "error requestPackage is nil ");
    return nullptr;
  }

  RequestPkg header;
  try {
    requestPackage_->createPKGModel(&header);
    // An empty body skips both steps and stays empty; createRspData makes the same exception for
    // replies.
    if (!header.sBuffer.empty()) {
      auto zipper = ZodZipUtil::getZodZipUtil(ZodZipUtil::kTypeGZip);
      if (!zipper) return fail(error, kErrorCodec, "error got zip util"), nullptr;
      // Compression has to come first, because enciphered bytes hardly compress. The body is moved
      // out here and header.sBuffer is filled again only after both steps succeed; on a failure
      // the header is simply dropped.
      ZodData zipped = zipper->zip(makeData(std::move(header.sBuffer)));
      if (!zipped) {
        consoleLog(kConsoleError, "<ERROR> Ruzar: error zip data");
        return fail(error, kErrorCodec, "error zip data"), nullptr;
      }
      auto cipher = ZodEncryptUtil::getEncrypt(ZodEncryptUtil::kTypeDES);
      if (!cipher) return fail(error, kErrorCodec, "error got encrypt util"), nullptr;
      ZodData enciphered = cipher->encrypt(zipped, encKey_);
      if (!enciphered) {
        consoleLog(kConsoleError, "<ERROR> Ruzar: error encrypt data");
        return fail(error, kErrorCodec, "error encrypt data"), nullptr;
      }
      header.sBuffer = *enciphered;
    }
  } catch (const std::exception& e) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: packet request data occur error: %s", e.what());
    fail(error, kErrorSerialize, std::string("packet request data occur error: ") + e.what());
    return nullptr;
  } catch (...) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: packet request data occur unknown error");
    fail(error, kErrorSerialize, "packet request data occur unknown error");
    return nullptr;
  }

  try {
    analyticspkg::UniPacket packet;
    packet.version = 2;
    packet.packetType = 0;
    packet.messageType = 0;
    packet.timeout = 0;
    packet.servantName = reqServant_;
    packet.funcName = reqFunc_;
    packet.put(reqKey_, header);
    // fetch_add returns the value before the increment: with the counter at 7 this packet carries
    // 7 and the next one 8. Being atomic, it gives concurrent exchanges different ids. A failure
    // in the body steps above uses up no id, but a failing encode below does.
    packet.requestId = ZodRuntime::current().requestIds().fetch_add(1);
    pf::Data out;
    packet.encode(out);
    return makeData(std::move(out));
  } catch (const std::exception& e) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: encode request data occur error: %s", e.what());
    fail(error, kErrorSerialize, std::string("encode request data occur error: ") + e.what());
  } catch (...) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: encode request data occur unknown error");
    fail(error, kErrorSerialize, "encode request data occur unknown error");
  }
  // Reached only from the two handlers above, after they have reported the error.
  return nullptr;
}

std::shared_ptr<ZodResponsePackage> ZodReqDataPackage::createRspData(const ZodData& data,
                                                                     pf::ErrorPtr* error) {
  // Missing data ends here too, without an error, so a caller must test the result itself and not
  // only the error.
  if (!data || data->size() < 4) return nullptr;

  ResponsePkg header;
  try {
    analyticspkg::UniPacket packet;
    packet.decode(data->data(), data->size());
    // Looks the header up under the same reqKey_ that createReqData uses, so changing the key
    // between request and reply changes where the reply is sought.
    packet.get(reqKey_, header);
  } catch (const std::exception& e) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: decode response data occur error: %s", e.what());
    fail(error, kErrorSerialize, std::string("decode response data occur error: ") + e.what());
    return nullptr;
  } catch (...) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: decode response data occur unknown error");
    fail(error, kErrorSerialize, "decode response data occur unknown error");
    return nullptr;
  }

  try {
    if (!header.sBuffer.empty()) {
      auto cipher = ZodEncryptUtil::getEncrypt(ZodEncryptUtil::kTypeDES);
      if (!cipher) return fail(error, kErrorCodec, "error got encrypt util"), nullptr;
      // An empty encPubKey_ is replaced by the setting, read anew for each such reply.
      const std::string key =
          encPubKey_.empty() ? pf::Settings::string(kResponseKeySetting) : encPubKey_;
      // Deciphering comes before unzipping, the reverse of the order in createReqData.
      ZodData plain = cipher->decrypt(makeData(std::move(header.sBuffer)), key);
      if (!plain) {
        consoleLog(kConsoleError, "<ERROR> Ruzar: error decrypt  data");
        return fail(error, kErrorCodec, "error encrypt data"), nullptr;
      }
      auto zipper = ZodZipUtil::getZodZipUtil(ZodZipUtil::kTypeGZip);
      if (!zipper) return fail(error, kErrorCodec, "error got zip util"), nullptr;
      ZodData unzipped = zipper->unzip(plain);
      if (!unzipped) {
        consoleLog(kConsoleError, "<ERROR> Ruzar: error unzip  data");
        return fail(error, kErrorCodec, "error unzip data"), nullptr;
      }
      header.sBuffer = *unzipped;
    }
    // The body is plain by now, as the registered class expects. The call stays inside the try
    // block because that class's reader may throw on malformed content.
    return ZodResponsePackage::responsePackageWithPKGModel(header);
  } catch (const std::exception& e) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: packet response data occur error: %s", e.what());
    fail(error, kErrorSerialize, std::string("packet response data occur error: ") + e.what());
  } catch (...) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: packet response data occur unknown error");
    fail(error, kErrorSerialize, "");
  }
  return nullptr;
}

}  // namespace zod

/*
 * Prepares the code-script package and then computes dynamic codes with it. A preparation runs
 * from the version check to an archive (local, bundled or downloaded), its extraction on a
 * background queue and the page load, and ends in ready or failed, which didAlgorithmCompletion()
 * reports. The QR and digit roads share this one state and package but keep separate blocks and
 * results. Script codes come back later through shouldStartLoad(), digit codes within the call.
 * Fields belong to the main thread; background work gets copies and returns with a preparation
 * number, so that late results can be told apart.
 */
#include "VsecSecurity/tsc/codes/DIVIZAlgorithmKit.h"

#include <cstdio>
#include <cstdlib>

#include "VsecSecurity/net/VOVCheckAlgorithmModel.h"
#include "VsecSecurity/runtime/VsecRuntime.h"
#include "VsecSecurity/tsc/codes/PGSMD5.h"
#include "VsecSecurity/tsc/codes/VOVDownLoadMG.h"
#include "VsecSecurity/tsc/codes/internal/AlgorithmPackage.h"
#include "VsecSecurity/tsc/codes/internal/AlgorithmPageHost.h"
#include "VsecSecurity/tsc/identity/SGDDID.h"
#include "VsecSecurity/tsc/identity/VSECDevice.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/foundation/Settings.h"

namespace vsec {

namespace {

using namespace algorithm_internal;

// The notification's object: one constant per state, so observers read the
// state without the kit's help (stateOf).
constexpr std::int64_t kStateObjects[] = {0, 1, 2, 3};

constexpr const char* kDownloadPath = "/rest/authority/downLoad/algorithm";

// A missing key or a value of another kind becomes nil, while an empty string stays an empty
// string.
std::optional<std::string> contextText(const pf::Value& context, const char* key) {
  const pf::Value v = context.get(key);
  if (v.isString()) return v.string();
  if (v.isNumber()) return v.stringValue();
  return std::nullopt;
}

// A text as a script literal: the JSON string form, which the page's
// script reads as exactly that text. Nil (or a text that is no UTF-8)
// becomes null.
std::string scriptLiteral(const std::optional<std::string>& text) {
  if (!text) return "null";
  pf::JSONSerialization::WriteOptions options;
  // A lone string is no array or object at the top level, so the writer has to be told to accept
  // it.
  options.allowFragments = true;
  options.escapeSlashes = false;
  std::string literal = pf::JSONSerialization::write(pf::Value(*text), nullptr, options);
  // An empty result can only mean failure, since even the empty text is written as two quote
  // marks.
  return literal.empty() ? "null" : literal;
}

// The version as the page takes it: ten times the version, no decimals.
std::string scriptVersion(const std::optional<std::string>& version) {
  char buffer[64];
  // Rounding absorbs the floating-point error of the product: "2.3" gives "23" even if the product
  // falls a hair below 23. Nil, or text that does not start with a number, gives "0".
  std::snprintf(buffer, sizeof buffer, "%0.0f", (version ? std::strtod(version->c_str(), nullptr) : 0.0) * 10);
  return buffer;
}

}  // namespace

std::shared_ptr<DIVIZAlgorithmKit> DIVIZAlgorithmKit::sharedInstance() {
  // The constructor is public because make_shared needs it; its Tag parameter is a private type,
  // which other code cannot name.
  return VsecRuntime::current().shared<DIVIZAlgorithmKit>(
      [] { return std::make_shared<DIVIZAlgorithmKit>(Tag{}); });
}

std::optional<std::int64_t> DIVIZAlgorithmKit::stateOf(const pf::Notification& n) {
  if (n.name != kVOVNotificationAlgorithmState) return std::nullopt;
  // Taken by reference on purpose: the match is by address, not by value, so a copied loop
  // variable would never match. A notification whose object is some other variable holding 2 gives
  // nil.
  for (const std::int64_t& state : kStateObjects) {
    if (n.object == &state) return state;
  }
  return std::nullopt;
}

DIVIZAlgorithmKit::DIVIZAlgorithmKit(Tag) {}

DIVIZAlgorithmKit::~DIVIZAlgorithmKit() {
  // Token 0 means that no download was ever started and nothing was registered.
  if (downloadObserver_) pf::NotificationCenter::defaultCenter().removeObserver(downloadObserver_);
}

// ---- initialisation ---------------------------------------------------------

bool DIVIZAlgorithmKit::initAlgorithm(const pf::Value& context, StateBlock completion) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Both roads share the state, so a QR start is refused while a digit preparation runs or once
  // the package is ready. The check comes before the block is stored; otherwise a refused call
  // would replace the block of the running preparation.
  if (algorithmState_ != kStateNotStarted && algorithmState_ != kStateFailed) return false;
  algorithmCheckBlock_ = std::move(completion);
  isQR_ = true;
  return startPreparing(context, true);
}

bool DIVIZAlgorithmKit::initDigitAlgorithm(const pf::Value& context, StateBlock completion) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Tested before the fields are touched, as in initAlgorithm().
  if (algorithmState_ != kStateNotStarted && algorithmState_ != kStateFailed) return false;
  digitAlgorithmCheckBlock_ = std::move(completion);
  isDigit_ = true;
  return startPreparing(context, false);
}

bool DIVIZAlgorithmKit::startPreparing(const pf::Value& context, bool postPreparing) {
  sdkContext_ = context;
  // Raised before any work starts, so whatever this preparation launches carries the new number.
  // Work launched under number 1 is ignored once this reads 2.
  ++preparation_;
  setState(kStatePreparing);
  if (postPreparing) {
    // Posted before the check goes out, so that observers are told of state 1 ahead of the
    // outcome.
    pf::NotificationCenter::defaultCenter().post(kVOVNotificationAlgorithmState, &kStateObjects[kStatePreparing]);
  }
  checkAlgorithmVersion(context);
  return true;
}

void DIVIZAlgorithmKit::checkAlgorithmVersion(const pf::Value& context) {
  if (!checkAlgorithmModel_) {
    checkAlgorithmModel_ = std::make_shared<VOVCheckAlgorithmModel>();
    checkAlgorithmModel_->setDataSource(checkAlgorithmModel_);
    checkAlgorithmModel_->setResponseCheckPolicy(checkAlgorithmModel_);
    // Needs a kit owned by a shared_ptr, as sharedInstance() makes it.
    checkAlgorithmModel_->setDelegate(shared_from_this());
  }
  // The model outlives a failed preparation, so its inputs are set again each time; a new host or
  // context counts from the next start.
  checkAlgorithmModel_->setHostURL(hostURL_);
  checkAlgorithmModel_->setDeviceId(VSECDevice::deviceId());
  checkAlgorithmModel_->setPartnerCode(contextText(context, VSECSecurityContextPartnerCodeKey));
  checkAlgorithmModel_->setAppId(contextText(context, VSECSecurityContextAppId));
  // A model that can build no request (no host, no signing key) sends
  // nothing and reports nothing; the preparation fails instead of waiting
  // for ever.
  if (!checkAlgorithmModel_->requestForModel(*checkAlgorithmModel_)) {
    std::weak_ptr<DIVIZAlgorithmKit> weak = weak_from_this();
    const std::uint64_t preparation = preparation_;
    // Failing on a later turn of the main queue lets initAlgorithm() return true before its block
    // hears of the failure. By then the kit may be gone or in another preparation, hence the three
    // checks.
    pf::dispatch::async(pf::dispatch::mainQueue(), [weak, preparation] {
      auto kit = weak.lock();
      if (kit && kit->preparation_ == preparation && kit->algorithmState_ == kStatePreparing) kit->fail();
    });
    return;
  }
  checkAlgorithmModel_->sendRequest();
}

void DIVIZAlgorithmKit::modelDidRequestFinished(HMHTTPRequestModel& model, const pf::Value& result) {
  // Drops answers of other models and those that arrive once the preparation has ended, so a late
  // answer cannot disturb a ready kit.
  if (&model != checkAlgorithmModel_.get() || algorithmState_ != kStatePreparing) return;
  const std::optional<std::string> version = versionText(result.get("version"));
  if (!version) {
    pf::log("DIVIZAlgorithmKit: the service named no usable package version");
    return fail();
  }
  algorithmVersion_ = version;
  // The local archive is looked for first, for version "1" too: its first use copies the bundled
  // archive to Documents, and later preparations find it here. Only a version that is neither
  // local nor "1" needs the download.
  if (algorithmZipIsExistAtLocal(*version)) return unzipAndPrepareAlgorithmInBackground();
  if (*version == "1") return useBoundleAlgorithmInBackground();
  const pf::Value id = result.get("id");
  // Holds the package id, not a URL; downloadAlgorithmZip() builds the URL from it. The service
  // may send text or a number, so 17 becomes "17".
  algorithmDownloadURL_ = id.isString() || id.isNumber() ? std::optional<std::string>(id.stringValue()) : std::nullopt;
  if (!algorithmDownloadURL_ || algorithmDownloadURL_->empty()) {
    pf::log("DIVIZAlgorithmKit: the service named no package to download");
    return fail();
  }
  downloadAlgorithmZip();
}

void DIVIZAlgorithmKit::modelDidRequestFailed(HMHTTPRequestModel& model, const pf::ErrorPtr&) {
  // The error itself is not passed on; callers learn only that the state is 3.
  if (&model != checkAlgorithmModel_.get() || algorithmState_ != kStatePreparing) return;
  fail();
}

// ---- package files ------------------------------------------------------------

void DIVIZAlgorithmKit::runInBackground(std::function<bool()> work) {
  // Held weakly, so queued work does not keep the kit alive; if the kit is gone, the outcome is
  // dropped.
  std::weak_ptr<DIVIZAlgorithmKit> weak = weak_from_this();
  const std::uint64_t preparation = preparation_;
  // On the shared pool, whose workers the app host joins before exit.
  pf::dispatch::async(pf::dispatch::globalQueue(pf::dispatch::Priority::Low),
                      [work = std::move(work), weak, preparation] {
                        // Runs on a pool thread, so `work` must not touch the kit's fields. The
                        // callers capture paths and password by value for this reason.
                        const bool ok = work();
                        pf::dispatch::async(pf::dispatch::mainQueue(), [weak, preparation, ok] {
                          if (auto kit = weak.lock()) kit->didAlgorithmFilesIsReady(preparation, ok);
                        });
                      });
}

// A package that does not extract is removed, so the next preparation
// fetches it anew instead of failing on the same file for ever.
static bool extractOrDrop(const std::string& archive, const std::string& password, const std::string& folder) {
  if (extractPackage(archive, password, folder)) return true;
  pf::FileManager::removeItem(archive);
  return false;
}

void DIVIZAlgorithmKit::useBoundleAlgorithmInBackground() {
  const std::string archive = algorithmZipFilePathWithVersion("1");
  const std::string password = pf::Settings::string(kVsecAlgorithmZipPasswordSetting) + "1";
  const std::string folder = algorithmUnzipFilesPath();
  runInBackground([archive, password, folder] {
    // Extraction is tried only after a successful copy.
    return copyFallbackArchive(archive) && extractOrDrop(archive, password, folder);
  });
}

void DIVIZAlgorithmKit::unzipAndPrepareAlgorithmInBackground() {
  // Version, path and password are fixed here on the main thread and belong together; reading
  // algorithmVersion_ from the worker could mix two preparations.
  const std::string version = algorithmVersion_.value_or("");
  const std::string archive = algorithmZipFilePathWithVersion(version);
  const std::string password = pf::Settings::string(kVsecAlgorithmZipPasswordSetting) + version;
  const std::string folder = algorithmUnzipFilesPath();
  runInBackground([archive, password, folder] { return extractOrDrop(archive, password, folder); });
}

void DIVIZAlgorithmKit::downloadAlgorithmZip() {
  // Model and observer are made together and once. Registering again at each download would run
  // didReceiveNotification() several times for one completion.
  if (!downloadModel_) {
    downloadModel_ = VOVDownLoadMG::create();
    std::weak_ptr<DIVIZAlgorithmKit> weak = weak_from_this();
    downloadObserver_ = pf::NotificationCenter::defaultCenter().addObserver(
        this, kPGSSDKDownLoadCompletionNotification, nullptr, [weak](const pf::Notification& n) {
          if (auto kit = weak.lock()) kit->didReceiveNotification(n);
        });
  }
  downloadModel_->setServiceOrigin(hostURL_.value_or(""));
  // The id is the service's text: one path segment, escaped as such.
  const std::string segment = pf::url::percentEncode(*algorithmDownloadURL_, pf::url::CharacterSet::unreserved());
  const std::string url = hostURL_.value_or("") + kDownloadPath + "/" + segment;
  downloadModel_->startDownLoad(url, algorithmZipFilePathWithVersion(*algorithmVersion_));
}

void DIVIZAlgorithmKit::didReceiveNotification(const pf::Notification& n) {
  // A download that ends after the preparation did is ignored.
  if (algorithmState_ != kStatePreparing) return;
  // The error key's presence is the only sign of failure; its value is not looked at.
  if (n.userInfo.has(kPGSSDKNotificationKeyError)) {
    pf::log("DIVIZAlgorithmKit: the package could not be downloaded");
    return fail();
  }
  unzipAndPrepareAlgorithmInBackground();
}

void DIVIZAlgorithmKit::didAlgorithmFilesIsReady(std::uint64_t preparation, bool ok) {
  // The number rules out work of an earlier preparation, the state rules out one that has already
  // ended.
  if (preparation != preparation_ || algorithmState_ != kStatePreparing) return;
  if (!ok) {
    pf::log("DIVIZAlgorithmKit: the package could not be unpacked");
    return fail();
  }
  prepareWebView();
}

void DIVIZAlgorithmKit::prepareWebView() {
  const std::string folder = algorithmUnzipFilesPath();
  const std::string page = pf::FileManager::joinPath(folder, kPackagePageName);
  // An archive may extract well and still lack the page, which also counts as failure.
  if (!pf::FileManager::fileExists(page)) return fail();
  // Made once and reused, which works because the folder path carries no version. The host is
  // handed a weak pointer to the kit, so this does not tie the two into an ownership cycle.
  if (!pageHost_) pageHost_ = std::make_shared<PageHost>(weak_from_this(), folder);
  // The state stays 1 until the host reports through webViewDidFinishLoad() or
  // webViewDidFailLoad().
  pageHost_->load(page);
}

std::shared_ptr<pf::WebView> DIVIZAlgorithmKit::myWebView() const {
  return pageHost_ ? pageHost_->webView() : nullptr;
}

void DIVIZAlgorithmKit::webViewDidFinishLoad() {
  // Set before the blocks run, so that a block can ask for a code at once; in state 1 the generate
  // methods would refuse.
  setState(kStateReady);
  didAlgorithmCompletion();
}

void DIVIZAlgorithmKit::webViewDidFailLoad() { fail(); }

void DIVIZAlgorithmKit::fail() {
  // Set before the blocks run, so that a block may start a new preparation from within its call.
  setState(kStateFailed);
  didAlgorithmCompletion();
}

void DIVIZAlgorithmKit::didAlgorithmCompletion() {
  // Kept in a local because a block may restart the kit and turn algorithmState_ into 1; the
  // second block and the post still report this outcome.
  const std::int64_t state = algorithmState_;
  // Copies: a block may start a new initialisation, which replaces them.
  StateBlock digit = isDigit_ ? digitAlgorithmCheckBlock_ : StateBlock();
  // The road flags stay set once raised. If a QR start fails and a digit start follows, both
  // blocks hear the second outcome.
  StateBlock qr = isQR_ ? algorithmCheckBlock_ : StateBlock();
  if (digit) digit(state);
  if (qr) qr(state);
  // The state doubles as the index, so kStateObjects must keep value n at position n; stateOf()
  // relies on these addresses.
  pf::NotificationCenter::defaultCenter().post(kVOVNotificationAlgorithmState, &kStateObjects[state]);
}

std::string DIVIZAlgorithmKit::algorithmZipFileNameWithVersion(const std::string& version) {
  // With the version in the name, archives of several versions can lie side by side in Documents.
  return std::string(kPackageFolderName) + "_v" + version + ".zip";
}

std::string DIVIZAlgorithmKit::algorithmZipFilePathWithVersion(const std::string& version) {
  return pf::FileManager::joinPath(pf::sandbox::directory(pf::SearchPathDirectory::Documents),
                                   algorithmZipFileNameWithVersion(version));
}

bool DIVIZAlgorithmKit::algorithmZipIsExistAtLocal(const std::string& version) {
  return pf::FileManager::fileExists(algorithmZipFilePathWithVersion(version));
}

bool DIVIZAlgorithmKit::clearLocalAlgorithmZipWithVersion(const std::string& version) {
  const std::string path = algorithmZipFilePathWithVersion(version);
  if (!pf::FileManager::fileExists(path)) return true;
  return pf::FileManager::removeItem(path);
}

std::string DIVIZAlgorithmKit::algorithmUnzipFilesPath() {
  // No version in this name, so there is one extracted package at a time, whichever archive was
  // unpacked last.
  return pf::FileManager::joinPath(pf::sandbox::directory(pf::SearchPathDirectory::Temporary), kPackageFolderName);
}

bool DIVIZAlgorithmKit::algorithmUnzipFilesIsExist() { return pf::FileManager::fileExists(algorithmUnzipFilesPath()); }

// ---- codes ------------------------------------------------------------------------

bool DIVIZAlgorithmKit::generateDynamicCode(const std::optional<std::string>& deviceId,
                                            const std::optional<std::string>& time,
                                            const std::optional<std::string>& userToken,
                                            const std::optional<std::string>& codeType,
                                            const std::optional<std::string>& parnterCode,
                                            std::int64_t algorithmSupport, ResultBlock completion) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Outside state 2 the block is neither kept nor called; the caller has only the return value to
  // go by.
  if (algorithmState_ != kStateReady) return false;
  // Emptied for each call, since shouldStartLoad() takes any entry as the page's answer and would
  // hand out the code of the previous call.
  dynamicCodeInfo_ = pf::Value::dictionary();
  codeType_ = codeType;
  genDCBlock_ = std::move(completion);
  // The mask joins the QR and bar bits: 0x10 or 0x01 alone passes, while 0x100, the digit bit,
  // gives 0 and runs no script.
  if ((algorithmSupport & kAlgorithmSupportScriptMask) != 0 && pageHost_) {
    // The texts go in as script literals: whatever they hold stays data.
    std::string script = "doGenerate(" + scriptLiteral(deviceId) + "," + scriptLiteral(time) + "," +
                         scriptLiteral(userToken) + "," + scriptLiteral(userToken) + "," +
                         scriptLiteral(parnterCode) + "," + scriptLiteral(scriptVersion(algorithmVersion_)) + ")";
    // The code is not available when this returns, so true from this method means accepted, not
    // answered. For package version "2" the last script argument is the quoted text "20".
    pageHost_->evaluate(std::move(script));
  }
  return true;
}

bool DIVIZAlgorithmKit::shouldStartLoad(const std::string& path, bool ownLoad, bool inside) {
  // The kit's own load of the page goes through whatever the page left.
  if (ownLoad) return inside;
  // Searching backwards from position 0 can match only there, which makes this a prefix test.
  if (path.rfind("/PGSSDK", 0) == 0) {
    // Eight characters are the seven of "/PGSSDK" and the slash after it. With code type "51",
    // "/PGSSDK/abc" gives "51abc"; a bare "/PGSSDK" gives just "51".
    const std::string payload = path.size() > 8 ? path.substr(8) : std::string();
    const std::string code = codeType_.value_or("") + payload;
    // QR and bar code carry the same text, so one answer fills both keys.
    dynamicCodeInfo_.set(kDIVIZAlgorithmTypeQRCode, code);
    dynamicCodeInfo_.set(kDIVIZAlgorithmTypeBarCode, code);
  }
  if (dynamicCodeInfo_.size() > 0) {
    // Copies: the block may start the next call, which replaces both.
    const pf::Value info = dynamicCodeInfo_;
    if (ResultBlock block = genDCBlock_) block(info);
    return false;
  }
  // Until it answers, the page may only move within its own folder.
  return inside;
}

bool DIVIZAlgorithmKit::generateDigitDynamicCode(const std::optional<std::string>& deviceId,
                                                 const std::optional<std::string>& time,
                                                 const std::optional<std::string>& userToken,
                                                 const std::optional<std::string>& codeType,
                                                 const std::optional<std::string>&, std::int64_t algorithmSupport,
                                                 ResultBlock completion) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (algorithmState_ != kStateReady) return false;
  // Separate from dynamicCodeInfo_, so a digit call does not wipe a script answer.
  dynamicDigitCodeInfo_ = pf::Value::dictionary();
  codeType_ = codeType;
  genDigitDCBlock_ = std::move(completion);
  if ((algorithmSupport & kAlgorithmSupportDigit) != 0) {
    // If one of the three texts is nil there is no entry, and the block still runs, with an empty
    // dictionary.
    if (auto code = genTokenWithDeviceId(deviceId, time, userToken)) {
      dynamicDigitCodeInfo_.set(kDIVIZAlgorithmTypeDigitCode, *code);
    }
    const pf::Value info = dynamicDigitCodeInfo_;
    // Run through a copy, as the block may ask for the next code and so replace genDigitDCBlock_
    // while it is running.
    if (ResultBlock block = genDigitDCBlock_) block(info);
  }
  return true;
}

std::optional<std::string> DIVIZAlgorithmKit::genTokenWithDeviceId(const std::optional<std::string>& deviceId,
                                                                   const std::optional<std::string>& time,
                                                                   const std::optional<std::string>& userToken) const {
  // Only nil is refused; an empty text is hashed like any other.
  if (!deviceId || !time || !userToken) return std::nullopt;
  // Hashed whole, however long: the service hashes the same joined text.
  const std::string joined = *time + *deviceId + *userToken;
  std::uint8_t digest[kPGSMD5DigestLength];
  PGSMD5Digest(joined.data(), joined.size(), digest);
  // The 16-byte digest is written as hex text first, and the digits are derived from that text,
  // not from the raw bytes.
  return digitCodeFromHex(PGSMD5HexString(digest));
}

}  // namespace vsec

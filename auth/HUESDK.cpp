#include "auth/HUESDK.h"

#include <mutex>

#include "auth/HUEGlobalConf.h"
#include "platform/foundation/Dispatch.h"
#include "sim/hue/HUEStandIn.h"

namespace auth {

namespace {

// The default service: the stand-in of sim/hue.
class StandInService : public HUESDKService {
 public:
  void initSDK(std::function<void()> done) override { sim::HUEStandIn::shared().initSDK(std::move(done)); }
  void auth(const std::string& account, const std::string& no, const std::string& description,
            const std::string& info, Reply reply) override {
    sim::HUEStandIn::shared().auth(account, no, description, info, std::move(reply));
  }
  void isBound(const std::string& account, const std::string& no, Reply reply) override {
    sim::HUEStandIn::shared().isBound(account, no, std::move(reply));
  }
  void unbind(const std::string& account, const std::string& no, Reply reply) override {
    sim::HUEStandIn::shared().unbind(account, no, std::move(reply));
  }
  bool decode(const std::string& text, Reply reply) override {
    return sim::HUEStandIn::shared().decode(text, std::move(reply));
  }
};

struct Config {
  pf::Mutex mutex;
  std::string appId PF_GUARDED_BY(mutex);
  std::string appKey PF_GUARDED_BY(mutex);
  std::shared_ptr<HUESDKService> service PF_GUARDED_BY(mutex);
};

Config& config() {
  static Config* c = new Config();
  return *c;
}

std::int64_t statusOf(const pf::Value& reply) {
  pf::Value status = reply.get("status");
  return status.isNumber() || status.isString() ? status.integerValue() : -1;
}

std::optional<std::string> messageOf(const pf::Value& reply) {
  pf::Value message = reply.get("message");
  if (message.isNilOrNull()) return std::nullopt;
  return message.isString() ? message.string() : message.stringValue();
}

pf::ErrorPtr statusError(const pf::Value& reply) {
  return pf::Error::make(kHUESDKErrorDomain, statusOf(reply),
                         pf::Value::dictionary({{"message", reply.get("message")}}));
}

pf::ErrorPtr noReplyError(const pf::ErrorPtr& error) {
  return error ? error : pf::Error::withMessage(kHUESDKErrorDomain, -1, "no reply");
}

// Runs `fn` on the main queue.
void onMain(std::function<void()> fn) { pf::dispatch::async(pf::dispatch::mainQueue(), std::move(fn)); }

}  // namespace

void HUESDK::setDefaultAppId(std::string appId) {
  auto& c = config();
  pf::MutexLock lock(c.mutex);
  c.appId = std::move(appId);
}

void HUESDK::setDefaultAppKey(std::string appKey) {
  auto& c = config();
  pf::MutexLock lock(c.mutex);
  c.appKey = std::move(appKey);
}

void HUESDK::setAppURL(std::string url) { HUEGlobalConf::sharedInstance().setKNetPath_Code_Base(std::move(url)); }

std::string HUESDK::defaultAppId() {
  auto& c = config();
  pf::MutexLock lock(c.mutex);
  return c.appId;
}

std::string HUESDK::defaultAppKey() {
  auto& c = config();
  pf::MutexLock lock(c.mutex);
  return c.appKey;
}

std::string HUESDK::appURL() { return HUEGlobalConf::sharedInstance().kNetPath_Code_Base(); }

void HUESDK::setService(std::shared_ptr<HUESDKService> service) {
  auto& c = config();
  pf::MutexLock lock(c.mutex);
  c.service = std::move(service);
}

std::shared_ptr<HUESDKService> HUESDK::service() {
  auto& c = config();
  pf::MutexLock lock(c.mutex);
  if (!c.service) c.service = std::make_shared<StandInService>();
  return c.service;
}

std::shared_ptr<HUESDK> HUESDK::sharedInstance() {
  static std::once_flag once;
  static std::shared_ptr<HUESDK>* shared = nullptr;
  std::call_once(once, [] { shared = new std::shared_ptr<HUESDK>(std::make_shared<HUESDK>()); });
  return *shared;
}

bool HUESDK::hasInit() const {
  pf::MutexLock lock(mutex_);
  return hasInit_;
}

void HUESDK::initSDKCompletedBlock(std::function<void()> completed) {
  {
    pf::MutexLock lock(mutex_);
    initCompleted_ = std::move(completed);
  }
  std::weak_ptr<HUESDK> weak = weak_from_this();
  service()->initSDK([weak] {
    onMain([weak] {
      auto sdk = weak.lock();
      if (!sdk) return;
      std::function<void()> done;
      {
        pf::MutexLock lock(sdk->mutex_);
        sdk->hasInit_ = true;
        done = std::move(sdk->initCompleted_);
        sdk->initCompleted_ = nullptr;
      }
      if (done) done();
    });
  });
}

void HUESDK::authVithSystemAccount(const std::string& systemAccount, const std::string& systemNo,
                                   const std::string& description, const std::string& businessInfo,
                                   ResultBlock completeBlock) {
  service()->auth(systemAccount, systemNo, description, businessInfo,
                  [completeBlock](pf::Value reply, pf::ErrorPtr error) {
                    onMain([completeBlock, reply, error] {
                      if (!completeBlock) return;
                      if (reply.isDictionary() && statusOf(reply) == 0) {
                        completeBlock(reply, nullptr);
                      } else {
                        completeBlock(pf::Value(), reply.isDictionary() ? statusError(reply) : noReplyError(error));
                      }
                    });
                  });
}

void HUESDK::isBindWithCurrentDeviceWithSystemAccount(const std::string& systemAccount,
                                                      const std::string& systemNo,
                                                      TextBlock completeBlock) {
  service()->isBound(systemAccount, systemNo, [completeBlock](pf::Value reply, pf::ErrorPtr error) {
    onMain([completeBlock, reply, error] {
      if (!completeBlock) return;
      if (reply.isDictionary()) {
        completeBlock(messageOf(reply), statusOf(reply) == 0 ? nullptr : statusError(reply));
      } else {
        completeBlock(std::nullopt, noReplyError(error));
      }
    });
  });
}

void HUESDK::userUnBindDeviceWithSystemAccount(const std::string& systemAccount,
                                               const std::string& systemNo, TextBlock completeBlock) {
  service()->unbind(systemAccount, systemNo, [completeBlock](pf::Value reply, pf::ErrorPtr error) {
    onMain([completeBlock, reply, error] {
      if (!completeBlock) return;
      if (reply.isDictionary() && statusOf(reply) == 0) {
        completeBlock(messageOf(reply), nullptr);
      } else {
        completeBlock(std::nullopt, reply.isDictionary() ? statusError(reply) : noReplyError(error));
      }
    });
  });
}

void HUESDK::decodingWithTSC(const std::string& text, ResultBlock completeBlock) {
  service()->decode(text, [completeBlock](pf::Value reply, pf::ErrorPtr error) {
    onMain([completeBlock, reply, error] {
      if (!completeBlock) return;
      if (reply.isDictionary() && statusOf(reply) == 0) {
        completeBlock(pf::Value::dictionary({{"message", reply.get("message")}}), nullptr);
      } else if (reply.isDictionary()) {
        completeBlock(pf::Value(), statusError(reply));
      } else {
        // Without a reply the error still carries a message for the screen.
        std::string message = error ? error->localizedDescription() : "no reply";
        completeBlock(pf::Value(), pf::Error::make(kHUESDKErrorDomain, error ? error->code() : -1,
                                                   pf::Value::dictionary({{"message", message}})));
      }
    });
  });
}

}  // namespace auth

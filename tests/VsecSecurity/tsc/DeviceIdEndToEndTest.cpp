// Initialisation end to end against the security service stand-in, with
// real keys: the fingerprint is built and encrypted on a global queue while
// completions run on the main thread (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include "DeviceIdEnvironment.h"
#include "VsecSecurity/tsc/identity/VOVDeviceIdUtils.h"
#include "VsecSecurity/tsc/identity/VSECDevice.h"

namespace vsec {
namespace {

using testing::DeviceIdEnvironment;
using testing::pumpUntil;

TEST(DeviceIdEndToEndTest, InitGetsDecryptsAndStoresAnIdThenTheNextStartRefreshesIt) {
  DeviceIdEnvironment env;
  env.init(env.context({{VSECSecurityContextPartnerCodeKey, "p28"}}));
  ASSERT_TRUE(env.waitForInit());
  ASSERT_EQ(nullptr, env.events().initErrors[0]) << env.events().initErrors[0]->description();

  const auto installs = env.service().device().installations();
  ASSERT_EQ(1u, installs.size());
  EXPECT_EQ(installs[0].deviceId, VSECDevice::deviceId().value_or(""));
  const pf::Value stored = VOVDeviceIdUtils::UUIDForHost(env.host());
  EXPECT_EQ(installs[0].deviceId, stored.get("deviceId").stringValue());
  EXPECT_EQ(installs[0].uuid, stored.get("uuid").stringValue());
  ASSERT_TRUE(stored.get("params").isDictionary());
  EXPECT_EQ("p28", stored.get("params").get("partner-code").stringValue());

  // What the service decrypted is the fingerprint, without a uuid yet.
  const auto prints = env.service().device().fingerprints();
  ASSERT_EQ(1u, prints.size());
  EXPECT_EQ("p28", prints[0].get("partner-code").stringValue());
  EXPECT_FALSE(prints[0].has("uuid"));
  EXPECT_FALSE(prints[0].has("change-list"));

  // The next start: the stored id at once, then a refresh that carries the
  // uuid back and lists what changed since the first fingerprint.
  env.restart();
  env.init(env.context({{VSECSecurityContextPartnerCodeKey, "p28"}}));
  ASSERT_TRUE(env.waitForInit(2));
  EXPECT_EQ(nullptr, env.events().initErrors[1]);
  EXPECT_EQ(installs[0].deviceId, VSECDevice::deviceId().value_or(""));
  ASSERT_TRUE(pumpUntil([&] { return env.service().device().fingerprints().size() == 2; }));
  const pf::Value refresh = env.service().device().fingerprints()[1];
  EXPECT_EQ(installs[0].uuid, refresh.get("uuid").stringValue());
  EXPECT_TRUE(refresh.has("change-list"));
  EXPECT_EQ(1u, env.service().device().installations().size());  // the same installation
}

}  // namespace
}  // namespace vsec

// Request headers filled from the environment record and the network
// information object; reply device ids and statuses reaching the record.
#include <gtest/gtest.h>

#include "Zod/ZodModelBase.h"
#include "Zod/ZodRuntime.h"
#include "Zod/protocol/RequestPkg.h"
#include "Zod/protocol/ResponsePkg.h"
#include "Zod/protocol/ZodRequestPackage.h"
#include "Zod/protocol/ZodResponsePackage.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "tests/Zod/protocol/ZodCodecTestSupport.h"

namespace zod {
namespace {

using testing::NoteBody;

TEST(ZodRequestPackageTest, BlockDataPackageIsFilledFromTheRecord) {
  // A fresh runtime: no network change seen by an earlier case, request ids from 0.
  ZodRuntime::reset();
  // The record is one shared object. The package below is created without being given it, so these
  // values can reach the header just through that object.
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  model.setAppId(std::string("900018213"));
  model.setBundleId(std::string("com.brenoxa.mobile"));
  model.setAppVersion(std::string("2.1(37)"));
  model.setChannel(std::string("store"));
  model.setHardwareModel(std::string("x86_64"));
  model.setOsVer(std::string("12 (6.1.0)"));
  model.setSessionId(std::string("821692801"));
  model.setDeviceId(std::string("OPEN-UDID"));
  model.setZidev(std::string("Z-9"));
  model.setIdfv(std::string("IDFV"));

  auto pkg = ZodRequestPackage::createPackageForBlockData(std::make_shared<NoteBody>("n", 1));
  RequestPkg wire;
  // Copies the package into the wire struct, whose fields are compared one by one. The numbers at
  // the line ends are the header's tags: cmd is tag 6 and the body tag 7.
  pkg->createPKGModel(&wire);
  EXPECT_EQ(2, wire.platformId);
  EXPECT_EQ("900018213", wire.productId);             // 1
  EXPECT_EQ("com.brenoxa.mobile", wire.bundleId);     // 2
  EXPECT_EQ("2.1(37)", wire.productVersion);          // 3
  EXPECT_EQ("store", wire.channel);                   // 4
  // Not set above: the SDK version comes from the package code and not from the record.
  EXPECT_EQ("1.4.5.1", wire.sdkVersion);              // 5
  EXPECT_EQ(630, wire.cmd);                           // 6
  EXPECT_FALSE(wire.sBuffer.empty());                 // 7
  EXPECT_EQ("x86_64", wire.model);                    // 8
  EXPECT_EQ("12 (6.1.0)", wire.hardwareOs);           // 9
  EXPECT_TRUE(wire.reserved.empty());                 // 10
  EXPECT_EQ("821692801", wire.sessionId);             // 11
  EXPECT_EQ(0, wire.strategylastUpdateTime);          // 12: no crash module yet
  EXPECT_EQ("com.dizizid.ruzar", wire.sdkId);         // 13
  EXPECT_EQ("OPEN-UDID", wire.deviceId);              // 14
  EXPECT_EQ("unknown", wire.apn);                     // 15: no network change seen
  EXPECT_EQ("Z-9", wire.zidev);                       // 18
  EXPECT_EQ("unknown", wire.networkType);             // 22
  EXPECT_EQ("IDFV", wire.idfv);                       // 23

  // The time comes from a callback that the package asks for its value; without one the field
  // stayed 0 above.
  ZodRequestPackage::setStrategyLastUpdateTimeSource([] { return std::int64_t{1700000000123}; });
  // This form takes the record, the command and the body as arguments, and a null body is allowed.
  auto launch = ZodRequestPackage::initWithData(model, 640, nullptr);
  EXPECT_EQ(640, launch->cmd());
  EXPECT_EQ(1700000000123, launch->strategylastUpdateTime());
  // The callback is static and would stay in place for later tests in this process, where the
  // expected time of 0 would then fail.
  ZodRequestPackage::setStrategyLastUpdateTimeSource(nullptr);
}

TEST(ZodResponsePackageTest, ZidevAndStatusReachTheRecordAndItsFile) {
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  ResponsePkg header;
  header.result = 0;
  header.cmd = 0;
  header.zidev = "Z-NEW";
  header.status = "on";
  // Building the package has a side effect: zidev and status are copied into the shared record,
  // even with result and cmd both 0.
  auto rsp = ZodResponsePackage::responsePackageWithPKGModel(header);
  EXPECT_EQ("Z-NEW", rsp->zidev());
  EXPECT_EQ("Z-NEW", model.zidev().value_or(""));
  EXPECT_EQ("on", model.strategyStatus().value_or(""));
  // The record saves its file in the background, so reading before the pending writes are done
  // could find the old contents.
  model.waitForPendingWrites();
  auto bytes = pf::FileManager::readFile(model.settingsFilePath());
  ASSERT_TRUE(bytes);
  pf::Value file = pf::PropertyList::read(*bytes);
  EXPECT_EQ("Z-NEW", file.get("ana_zidev").string());
  EXPECT_EQ("on", file.get("ana_strategy_status_key").string());

  // An absent zidev arrives as the empty text.
  ResponsePkg bare;
  // The return value is dropped because the effect on the record is what is tested.
  ZodResponsePackage::responsePackageWithPKGModel(bare);
  // The fallback "nil" separates an empty text from an absent one. The empty text also replaces
  // the "Z-NEW" stored earlier.
  EXPECT_EQ("", model.zidev().value_or("nil"));
}

}  // namespace
}  // namespace zod

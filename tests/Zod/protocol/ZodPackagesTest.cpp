// Request and response packages, the command registry and the mixed package.
#include <gtest/gtest.h>

#include "Zod/ZodConsoleLog.h"
#include "Zod/protocol/RequestPkg.h"
#include "Zod/protocol/ResponsePkg.h"
#include "Zod/protocol/internal/ZodMixPackage.h"
#include "Zod/protocol/ZodProtocolDataRegister.h"
#include "Zod/protocol/ZodRequestPackage.h"
#include "Zod/protocol/ZodResponsePackage.h"
#include "platform/foundation/Log.h"
#include "tests/Zod/ZodTestBytes.h"
#include "tests/Zod/protocol/ZodCodecTestSupport.h"

namespace zod {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::hex;
using testing::NoteBody;
using testing::PlainObject;

// Most properties get distinct values, so two swapped tags show up as wrong text after the round
// trip and not just as a missing field.
TEST(ZodRequestPackageTest, EveryPropertyReachesItsTag) {
  ZodRequestPackage p;
  p.setPlatformId(2);
  p.setProductId("app-1");
  p.setBundleId("com.brenoxa.mobile");
  p.setProductVersion("1.0.0");
  p.setChannel("store");
  p.setSdkVersion("2.3");
  p.setCmd(640);
  p.setSBuffer(std::make_shared<NoteBody>("n", 3));
  p.setModel("x86_64");
  p.setHardwareOs("Linux 6");
  p.setReserved({{"k", "v"}});
  p.setSessionId("s-1");
  p.setStrategylastUpdateTime(1700000000000);
  p.setSdkId("com.dizizid.ruzar");
  p.setDeviceId("dev");
  p.setApn("wifi");
  p.setZidev("zi");
  p.setNetworkType("unknown");
  p.setIdfv("idfv-1");
  RequestPkg pkg;
  p.createPKGModel(&pkg);

  // Through the wire and back, every field read as required.
  analyticstaf::TlvOutputStream os;
  // Writing the package at tag 0 puts it in a struct frame, and the read below expects that same
  // tag. The final true makes the struct required, so its absence is an error instead of an
  // untouched result.
  os.write(pkg, 0);
  const Bytes b = os.bytes();
  analyticstaf::TlvInputStream is(b.data(), b.size());
  RequestPkg back;
  is.read(back, 0, true);
  EXPECT_EQ(back.platformId, 2);
  EXPECT_EQ(back.productId, "app-1");
  EXPECT_EQ(back.bundleId, "com.brenoxa.mobile");
  EXPECT_EQ(back.productVersion, "1.0.0");
  EXPECT_EQ(back.channel, "store");
  EXPECT_EQ(back.sdkVersion, "2.3");
  EXPECT_EQ(back.cmd, 640);
  // The body is stored as bytes already encoded: text "n" (length 01, then 6E) followed by the
  // number 03. The outer package does not need to know the body's class.
  EXPECT_EQ(back.sBuffer, hex("06 01 6E 10 03"));
  EXPECT_EQ(back.model, "x86_64");
  EXPECT_EQ(back.hardwareOs, "Linux 6");
  EXPECT_EQ(back.reserved, (std::map<std::string, std::string>{{"k", "v"}}));
  EXPECT_EQ(back.sessionId, "s-1");
  EXPECT_EQ(back.strategylastUpdateTime, 1700000000000);
  EXPECT_EQ(back.sdkId, "com.dizizid.ruzar");
  EXPECT_EQ(back.deviceId, "dev");
  EXPECT_EQ(back.apn, "wifi");
  EXPECT_EQ(back.zidev, "zi");
  EXPECT_EQ(back.networkType, "unknown");
  EXPECT_EQ(back.idfv, "idfv-1");

  // A body that cannot write itself leaves the field empty.
  p.setSBuffer(std::make_shared<PlainObject>());
  // The same pkg is filled a second time. Its sBuffer still holds the note's bytes, so an empty
  // field shows that they are cleared and not merely left unwritten.
  p.createPKGModel(&pkg);
  EXPECT_TRUE(pkg.sBuffer.empty());
}

TEST(ZodResponsePackageTest, HeaderValuesAndBodyByCommand) {
  pf::LogCapture log;
  setConsoleLogLevel(1);
  // Registration goes to the shared instance because responsePackageWithPKGModel looks the class
  // up there. It stays in place after this test.
  ZodProtocolDataRegister::sharedInstance().registResponseObjectType(
      ZodResponseObjectType::of<NoteBody>("NoteBody"), 510);

  ResponsePkg header;
  header.result = -1;
  header.cmd = 0;
  header.gateWayIp = "gw";
  header.serverTime = 42;
  // Command 0: no body object, nothing logged.
  auto rsp = ZodResponsePackage::responsePackageWithPKGModel(header);
  EXPECT_EQ(rsp->result(), -1);
  EXPECT_EQ(rsp->gateWayIp(), "gw");
  EXPECT_EQ(rsp->serverTime(), 42);
  EXPECT_EQ(rsp->zidev(), "");
  // No network type has been set on this response, which shows as all 64 bits set rather than as
  // 0.
  EXPECT_EQ(rsp->networkType(), ~std::uint64_t{0});
  EXPECT_FALSE(rsp->sBuffer());
  EXPECT_TRUE(log.lines().empty());

  // An unregistered command: logged, header values still there.
  header.cmd = 999;
  rsp = ZodResponsePackage::responsePackageWithPKGModel(header);
  EXPECT_EQ(rsp->cmd(), 999);
  EXPECT_EQ(rsp->gateWayIp(), "gw");
  EXPECT_FALSE(rsp->sBuffer());
  EXPECT_TRUE(log.contains("<ERROR> Ruzar: SDK internal err, not regist response analyze for type 999"));

  header.cmd = 510;
  analyticstaf::TlvOutputStream os;
  // setDataToBuffer writes the bare fields without a struct frame, the form in which a body sits
  // in sBuffer.
  NoteBody("hello", 5).setDataToBuffer(&os);
  header.sBuffer = os.bytes();
  rsp = ZodResponsePackage::responsePackageWithPKGModel(header);
  auto body = std::dynamic_pointer_cast<NoteBody>(rsp->sBuffer());
  ASSERT_TRUE(body);
  EXPECT_EQ(body->text, "hello");
}

TEST(ZodResponsePackageTest, ReadingResetsEveryFieldAndSkipsOptionalOnes) {
  // Only the two required fields are on the wire.
  const Bytes b = hex("0A 00 01 11 01 FE 0B");
  // The target is filled with old values on purpose: reading has to reset optional fields that are
  // not on the wire, or a reused header would mix two replies. On the wire here are result 1 and
  // command 01 FE, which is 1 * 256 + 254 = 510.
  ResponsePkg header;
  header.zidev = "stale";
  header.serverTime = 9;
  analyticstaf::TlvInputStream is(b.data(), b.size());
  ::testing::internal::CaptureStdout();
  is.read(header, 0, true);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(header.result, 1);
  EXPECT_EQ(header.cmd, 510);
  EXPECT_EQ(header.zidev, "");
  EXPECT_EQ(header.serverTime, 0);
  EXPECT_TRUE(header.sBuffer.empty());
}

TEST(ZodProtocolDataRegisterTest, RefusesClassesThatCannotReadThemselves) {
  pf::LogCapture log;
  setConsoleLogLevel(1);
  // A registry of its own keeps the refused registration away from the shared one used by the
  // other tests.
  ZodProtocolDataRegister reg;
  reg.registResponseObjectType(ZodResponseObjectType::of<NoteBody>("NoteBody"), 510);
  // Same command as the line above, so this also shows that a refused class does not displace the
  // one already registered.
  reg.registResponseObjectType(ZodResponseObjectType::of<PlainObject>("PlainObject"), 510);
  auto type = reg.getResponseObjectType(510);
  ASSERT_TRUE(type);
  EXPECT_EQ(type->name, "NoteBody");
  EXPECT_FALSE(reg.getResponseObjectType(511));
  EXPECT_TRUE(log.contains("<ERROR> Ruzar: ZodProtocolDataRegister::: clazz PlainObject did not "
                           "implemnt protocol ZodLocalObjInitWithPkgProtocol"));
  EXPECT_EQ(&ZodProtocolDataRegister::sharedInstance(), &ZodProtocolDataRegister::sharedInstance());
}

TEST(ZodMixPackageTest, RoundTripThroughTheRegistry) {
  pf::LogCapture log;
  setConsoleLogLevel(1);
  ZodProtocolDataRegister::sharedInstance().registResponseObjectType(
      ZodResponseObjectType::of<NoteBody>("NoteBody"), 630);

  ZodMixPackage out;
  // Three entries with different fates: 630 survives the round trip, 631 is written but dropped on
  // reading, and 7 is not written at all.
  out.mixMap()[630] = std::make_shared<NoteBody>("a", 1);
  out.mixMap()[631] = std::make_shared<NoteBody>("b", 2);  // no class registered for 631
  out.mixMap()[7] = std::make_shared<PlainObject>();        // cannot write itself
  analyticstaf::TlvOutputStream os;
  out.setDataToBuffer(&os);
  EXPECT_TRUE(log.contains("<ERROR> Ruzar: mix data element did not implement protocol "
                           "ZodObjTransToTlvBufferProtocol"));
  // A map of two entries: 630 and 631, in key order.
  EXPECT_EQ(os.bytes(), hex("08 00 02  01 02 76  1D 00 00 05 06 01 61 10 01"
                            "          01 02 77  1D 00 00 05 06 01 62 10 02"));

  ZodMixPackage in;
  const Bytes b = os.bytes();
  analyticstaf::TlvInputStream is(b.data(), b.size());
  in.initLocalObjWithPkgBuffer(&is);
  // 631 is gone because no class is registered to rebuild it; the rest of the map is still read.
  ASSERT_EQ(in.mixMap().size(), 1u);
  auto note = std::dynamic_pointer_cast<NoteBody>(in.mixMap().at(630));
  ASSERT_TRUE(note);
  EXPECT_EQ(note->text, "a");

  // A null stream is logged and otherwise ignored.
  out.setDataToBuffer(nullptr);
  EXPECT_TRUE(log.contains("<ERROR> Ruzar: setDataToBuffer meet nil jout"));

  // A damaged map leaves the package as it was.
  const Bytes bad = hex("08 00 02 01 02");
  analyticstaf::TlvInputStream badIs(bad.data(), bad.size());
  ::testing::internal::CaptureStdout();
  in.initLocalObjWithPkgBuffer(&badIs);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(in.mixMap().size(), 1u);
  EXPECT_TRUE(log.containsFragment("<ERROR> Ruzar: mix packge processing occur error: "));
}

}  // namespace
}  // namespace zod

/*
 * Checks how the device's machine identifier becomes a model name, that a lookup writes a log
 * line, and that the system information dictionary keeps its first values. The tests feed the
 * shared pf::Device with made-up identifiers and versions, which stay set afterwards, so each test
 * sets what it needs before calling Info.
 */
#include <gtest/gtest.h>

#include "auth/UIDevice+Info.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/Device.h"

namespace auth::testing {
namespace {

TEST(DeviceInfo, ModelNames) {
  struct Case {
    const char* machine;
    const char* name;
  };
  // The identifier has to match in full and in case: a small "iphone" or a trailing space gives an
  // empty name, as does a model not in the table.
  for (const Case& c : std::vector<Case>{{"iPhone7,2", "iPhone 6"},
                                         {"iPad2,5", "iPad mini"},
                                         {"iPad4,6", "iPad mini 2G"},
                                         {"x86_64", "iPhone"},
                                         {"iphone7,2", ""},
                                         {"iPhone7,2 ", ""},
                                         {"iPhone9,1", ""}}) {
    pf::Device::current().setMachine(c.machine);
    EXPECT_EQ(Info::deviceName(), c.name) << c.machine;
  }
}

TEST(DeviceInfo, LogsEveryLookup) {
  std::vector<std::string> lines;
  pf::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
  pf::Device::current().setMachine("iPhone7,1");
  Info::deviceName();
  // The sink holds a reference to the local `lines`, so it is removed before that vector goes.
  pf::setLogSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("----设备类型---iPhone 6 Plus"), std::string::npos) << lines[0];
}

TEST(DeviceInfo, SystemInfoIsBuiltOnce) {
  pf::Device::current().setMachine("iPhone10,1");
  pf::Device::current().setSystemVersion("9.3.5");
  // The first call fixes the contents, so the machine and version must be set before it; the
  // changes made further down no longer show.
  pf::Value info = Info::systemInfoDict();
  EXPECT_EQ(info, pf::Value::dictionary({{"device", ""},
                                         {"systemName", "iOS"},
                                         {"systemVersion", "9.3.5"},
                                         {"appName", ""},
                                         {"appVersion", "1.0.0"},
                                         {"appBuildVersion", "1"}}));
  pf::Device::current().setSystemVersion("10.0");
  pf::Device::current().setMachine("iPhone7,2");
  EXPECT_EQ(Info::systemInfoDict(), info);
}

}  // namespace
}  // namespace auth::testing

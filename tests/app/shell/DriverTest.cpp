// The driver of `brenoxa --drive` against the launched app: waiting for
// screens, the visible page, alerts, snapshots, and clear failures.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/driver/Driver.h"
#include "platform/foundation/Clock.h"
#include "platform/uikit/AlertView.h"
#include "tests/app/shell/ShellFixture.h"

namespace shell_test {
namespace {

// Runs short scripts through the driver against the launched app and checks both what they print
// and how they end. Each test launches the app first, then hands a script to run(), which starts a
// new driver and waits until it finishes. The driver prints into a memory stream that lives for
// the whole test, so the text returned by a later run also holds the output of earlier ones. The
// driver itself stays in driver_ afterwards, for the checks on success and failure text.
class DriverTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // buffer_ and size_ are brought up to date only when the stream is flushed or closed, and the
    // buffer may move as it grows.
    out_ = open_memstream(&buffer_, &size_);
  }
  void TearDown() override {
    // The driver goes first because it was given out_. The buffer is freed only after fclose,
    // which still writes to it.
    driver_.reset();
    std::fclose(out_);
    std::free(buffer_);
    ShellTest::TearDown();
  }
  // Runs `script` to its end; the driver's output.
  std::string run(const std::string& script) {
    driver_ = std::make_unique<app::Driver>(
        app::Driver::Options{
        .out = out_, .startMonotonic = pf::Clock::monotonic(), .defaultTimeout = 30, .stoppedSeconds = {}, .snapshotFolder = {}, .snapshotPrefix = {}});
    driver_->start(script, "test.js");
    EXPECT_TRUE(until([&] { return driver_->finished(); })) << "the script never finished";
    // Without this flush buffer_ and size_ could miss the latest output.
    std::fflush(out_);
    return std::string(buffer_, size_);
  }

  std::unique_ptr<app::Driver> driver_;
  std::FILE* out_ = nullptr;
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
};

class AlertRecorder : public pf::AlertViewDelegate {
 public:
  void clickedButtonAtIndex(pf::AlertView& alert, std::int64_t index) override {
    clicked = index;
    // An alert without a text field leaves typed empty.
    typed = alert.textFieldAtIndex(0) ? alert.textFieldAtIndex(0)->text() : "";
  }
  // -1 means that no button was clicked, as 0 is a valid index.
  std::int64_t clicked = -1;
  std::string typed;
};

TEST_F(DriverTest, WaitsForTheLoginPageAndReadsIt) {
  launch();
  std::string out = run(R"js(
    const t = await waitForScreen('LoginViewController');
    print('loaded', t > 0, screen());
    print('field', await pageState("typeof byId('userName')"));
    print('native', await waitForPage("typeof native === 'object'"));
    print('server', await pageState('appServerBase'));
  )js");
  EXPECT_TRUE(driver_->succeeded()) << driver_->failure();
  // The page reaches the configured server, not its scripts' built-in one.
  EXPECT_EQ(out, "loaded true LoginViewController\nfield object\nnative true\nserver " +
                     server_->baseURL() + "\n");
}

TEST_F(DriverTest, AnswersAlertsByIndexOrTitle) {
  launch();
  auto recorder = std::make_shared<AlertRecorder>();
  auto alert = pf::AlertView::make("密码", "请输入", recorder, "取消", {"确定"});
  alert->setAlertViewStyle(pf::AlertViewStyle::PlainTextInput);
  // The alert appears only once the script waits for it.
  pf::RunLoop::main().perform([alert] { alert->show(); }, 0.2);
  std::string out = run(R"js(
    const a = await waitForAlert();
    print(a.title, a.message, a.buttons.join('|'));
    await typeAlert(0, '135790');
    print('tapped', await tapAlert('确定'));
  )js");
  EXPECT_TRUE(driver_->succeeded()) << driver_->failure();
  // The cancel button has index 0, so the one other button, 确定, is 1.
  EXPECT_EQ(recorder->clicked, 1);
  EXPECT_EQ(recorder->typed, "135790");
  EXPECT_EQ(out, "密码 请输入 取消|确定\ntapped 1\n");
}

TEST_F(DriverTest, FailuresEndTheRunWithAClearText) {
  launch();
  struct Case {
    const char* script;
    const char* fragment;
  } cases[] = {
      {"await waitForScreen('NoSuchScreen', 0.2);", "timed out waiting for screen NoSuchScreen"},
      {"await waitForAlert(0.2);", "timed out waiting for an alert"},
      {"print('one');\nundefinedThing();", "ReferenceError"},
      {"await snapshot('');", "snapshot: a file path is needed"},
      {"throw new Error('stop here');", "stop here"},
  };
  // The app is launched once for all cases, while run() gives each its own driver, so failure()
  // belongs to the current script.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    run(c.script);
    EXPECT_FALSE(driver_->succeeded());
    EXPECT_NE(driver_->failure().find(c.fragment), std::string::npos) << driver_->failure();
  }
}

TEST_F(DriverTest, SnapshotsTheKeyWindowAsPng) {
  launch();
  const std::string path = home_.path() + "/shot.png";
  run("await waitForScreen('LoginViewController'); print(await snapshot('" + path + "'));");
  EXPECT_TRUE(driver_->succeeded()) << driver_->failure();
  std::string bytes = pf::testing::readFile(path);
  // Fatal, since substr(1, 3) below throws on an empty string.
  ASSERT_GT(bytes.size(), 8u);
  // A PNG signature starts with a non-letter byte, so the letters are at 1 to 3.
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
}

}  // namespace
}  // namespace shell_test

// The driver's camera: what the back camera sees, for the screens that scan.
#include <string>
#include <vector>

#include "app/driver/Driver.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/jsc/ScriptEngine.h"

namespace app {

// Registers the script function cameraSees, which sets one picture file as the default capture
// device's image and answers with the path used, or with an error.
void Driver::installCameraFunctions() {
  using Answer = pf::ScriptEngine::Answer;
  using Args = std::vector<pf::Value>;
  engine_->setFunction("cameraSees", [this](const Args& a) {
    if (a.empty() || !a[0].isString()) return Answer::error("cameraSees needs a picture path");
    std::string path = a[0].string();
    // With scriptFolder_ "/s", "a.png" becomes "/s/a.png"; an absolute or empty path, or any path
    // while scriptFolder_ is empty, stays as given.
    if (!path.empty() && path[0] != '/' && !scriptFolder_.empty()) path = scriptFolder_ + "/" + path;
    auto camera = pf::CaptureDevice::defaultDevice();
    if (!camera) return Answer::error("the device has no camera");
    if (!camera->setImageFiles({path})) return Answer::error("cannot read the picture " + path);
    return Answer::ok(pf::Value(path));
  });
}

}  // namespace app

// brenoxa-zip-folder: packs a folder into a zip archive with the security
// SDK's writer (tools::zipFolder), e.g. the code-script package at build time.
//
//   brenoxa-zip-folder [--top NAME] [--password-setting KEY | --password-env VAR]
//                      [--password-suffix TEXT] <folder> <archive>
//
// The password is never taken from the command line, where other users of
// the machine could read it: it is the Settings.plist value of KEY (or its
// BRENOXA_SETTING_KEY override) or the environment variable VAR, followed by
// the suffix. It is never printed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/Settings.h"
#include "tools/ZipFolder.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: brenoxa-zip-folder [--top NAME] [--password-setting KEY | --password-env VAR]\n"
               "                          [--password-suffix TEXT] <folder> <archive>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string top, setting, env, suffix;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (arg == "--top") {
      if (!value(top)) return usage();
    } else if (arg == "--password-setting") {
      if (!value(setting)) return usage();
    } else if (arg == "--password-env") {
      if (!value(env)) return usage();
    } else if (arg == "--password-suffix") {
      if (!value(suffix)) return usage();
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2 || (!setting.empty() && !env.empty())) return usage();

  std::string password;
  if (!setting.empty()) {
    password = pf::Settings::string(setting);
    if (password.empty()) {
      std::fprintf(stderr, "brenoxa-zip-folder: no setting %s\n", setting.c_str());
      return 1;
    }
  } else if (!env.empty()) {
    const char* v = std::getenv(env.c_str());
    if (!v || !*v) {
      std::fprintf(stderr, "brenoxa-zip-folder: %s is not set\n", env.c_str());
      return 1;
    }
    password = v;
  }
  if (!password.empty()) password += suffix;

  if (!tools::zipFolder(positional[0], positional[1], password, top)) {
    std::fprintf(stderr, "brenoxa-zip-folder: cannot pack %s into %s\n", positional[0].c_str(),
                 positional[1].c_str());
    return 1;
  }
  return 0;
}

/*
 * Answers which languages to prefer by trying sources in order and returning at the first that
 * yields an answer. An in-process override comes first, held in one mutex-guarded object that the
 * setter and the reader share. Without it, the environment is parsed afresh on each call, outside
 * the lock.
 */
#include "platform/foundation/Locale.h"

#include <cstdlib>

#include "platform/foundation/Mutex.h"

namespace pf::Locale {
namespace {

struct Override {
  Mutex mutex;
  std::optional<std::vector<std::string>> list PF_GUARDED_BY(mutex);
};
Override& languageOverride() {
  static Override* o = new Override();  // never destroyed: read until process exit
  return *o;
}

// Empty pieces are dropped: "en,,fr" gives en and fr, and text of separators alone gives an empty
// vector.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == sep) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// "zh_CN.UTF-8@euro" -> "zh-CN"; "C" and "POSIX" say nothing.
std::string posixToLanguageTag(std::string name) {
  // Cutting first lets "C.UTF-8" match "C" below and yield an empty tag.
  auto cut = name.find_first_of(".@");
  if (cut != std::string::npos) name.resize(cut);
  if (name.empty() || name == "C" || name == "POSIX") return "";
  for (char& c : name)
    if (c == '_') c = '-';
  return name;
}

}  // namespace

std::vector<std::string> preferredLanguages() {
  {
    Override& o = languageOverride();
    MutexLock lock(o.mutex);
    // An empty list set as the override is still returned; only nullopt falls through to the
    // environment.
    if (o.list) return *o.list;
  }
  if (const char* list = std::getenv("BRENOXA_LANGUAGES"); list && *list) return split(list, ',');
  std::vector<std::string> out;
  if (const char* language = std::getenv("LANGUAGE"); language && *language) {
    for (const auto& part : split(language, ':')) {
      std::string tag = posixToLanguageTag(part);
      if (!tag.empty()) out.push_back(tag);
    }
    if (!out.empty()) return out;
  }
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(var); v && *v) {
      std::string tag = posixToLanguageTag(v);
      if (!tag.empty()) return {tag};
    }
  }
  return {"en"};
}

void setPreferredLanguages(std::optional<std::vector<std::string>> languages) {
  Override& o = languageOverride();
  MutexLock lock(o.mutex);
  o.list = std::move(languages);
}

}  // namespace pf::Locale

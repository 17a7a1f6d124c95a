/*
 * Derives script names from keyword names, wraps doubles into 32 bits, and keeps a published
 * object's operations in a list searched front to back.
 */
#include "platform/jsc/JSExport.h"

#include <cmath>

namespace pf {

std::string jsExportScriptName(std::string_view keyword) {
  std::string out;
  out.reserve(keyword.size());
  bool afterColon = false;
  for (char c : keyword) {
    if (c == ':') {
      afterColon = true;
      continue;
    }
    if (afterColon && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    afterColon = false;
    out.push_back(c);
  }
  return out;
}

std::int32_t jsToInt32(double number) {
  if (!std::isfinite(number)) return 0;
  double t = std::trunc(number);
  double m = std::fmod(t, 4294967296.0);  // keeps the sign of t
  // Casting a negative double to an unsigned type is undefined, so -1 first becomes 4294967295,
  // which the last cast reads as -1 again.
  if (m < 0) m += 4294967296.0;
  auto u = static_cast<std::uint32_t>(m);
  return static_cast<std::int32_t>(u);
}

namespace jsexport_detail {
std::size_t keywordArity(std::string_view keyword) {
  std::size_t n = 0;
  for (char c : keyword) n += c == ':';
  return n;
}
}  // namespace jsexport_detail

const JSExportOperation* JSExportObject::find(std::string_view scriptName) const {
  for (const auto& op : operations_) {
    if (op.scriptName == scriptName) return &op;
  }
  return nullptr;
}

// Drops repeats within one table as well. Appending can move the list, so a pointer from find()
// holds only until the next call.
void JSExportObject::addAll(std::vector<JSExportOperation> ops) {
  for (auto& op : ops) {
    // A name an earlier protocol (the class's own before its bases') already
    // gave keeps that operation.
    if (find(op.scriptName)) continue;
    operations_.push_back(std::move(op));
  }
}

}  // namespace pf

#include "analytics/YWStatPasteboard.h"

#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/uikit/Pasteboard.h"

namespace analytics {

std::string YWStatPasteboard::companyDomainFor(const std::string& bundleIdentifier) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = bundleIdentifier.find('.', start);
    components.push_back(bundleIdentifier.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  const std::string last = components.back();
  std::string domain;
  for (const std::string& component : components) {
    if (component != last) {
      domain += component;
      domain += '.';
    } else if (!domain.empty()) {
      // Every component that repeats the last one takes one character off;
      // on an empty text there is nothing to take.
      domain.pop_back();
    }
  }
  // Nothing left: the whole identifier names the board, so that it never
  // goes without a name.
  if (domain.empty()) return bundleIdentifier;
  return domain;
}

std::string YWStatPasteboard::getCompanyDomain() {
  return companyDomainFor(pf::Bundle::main().bundleIdentifier());
}

void YWStatPasteboard::set(const std::string& type, const std::string& value) {
  auto board = pf::Pasteboard::withName(getCompanyDomain(), true);
  if (!board) return;
  board->setPersistent(true);
  // Only `type` changes: the other types of the board stay.
  std::vector<pf::Pasteboard::Item> items = board->items();
  if (items.empty()) items.emplace_back();
  pf::Pasteboard::Item& first = items.front();
  pf::Data bytes(value.begin(), value.end());
  bool replaced = false;
  for (auto& [name, data] : first) {
    if (name == type) {
      data = bytes;
      replaced = true;
    }
  }
  if (!replaced) first.emplace_back(type, bytes);
  board->setItems(items);
}

Text YWStatPasteboard::get(const std::string& type) {
  auto board = pf::Pasteboard::withName(getCompanyDomain(), true);
  if (!board) return std::nullopt;
  std::optional<pf::Data> data = board->dataForPasteboardType(type);
  if (!data) return std::nullopt;
  return std::string(data->begin(), data->end());
}

}  // namespace analytics

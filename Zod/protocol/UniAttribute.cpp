/*
 * Keeps each structure as its own encoded bytes under attribute and type name, so decoding waits
 * until get is called with a destination of the right type.
 */
#include "Zod/protocol/UniAttribute.h"

#include <stdexcept>

#include "Zod/protocol/TlvInputStream.h"
#include "Zod/protocol/TlvOutputStream.h"

namespace analyticspkg {

using analyticstaf::TlvInputStream;
using analyticstaf::TlvOutputStream;

void UniAttribute::put(const std::string& name, const analyticstaf::TlvStructBase& st) {
  TlvOutputStream os;
  os.write(st, 0);
  // Putting the same name and type again replaces the bytes; another type under that name is kept
  // beside it.
  data_[name][st.className()] = os.bytes();
}

void UniAttribute::get(const std::string& name, analyticstaf::TlvStructBase& dest) const {
  const std::string type = dest.className();
  auto attr = data_.find(name);
  if (attr == data_.end()) {
    throw std::runtime_error("UniAttribute not found key:" + name + ",type:" + type);
  }
  const auto& inner = attr->second;
  auto entry = inner.find(type);
  // With no exact match, a first type name containing '?' is accepted for whatever type dest has.
  // First means lowest in map order, not earliest stored.
  if (entry == inner.end() && !inner.empty() &&
      inner.begin()->first.find('?') != std::string::npos) {
    entry = inner.begin();
  }
  if (entry == inner.end()) {
    std::string text = "UniAttribute type match fail,key:" + name + ",type:" + type + ",";
    if (!inner.empty()) text += "may be:" + inner.begin()->first;
    throw std::runtime_error(text);
  }
  TlvInputStream is(entry->second.data(), entry->second.size());
  is.read(dest, 0, true);
}

void UniAttribute::encodeAttributes(TlvOutputStream& os) const { os.write(data_, 0); }

void UniAttribute::decodeAttributes(TlvInputStream& is) {
  data_.clear();
  is.read(data_, 0, true);
}

}  // namespace analyticspkg

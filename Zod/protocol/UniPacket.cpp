#include "Zod/protocol/UniPacket.h"

#include <limits>
#include <stdexcept>

#include "Zod/protocol/TlvInputStream.h"
#include "Zod/protocol/TlvOutputStream.h"

namespace analyticstaf {

void RequestPacket::writeTo(TlvOutputStream& os) const {
  os.write(version, 1);
  os.write(packetType, 2);
  os.write(messageType, 3);
  os.write(requestId, 4);
  os.write(servantName, 5);
  os.write(funcName, 6);
  os.write(buffer, 7);
  os.write(timeout, 8);
  os.write(context, 9);
  os.write(status, 10);
}

void RequestPacket::readFrom(TlvInputStream& is) {
  is.read(version, 1, true);
  is.read(packetType, 2, false);
  is.read(messageType, 3, false);
  is.read(requestId, 4, true);
  is.read(servantName, 5, true);
  is.read(funcName, 6, true);
  is.read(buffer, 7, true);
  is.read(timeout, 8, false);
  is.read(context, 9, false);
  is.read(status, 10, false);
}

}  // namespace analyticstaf

namespace analyticspkg {

using analyticstaf::TlvInputStream;
using analyticstaf::TlvOutputStream;

void UniAttribute::put(const std::string& name, const analyticstaf::TlvStructBase& st) {
  TlvOutputStream os;
  os.write(st, 0);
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

void UniPacket::encode(std::vector<std::uint8_t>& out) {
  if (servantName.empty()) throw std::runtime_error("ServantName must not be empty");
  if (funcName.empty()) throw std::runtime_error("FuncName must not be empty");
  TlvOutputStream attrs;
  encodeAttributes(attrs);
  buffer.assign(attrs.getBuffer(), attrs.getBuffer() + attrs.getLength());

  TlvOutputStream os;
  writeTo(os);
  const std::size_t total = os.getLength() + 4;
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    throw std::runtime_error("packet too long");
  }
  const std::uint8_t prefix[4] = {
      static_cast<std::uint8_t>(total >> 24), static_cast<std::uint8_t>(total >> 16),
      static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total)};
  out.reserve(out.size() + total);
  out.insert(out.end(), prefix, prefix + 4);
  out.insert(out.end(), os.getBuffer(), os.getBuffer() + os.getLength());
}

void UniPacket::decode(const void* bytes, std::size_t len) {
  if (len < 4) throw std::runtime_error("packet length too short");
  TlvInputStream is(static_cast<const std::uint8_t*>(bytes) + 4, len - 4);
  readFrom(is);
  TlvInputStream attrs(buffer.data(), buffer.size());
  decodeAttributes(attrs);
}

}  // namespace analyticspkg

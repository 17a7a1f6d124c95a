// The upload's framing: RC4 under the collection key and gzip on zlib.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>

#include "analytics/YWStatHelper.h"
#include "analytics/internal/Log.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Settings.h"

namespace analytics {

// The key is read from the settings on each call, so a changed setting applies from the next one.
// RC4 is its own inverse: a second call under the same key restores the bytes.
bool YWStatHelper::ChiperRC4(std::string& data) {
  const std::string key = pf::Settings::string(kYWStatRC4KeySetting);
  return pf::crypto::rc4InPlace(key.data(), key.size(), data.data(), data.size());
}

// `data` must not view the bytes of `*out`, since growing the output may move them while zlib
// still reads the input.
int YWStatHelper::GZip(std::string_view data, std::string* out) {
  // zlib counts its input in a 32-bit uInt, so a larger size would be cut off in the cast below.
  if (data.empty() || !out || data.size() > UINT_MAX) return -1;
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return -1;
  }
  constexpr std::size_t kStep = 8192;
  const std::size_t start = out->size();
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  out->resize(start + kStep);
  int rc = Z_OK;
  do {
    // total_out counts only this stream, so start is added to write behind what the caller already
    // had. For 20000 compressed bytes the room grows to 8192, 16384 and 24576, and the final
    // resize cuts it to 20000. If the output exactly fills a step, one more round runs and adds
    // nothing.
    const std::size_t produced = start + stream.total_out;
    if (produced == out->size()) out->resize(out->size() + kStep);
    stream.next_out = reinterpret_cast<Bytef*>(out->data() + produced);
    stream.avail_out = static_cast<uInt>(out->size() - produced);
    rc = deflate(&stream, Z_FINISH);
  } while (stream.avail_out == 0 && rc != Z_STREAM_ERROR);
  const std::size_t produced = start + stream.total_out;
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) {
    // Takes back the partial output, so the caller's string has its earlier content again.
    out->resize(start);
    return -1;
  }
  out->resize(produced);
  return 0;
}

// Inflates into a separate buffer and moves it to `*out` only on success, so a failure leaves
// `*out` as it was.
int YWStatHelper::GUnzip(std::string_view data, std::string* out) {
  if (data.empty() || !out || data.size() > UINT_MAX) return -1;
  z_stream stream{};
  if (inflateInit2(&stream, 47) != Z_OK) {
    internal::debugLog("Failed to init gunzip.");
    return -1;
  }
  // Half the input at a time, and at least a byte, so that a one-byte input
  // still makes room.
  const std::size_t step = std::max<std::size_t>(data.size() / 2, 1);
  // An input of 1000 bytes starts with room for 1500 and grows by 500 whenever that is full.
  std::string buffer(data.size() + step, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (stream.total_out >= buffer.size()) {
      // Keeps the buffer size within uInt for avail_out. Leaving with rc still Z_OK makes the
      // check after the loop report a failure.
      if (buffer.size() > UINT_MAX - step) break;
      buffer.resize(buffer.size() + step);
    }
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data() + stream.total_out);
    stream.avail_out = static_cast<uInt>(buffer.size() - stream.total_out);
    rc = inflate(&stream, Z_SYNC_FLUSH);
  }
  const std::size_t produced = stream.total_out;
  // Comes before the check of rc, so that zlib's state is released for damaged input too.
  if (inflateEnd(&stream) != Z_OK) {
    internal::debugLog("Gunzip inflateEnd failed.");
    return -1;
  }
  // Input that stops early ends the loop with an error code from inflate, as no further progress
  // is possible, and is refused here.
  if (rc != Z_STREAM_END) {
    internal::debugLogf("Gunzip failed with status == %d", rc);
    return -1;
  }
  buffer.resize(produced);
  *out = std::move(buffer);
  return 0;
}

}  // namespace analytics

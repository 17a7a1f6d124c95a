#include "Zod/ZodZipUtil.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "Zod/GZipZodZipUtil.h"
#include "Zod/ZodConsoleLog.h"
#include "platform/foundation/Mutex.h"
#include "Zod/ZodRuntime.h"

namespace zod {

namespace {

constexpr int kGzipWindowBits = 31;      // 32 KiB window, gzip header and trailer
constexpr int kAutoDetectWindowBits = 47;  // 32 KiB window, gzip or zlib header
constexpr int kRawWindowBits = -15;

// zlib counts in uInt; larger inputs are refused rather than cut.
bool fitsZlib(std::size_t n) { return n <= UINT_MAX; }

// Deflates all of `in` into `out` from `offset` on; the stream is set up by
// the caller and ended here.
bool deflateAll(z_stream& zs, const pf::Data& in, pf::Data& out, std::size_t offset) {
  const uLong bound = deflateBound(&zs, static_cast<uLong>(in.size()));
  out.resize(offset + bound);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data() + offset;
  zs.avail_out = static_cast<uInt>(bound);
  const int rc = deflate(&zs, Z_FINISH);
  const std::size_t produced = bound - zs.avail_out;
  const bool ended = deflateEnd(&zs) == Z_OK;
  if (rc != Z_STREAM_END || !ended) return false;
  out.resize(offset + produced);
  return true;
}

void putLE32(pf::Data& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::shared_ptr<ZodZip> ZodZipUtil::getZodZipUtil(int type) {
  if (type != kTypeGZip) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: unsupported zip type");
    return nullptr;
  }
  return ZodRuntime::current().shared<GZipZodZipUtil>();
}

ZodData ZodZipUtil::gzip(const ZodData& data) {
  if (!data) return nullptr;
  if (data->empty()) return data;
  if (!fitsZlib(data->size())) return nullptr;
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return nullptr;
  }
  pf::Data out;
  if (!deflateAll(zs, *data, out, 0)) return nullptr;
  return makeData(std::move(out));
}

ZodData ZodZipUtil::gunzip(const ZodData& data) {
  if (!data) return nullptr;
  if (data->empty()) return data;
  if (!fitsZlib(data->size())) return nullptr;
  z_stream zs{};
  if (inflateInit2(&zs, kAutoDetectWindowBits) != Z_OK) return nullptr;
  zs.next_in = const_cast<Bytef*>(data->data());
  zs.avail_in = static_cast<uInt>(data->size());

  pf::Data out;
  std::size_t produced = 0;
  std::size_t step = std::max<std::size_t>(data->size() + data->size() / 2, 64);
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (produced == out.size()) {
      // One byte beyond the cap tells "exactly the cap" from "more than it".
      if (out.size() > kMaxInflatedSize) break;
      out.resize(std::min(out.size() + step, kMaxInflatedSize + 1));
      step = out.size();  // double each time
    }
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(out.size() - produced);
    rc = inflate(&zs, Z_NO_FLUSH);
    produced = out.size() - zs.avail_out;
    // Z_BUF_ERROR with output space left means the input ran out mid-stream.
    if (rc == Z_BUF_ERROR && zs.avail_out != 0) break;
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  const bool ended = inflateEnd(&zs) == Z_OK;
  // Only a complete stream counts: a truncated body must not pass as a short one.
  if (rc != Z_STREAM_END || !ended || produced > kMaxInflatedSize) return nullptr;
  out.resize(produced);
  return makeData(std::move(out));
}

ZodData ZodZipUtil::gzipCompress(const ZodData& data) {
  if (!data || !fitsZlib(data->size())) return nullptr;
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kRawWindowBits, 9,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return nullptr;
  }
  pf::Data out = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xFF};
  if (!deflateAll(zs, *data, out, out.size())) return nullptr;
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), data->data(), static_cast<uInt>(data->size()));
  putLE32(out, static_cast<std::uint32_t>(crc));
  putLE32(out, static_cast<std::uint32_t>(data->size()));
  return makeData(std::move(out));
}

ZodData GZipZodZipUtil::zip(const ZodData& data) { return ZodZipUtil::gzip(data); }
ZodData GZipZodZipUtil::unzip(const ZodData& data) { return ZodZipUtil::gunzip(data); }

}  // namespace zod

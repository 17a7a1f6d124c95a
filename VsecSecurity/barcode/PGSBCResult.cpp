/*
 * Holds one decode result and lets later steps add metadata and points to it. The metadata map is
 * created or adopted on first use, so resultMetadata() is null until then.
 */
#include "VsecSecurity/barcode/PGSBCResult.h"

#include "platform/foundation/Clock.h"

namespace vsec {

namespace {
// Seconds from 1970 to 1 January 2001 UTC.
constexpr double kReferenceDateOffset = 978307200.0;
}  // namespace

PGSBCResult::PGSBCResult(std::string text, const std::uint8_t* rawBytes, unsigned length,
                         std::optional<Points> resultPoints, int format, std::int64_t timestamp)
    : text_(std::move(text)), resultPoints_(std::move(resultPoints)), barcodeFormat_(format),
      timestamp_(timestamp) {
  if (rawBytes && length != 0) rawBytes_.assign(rawBytes, rawBytes + length);
}

// The cast drops the fraction: a clock reading of 978307260.9 gives timestamp 60.
PGSBCResult::PGSBCResult(std::string text, const std::uint8_t* rawBytes, unsigned length,
                         std::optional<Points> resultPoints, int format)
    : PGSBCResult(std::move(text), rawBytes, length, std::move(resultPoints), format,
                  static_cast<std::int64_t>(pf::Clock::now() - kReferenceDateOffset)) {}

void PGSBCResult::putMetadata(int type, pf::Value value) {
  if (!resultMetadata_) resultMetadata_ = std::make_shared<Metadata>();
  (*resultMetadata_)[type] = std::move(value);
}

// An adopted map stays shared with the caller, so later putMetadata calls show in it too. When
// merging, an incoming value replaces one stored under the same key.
void PGSBCResult::putAllMetadata(std::shared_ptr<Metadata> metadata) {
  if (!metadata) return;
  if (!resultMetadata_) {
    resultMetadata_ = std::move(metadata);
    return;
  }
  for (auto& [key, value] : *metadata) (*resultMetadata_)[key] = value;
}

void PGSBCResult::addResultPoints(const Points& points) {
  // With no list yet, even an empty `points` is stored, turning absent into present but empty.
  if (!resultPoints_) {
    resultPoints_ = points;
  } else if (!points.empty()) {
    resultPoints_->insert(resultPoints_->end(), points.begin(), points.end());
  }
}

}  // namespace vsec

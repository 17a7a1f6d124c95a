// PGSBCResult — a decoded symbol: text, a private copy of the raw bytes, the
// points of the symbol in the image, the format, metadata and a timestamp in
// whole seconds since 1 January 2001 UTC.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VsecSecurity/barcode/PGSBCResultPoint.h"
#include "platform/foundation/Value.h"

namespace vsec {

class PGSBCResult {
 public:
  using Points = std::vector<std::shared_ptr<PGSBCResultPoint>>;
  // Metadata entries keyed by the metadata type number.
  using Metadata = std::map<int, pf::Value>;

  PGSBCResult(std::string text, const std::uint8_t* rawBytes, unsigned length,
              std::optional<Points> resultPoints, int format, std::int64_t timestamp);
  // Timestamped now (pf::Clock).
  PGSBCResult(std::string text, const std::uint8_t* rawBytes, unsigned length,
              std::optional<Points> resultPoints, int format);

  const std::string& text() const { return text_; }
  // Empty when there are none.
  const std::vector<std::uint8_t>& rawBytes() const { return rawBytes_; }
  int length() const { return static_cast<int>(rawBytes_.size()); }
  const std::optional<Points>& resultPoints() const { return resultPoints_; }
  int barcodeFormat() const { return barcodeFormat_; }
  const std::shared_ptr<Metadata>& resultMetadata() const { return resultMetadata_; }
  std::int64_t timestamp() const { return timestamp_; }

  void putMetadata(int type, pf::Value value);
  // Adopts `metadata` itself when there is none yet, else merges it in.
  void putAllMetadata(std::shared_ptr<Metadata> metadata);
  void addResultPoints(const Points& points);
  const std::string& description() const { return text_; }

 private:
  std::string text_;
  std::vector<std::uint8_t> rawBytes_;
  std::optional<Points> resultPoints_;
  int barcodeFormat_;
  std::shared_ptr<Metadata> resultMetadata_;
  std::int64_t timestamp_;
};

}  // namespace vsec

#include "VsecSecurity/barcode/PGSScanImageScanner.h"

namespace vsec {

PGSScanImageScanner::PGSScanImageScanner() : scanner_(zbar_image_scanner_create()) {}

PGSScanImageScanner::~PGSScanImageScanner() {
  if (scanner_) {
    // zbar frees cached symbols only when the cache is switched off; a
    // scanner destroyed with its cache on would leak them.
    zbar_image_scanner_enable_cache(scanner_, 0);
    zbar_image_scanner_destroy(scanner_);
  }
  scanner_ = nullptr;
}

void PGSScanImageScanner::parseConfig(const std::string& config) {
  zbar_symbol_type_t symbology = ZBAR_NONE;
  zbar_config_t setting = ZBAR_CFG_ENABLE;
  int value = 0;
  if (zbar_parse_config(config.c_str(), &symbology, &setting, &value) == 0) {
    zbar_image_scanner_set_config(scanner_, symbology, setting, value);
  }
}

void PGSScanImageScanner::setSymbology(std::int32_t symbology, std::int32_t config,
                                       std::int32_t value) {
  zbar_image_scanner_set_config(scanner_, static_cast<zbar_symbol_type_t>(symbology),
                                static_cast<zbar_config_t>(config), value);
}

void PGSScanImageScanner::setEnableCache(bool enable) {
  zbar_image_scanner_enable_cache(scanner_, enable ? 1 : 0);
}

PGSScanSymbolSetPtr PGSScanImageScanner::results() const {
  return PGSScanSymbolSet::create(zbar_image_scanner_get_results(scanner_));
}

int PGSScanImageScanner::scanImage(PGSScanImage& image) {
  // zbar reads width x height samples without looking at the length: an
  // image whose data is shorter than its size is refused as a failure.
  const std::uint64_t format = image.format();
  if (format == PGSScanImage::fourcc("Y800") || format == PGSScanImage::fourcc("GREY")) {
    unsigned w = 0, h = 0;
    zbar_image_get_size(image.zbarImage(), &w, &h);
    if (!image.data() || static_cast<std::uint64_t>(w) * h > image.dataLength()) return -1;
  }
  return zbar_scan_image(scanner_, image.zbarImage());
}

}  // namespace vsec

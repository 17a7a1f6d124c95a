// PGSScanSymbol — one symbol decoded by zbar.
//
// Holds exactly one zbar reference on its symbol for its own lifetime, so a
// symbol outlives the scanner results it came from. Every property is read
// from zbar at the time of the call. Any thread; a symbol is never changed.
#pragma once

#include "VsecSecurity/barcode/PGSScanZbar.h"

#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics/Geometry.h"

namespace vsec {

class PGSScanSymbolSet;

class PGSScanSymbol {
 public:
  // zbar symbology numbers the readers use.
  static constexpr std::int32_t kSymbologyAll = 0;
  static constexpr std::int32_t kSymbologyI25 = 25;
  static constexpr std::int32_t kSymbologyQRCode = 64;

  // zbar's display name of a symbology ("QR-Code", "CODE-128", ...).
  static std::string nameForType(std::int32_t type);

  // `symbol` must not be null.
  explicit PGSScanSymbol(const zbar_symbol_t* symbol);
  ~PGSScanSymbol();
  PGSScanSymbol(const PGSScanSymbol&) = delete;
  PGSScanSymbol& operator=(const PGSScanSymbol&) = delete;

  std::int32_t type() const;
  std::string typeName() const;
  std::uint64_t configMask() const;
  std::uint64_t modifierMask() const;
  std::string data() const;
  std::int32_t quality() const;
  std::int32_t count() const;
  std::int32_t orientation() const;
  // Null when the symbol has no components.
  std::shared_ptr<PGSScanSymbolSet> components() const;
  const zbar_symbol_t* zbarSymbol() const { return symbol_; }
  // Bounding box of the location points in image pixels; the null
  // rectangle without points. Width and height are the differences of the
  // extreme coordinates (one point: zero size).
  pf::Rect bounds() const;

 private:
  const zbar_symbol_t* symbol_;
};

using PGSScanSymbolPtr = std::shared_ptr<PGSScanSymbol>;

}  // namespace vsec

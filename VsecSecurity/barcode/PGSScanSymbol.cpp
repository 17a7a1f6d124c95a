/*
 * Puts a C++ face on one zbar symbol. The constructor raises zbar's count by one and the
 * destructor lowers it again, and every property in between is answered by a zbar call on the held
 * pointer. Copying is deleted, so the two count changes stay paired.
 */
#include "VsecSecurity/barcode/PGSScanSymbol.h"

#include <cassert>
#include <climits>

#include "VsecSecurity/barcode/PGSScanSymbolSet.h"

namespace vsec {

std::string PGSScanSymbol::nameForType(std::int32_t type) {
  const char* name = zbar_get_symbol_name(static_cast<zbar_symbol_type_t>(type));
  return name ? std::string(name) : std::string();
}

PGSScanSymbol::PGSScanSymbol(const zbar_symbol_t* symbol) : symbol_(symbol) {
  assert(symbol_ != nullptr);
  zbar_symbol_ref(symbol_, 1);
}

PGSScanSymbol::~PGSScanSymbol() {
  if (symbol_) zbar_symbol_ref(symbol_, -1);
  symbol_ = nullptr;
}

std::int32_t PGSScanSymbol::type() const { return zbar_symbol_get_type(symbol_); }
std::string PGSScanSymbol::typeName() const { return nameForType(type()); }
std::uint64_t PGSScanSymbol::configMask() const { return zbar_symbol_get_configs(symbol_); }
std::uint64_t PGSScanSymbol::modifierMask() const { return zbar_symbol_get_modifiers(symbol_); }

std::string PGSScanSymbol::data() const {
  const char* bytes = zbar_symbol_get_data(symbol_);
  if (!bytes) return std::string();
  // The explicit length keeps a payload with embedded zero bytes whole; building from the pointer
  // alone would stop at the first one.
  return std::string(bytes, zbar_symbol_get_data_length(symbol_));
}

std::int32_t PGSScanSymbol::quality() const { return zbar_symbol_get_quality(symbol_); }
std::int32_t PGSScanSymbol::count() const { return zbar_symbol_get_count(symbol_); }
std::int32_t PGSScanSymbol::orientation() const { return zbar_symbol_get_orientation(symbol_); }

std::shared_ptr<PGSScanSymbolSet> PGSScanSymbol::components() const {
  return PGSScanSymbolSet::create(zbar_symbol_get_components(symbol_));
}

pf::Rect PGSScanSymbol::bounds() const {
  const unsigned n = zbar_symbol_get_loc_size(symbol_);
  if (n == 0) return pf::Rect::null();
  // The inverted start values make the first point set all four extremes. Points (10,40), (30,20)
  // and (25,60) give x 10 to 30 and y 20 to 60, so the result is (10, 20, 20, 40).
  int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
  for (unsigned i = 0; i < n; ++i) {
    int x = zbar_symbol_get_loc_x(symbol_, i);
    int y = zbar_symbol_get_loc_y(symbol_, i);
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  // Widened to double before subtracting, so coordinates far apart cannot overflow int.
  return pf::Rect(minX, minY, static_cast<double>(maxX) - minX, static_cast<double>(maxY) - minY);
}

}  // namespace vsec

/*
 * Wraps a zbar symbol set and walks its linked symbols from a head that the filter flag picks.
 * count() and begin() each read the flag when called, so changing it between the two can make them
 * disagree.
 */
#include "VsecSecurity/barcode/PGSScanSymbolSet.h"

#include <cassert>

namespace vsec {

std::shared_ptr<PGSScanSymbolSet> PGSScanSymbolSet::create(const zbar_symbol_set_t* set) {
  if (!set) return nullptr;
  return std::make_shared<PGSScanSymbolSet>(set);
}

PGSScanSymbolSet::PGSScanSymbolSet(const zbar_symbol_set_t* set) : set_(set) {
  assert(set_ != nullptr);
  zbar_symbol_set_ref(set_, 1);
}

PGSScanSymbolSet::~PGSScanSymbolSet() {
  if (set_) zbar_symbol_set_ref(set_, -1);
  set_ = nullptr;
}

std::int32_t PGSScanSymbolSet::count() const {
  if (filterSymbols_) return zbar_symbol_set_get_size(set_);
  std::int32_t n = 0;
  // zbar's stored size covers only the filtered symbols, so the unfiltered count has to walk the
  // whole list.
  for (const zbar_symbol_t* s = zbar_symbol_set_first_unfiltered(set_); s; s = zbar_symbol_next(s)) {
    ++n;
  }
  return n;
}

PGSScanSymbolSet::iterator PGSScanSymbolSet::begin() const {
  if (!set_) return end();
  return iterator(filterSymbols_ ? zbar_symbol_set_first_symbol(set_)
                                 : zbar_symbol_set_first_unfiltered(set_));
}

std::vector<PGSScanSymbolPtr> PGSScanSymbolSet::allSymbols() const {
  std::vector<PGSScanSymbolPtr> out;
  // Each wrapper takes its own zbar reference, so the list stays usable after this set is gone.
  for (auto it = begin(); it != end(); ++it) out.push_back(*it);
  return out;
}

}  // namespace vsec

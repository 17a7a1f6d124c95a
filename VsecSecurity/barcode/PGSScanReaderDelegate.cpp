/*
 * Finds the first symbol of a result; a symbol set, even an empty one, hides the list.
 */
#include "VsecSecurity/barcode/PGSScanReaderDelegate.h"

namespace vsec {

PGSScanSymbolPtr PGSScanReaderResult::firstSymbol() const {
  if (symbolSet) {
    auto it = symbolSet->begin();
    return it == symbolSet->end() ? nullptr : *it;
  }
  return results.empty() ? nullptr : results.front();
}

}  // namespace vsec

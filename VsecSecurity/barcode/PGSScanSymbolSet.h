// PGSScanSymbolSet — a set of symbols decoded by zbar, iterable.
//
// Holds one zbar reference on the set. With `filterSymbols` (the default) it
// counts and yields only the symbols zbar reports as the result; without it,
// every decoded symbol, including those zbar's inter-frame cache holds back.
// Iteration yields a new PGSScanSymbol per symbol. The filter flag is plain
// state: one thread uses a set at a time.
#pragma once

#include "VsecSecurity/barcode/PGSScanZbar.h"

#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "VsecSecurity/barcode/PGSScanSymbol.h"

namespace vsec {

class PGSScanSymbolSet {
 public:
  // Null for a null set (initWithSymbolSet: with null answers nil).
  static std::shared_ptr<PGSScanSymbolSet> create(const zbar_symbol_set_t* set);

  explicit PGSScanSymbolSet(const zbar_symbol_set_t* set);
  ~PGSScanSymbolSet();
  PGSScanSymbolSet(const PGSScanSymbolSet&) = delete;
  PGSScanSymbolSet& operator=(const PGSScanSymbolSet&) = delete;

  std::int32_t count() const;
  const zbar_symbol_set_t* zbarSymbolSet() const { return set_; }
  bool filterSymbols() const { return filterSymbols_; }
  void setFilterSymbols(bool filter) { filterSymbols_ = filter; }

  // Forward iteration over the symbols (as the filter says).
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = PGSScanSymbolPtr;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = PGSScanSymbolPtr;
    explicit iterator(const zbar_symbol_t* s = nullptr) : symbol_(s) {}
    PGSScanSymbolPtr operator*() const { return std::make_shared<PGSScanSymbol>(symbol_); }
    iterator& operator++() {
      symbol_ = zbar_symbol_next(symbol_);
      return *this;
    }
    bool operator==(const iterator& o) const { return symbol_ == o.symbol_; }

   private:
    const zbar_symbol_t* symbol_;
  };
  iterator begin() const;
  iterator end() const { return iterator(); }
  // All symbols as a list.
  std::vector<PGSScanSymbolPtr> allSymbols() const;

 private:
  const zbar_symbol_set_t* set_;
  bool filterSymbols_ = true;
};

using PGSScanSymbolSetPtr = std::shared_ptr<PGSScanSymbolSet>;

}  // namespace vsec

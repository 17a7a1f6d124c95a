// PGSBCDimensions — the smallest and largest columns and rows of a symbol.
#pragma once

namespace vsec {

class PGSBCDimensions {
 public:
  PGSBCDimensions(int minCols, int maxCols, int minRows, int maxRows)
      : minCols_(minCols), maxCols_(maxCols), minRows_(minRows), maxRows_(maxRows) {}
  int minCols() const { return minCols_; }
  int maxCols() const { return maxCols_; }
  int minRows() const { return minRows_; }
  int maxRows() const { return maxRows_; }

 private:
  int minCols_, maxCols_, minRows_, maxRows_;
};

}  // namespace vsec

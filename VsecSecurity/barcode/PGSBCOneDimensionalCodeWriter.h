// PGSBCOneDimensionalCodeWriter — base of the one-dimensional writers: turns
// a text into a row of modules (subclasses' encode(contents, length)) and
// renders it at the requested size with `sidesMargin` modules of margin for
// both sides together. Every failure raises PGSBCException; `error` is never
// written. A writer holds only its margin and may be reused on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VsecSecurity/barcode/PGSBCWriter.h"

namespace vsec {

class PGSBCOneDimensionalCodeWriter : public PGSBCWriter {
 public:
  PGSBCOneDimensionalCodeWriter() = default;
  explicit PGSBCOneDimensionalCodeWriter(int sidesMargin) : sidesMargin_(sidesMargin) {}

  int sidesMargin() const { return sidesMargin_; }

  std::shared_ptr<PGSBCBitMatrix> encode(const std::string& contents, int format, int width,
                                         int height, pf::ErrorPtr* error) override;
  std::shared_ptr<PGSBCBitMatrix> encode(const std::string& contents, int format, int width,
                                         int height, std::shared_ptr<const PGSBCEncodeHints> hints,
                                         pf::ErrorPtr* error) override;
  // The modules from left to right, 1 bar and 0 space; `length` gets the count.
  // The base raises "You must override encode:length: in a subclass".
  virtual std::vector<std::uint8_t> encode(const std::string& contents, int* length);

  std::shared_ptr<PGSBCBitMatrix> renderResult(const std::uint8_t* code, int length, int width,
                                               int height) const;
  // Writes alternating runs of the given widths from `pos`, starting with
  // `startColor` (0 or 1); returns the number of modules written.
  static int appendPattern(std::uint8_t* target, int pos, const int* pattern, int patternLen,
                           int startColor);

 protected:
  int sidesMargin_ = 0;
};

}  // namespace vsec

// The error-correction block structure of one QR version at one level: one or
// two groups of equal blocks (PGSBCQRCodeECB), the second group's blocks one
// data codeword longer, every block with the same number of check codewords.
#pragma once

#include <vector>

namespace vsec {

class PGSBCQRCodeECB {
 public:
  PGSBCQRCodeECB(int count, int dataCodewords) : count_(count), dataCodewords_(dataCodewords) {}
  int count() const { return count_; }
  int dataCodewords() const { return dataCodewords_; }

 private:
  int count_;
  int dataCodewords_;
};

class PGSBCQRCodeECBlocks {
 public:
  PGSBCQRCodeECBlocks(int ecCodewordsPerBlock, PGSBCQRCodeECB ecBlocks)
      : ecCodewordsPerBlock_(ecCodewordsPerBlock), ecBlocks_{ecBlocks} {}
  PGSBCQRCodeECBlocks(int ecCodewordsPerBlock, PGSBCQRCodeECB ecBlocks1, PGSBCQRCodeECB ecBlocks2)
      : ecCodewordsPerBlock_(ecCodewordsPerBlock), ecBlocks_{ecBlocks1, ecBlocks2} {}

  int ecCodewordsPerBlock() const { return ecCodewordsPerBlock_; }
  const std::vector<PGSBCQRCodeECB>& ecBlocks() const { return ecBlocks_; }
  int numBlocks() const {
    int total = 0;
    for (const auto& b : ecBlocks_) total += b.count();
    return total;
  }
  int totalECCodewords() const { return ecCodewordsPerBlock_ * numBlocks(); }

 private:
  int ecCodewordsPerBlock_;
  std::vector<PGSBCQRCodeECB> ecBlocks_;
};

}  // namespace vsec

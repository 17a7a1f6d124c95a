// The Galois field, its polynomials, the Reed-Solomon encoder and the small
// numeric helpers.
#include <gtest/gtest.h>

#include <random>

#include "VsecSecurity/barcode/PGSBCException.h"
#include "VsecSecurity/barcode/PGSBCGenericGF.h"
#include "VsecSecurity/barcode/PGSBCGenericGFPoly.h"
#include "VsecSecurity/barcode/PGSBCMathUtils.h"
#include "VsecSecurity/barcode/PGSBCReedSolomonEncoder.h"
#include "ExceptionReason.h"

namespace vsec {
namespace {

using vsec::testing::reasonOf;

TEST(GenericGF, QrFieldArithmetic) {
  auto gf = PGSBCGenericGF::QrCodeField256();
  // The field is one shared object; repeated calls hand out the same pointer.
  EXPECT_EQ(gf.get(), PGSBCGenericGF::QrCodeField256().get());
  // The first power that no longer fits in eight bits: 256 is reduced by the QR polynomial 285,
  // and 256 ^ 285 = 29. Multiplying 2 by 128 below gives the same.
  EXPECT_EQ(gf->exp(8), 29);
  EXPECT_EQ(gf->exp(255), 1);
  EXPECT_EQ(gf->multiply(2, 128), 29);
  // Without carries: 3 * 7 is (7 * 2) ^ 7 = 14 ^ 7 = 9, not 21.
  EXPECT_EQ(gf->multiply(3, 7), 9);
  // Zero has no logarithm, so a product with zero must be settled before any table lookup,
  // whichever side it is on.
  EXPECT_EQ(gf->multiply(77, 0), 0);
  EXPECT_EQ(gf->multiply(0, 77), 0);
  EXPECT_EQ(gf->inverse(1), 1);
  // Check by hand: 142 * 2 = 284, and 284 ^ 285 = 1.
  EXPECT_EQ(gf->inverse(2), 142);
  for (int a = 1; a < 256; a++) EXPECT_EQ(gf->multiply(a, gf->inverse(a)), 1) << a;
  EXPECT_EQ(reasonOf([&] { (void)gf->log(0); }), "Argument must be non-zero.");
  EXPECT_EQ(reasonOf([&] { (void)gf->inverse(0); }), "Argument must be non-zero.");
  EXPECT_EQ(reasonOf([&] { (void)gf->buildMonomial(-1, 1); }), "Degree must be greater than 0.");
  // A zero coefficient gives the zero polynomial, whatever the degree asked for.
  EXPECT_TRUE(gf->buildMonomial(3, 0).zero());
  // Some names stand for the same field object, not for equal copies.
  EXPECT_EQ(PGSBCGenericGF::AztecData8().get(), PGSBCGenericGF::DataMatrixField256().get());
  EXPECT_EQ(PGSBCGenericGF::MaxiCodeField64().get(), PGSBCGenericGF::AztecData6().get());
  EXPECT_EQ(PGSBCGenericGF::AztecData12()->size(), 4096);
  EXPECT_EQ(PGSBCGenericGF::AztecDataParam()->exp(15), 1);
}

TEST(GenericGFPoly, LeadingZerosAndEvaluation) {
  auto gf = PGSBCGenericGF::QrCodeField256();
  // Coefficients run from the highest power down, and leading zeros are dropped: {0, 0, 5} is the
  // constant 5.
  PGSBCGenericGFPoly p(gf, std::vector<int>{0, 0, 5});
  EXPECT_EQ(p.degree(), 0);
  EXPECT_EQ(p.coefficients(), std::vector<int>{5});
  // A longer list of zeros is stripped to nothing and gets degree -1, while a single 0 is kept
  // with degree 0. Both count as zero, so a caller should test zero() and not the degree.
  PGSBCGenericGFPoly z(gf, std::vector<int>{0, 0});
  EXPECT_EQ(z.degree(), -1);
  EXPECT_TRUE(z.zero());
  PGSBCGenericGFPoly single(gf, std::vector<int>{0});
  EXPECT_EQ(single.degree(), 0);
  EXPECT_TRUE(single.zero());
  PGSBCGenericGFPoly q(gf, std::vector<int>{7, 9, 33});
  EXPECT_EQ(q.evaluateAt(0), 33);
  EXPECT_EQ(q.evaluateAt(1), 7 ^ 9 ^ 33);
  // The steps by hand: 7 * 2 = 14, 14 ^ 9 = 7, 7 * 2 = 14, 14 ^ 33 = 47.
  EXPECT_EQ(q.evaluateAt(2), gf->multiply(2, gf->multiply(2, 7) ^ 9) ^ 33);
  EXPECT_EQ(z.evaluateAt(0), 0);
}

TEST(GenericGFPoly, DivisionUndoesMultiplication) {
  auto gf = PGSBCGenericGF::QrCodeField256();
  PGSBCGenericGFPoly a(gf, std::vector<int>{3, 0, 200, 17});
  PGSBCGenericGFPoly b(gf, std::vector<int>{1, 45});
  PGSBCGenericGFPoly r(gf, std::vector<int>{9});
  // Computes (a * b + r) / b. Since r has a lower degree than b, the division must return a and r
  // unchanged.
  auto [quotient, remainder] = a.multiply(b).addOrSubtract(r).divide(b);
  EXPECT_EQ(quotient.coefficients(), a.coefficients());
  EXPECT_EQ(remainder.coefficients(), r.coefficients());
  EXPECT_EQ(a.multiplyScalar(1).coefficients(), a.coefficients());
  EXPECT_TRUE(a.multiplyScalar(0).zero());
  EXPECT_EQ(a.multiplyByMonomial(2, 1).coefficients(), (std::vector<int>{3, 0, 200, 17, 0, 0}));
  EXPECT_EQ(reasonOf([&] { (void)a.divide(gf->zero()); }), "Divide by 0");
  auto other = PGSBCGenericGF::DataMatrixField256();
  PGSBCGenericGFPoly foreign(other, std::vector<int>{1, 1});
  EXPECT_EQ(reasonOf([&] { (void)a.addOrSubtract(foreign); }),
            "BCGenericGFPolys do not have same BCGenericGF field");
  // The product words its message differently from the sum and the division, so each text is
  // checked on its own.
  EXPECT_EQ(reasonOf([&] { (void)a.multiply(foreign); }),
            "BCGenericGFPolys do not have same GenericGF field");
  EXPECT_EQ(reasonOf([&] { (void)a.divide(foreign); }),
            "BCGenericGFPolys do not have same BCGenericGF field");
}

TEST(GenericGFPoly, Description) {
  auto gf = PGSBCGenericGF::QrCodeField256();
  // Coefficients are written as powers of a, so 32 = 2^5 appears as a^5. A coefficient of 1 is
  // left out before a power of x but written as the constant, and terms with 0 are skipped.
  EXPECT_EQ(PGSBCGenericGFPoly(gf, std::vector<int>{1, 32, 1}).description(), "x^2 + a^5x + 1");
  EXPECT_EQ(PGSBCGenericGFPoly(gf, std::vector<int>{2, 0}).description(), "ax");
  EXPECT_EQ(gf->zero().description(), "");
}

TEST(ReedSolomon, GeneratorsAndAVersion1MBlock) {
  PGSBCReedSolomonEncoder encoder(PGSBCGenericGF::QrCodeField256());
  // The product (x + 1)(x + 2), whose middle coefficient is 1 ^ 2 = 3. With no check bytes the
  // product is empty and stays 1.
  EXPECT_EQ(encoder.buildGenerator(2).coefficients(), (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(encoder.buildGenerator(0).coefficients(), std::vector<int>{1});
  std::vector<int> block = {32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17};
  // Adds ten slots after the 16 data codewords. The length given to encode counts both parts, and
  // the check bytes are written in place at the end.
  block.resize(26, 0);
  encoder.encode(block.data(), 26, 10);
  EXPECT_EQ(std::vector<int>(block.begin() + 16, block.end()),
            (std::vector<int>{196, 35, 39, 119, 235, 215, 231, 226, 93, 23}));
  std::vector<int> zeros(12, 0);
  // With 12 entries and 7 check bytes the data ends at index 4, so index 5 is the first check
  // slot.
  zeros[5] = 99;  // stale entries in the check part are overwritten
  encoder.encode(zeros.data(), 12, 7);
  EXPECT_EQ(zeros, std::vector<int>(12, 0));
}

TEST(ReedSolomon, CheckBytesAreTheRemainderOfThePolynomialDivision) {
  PGSBCReedSolomonEncoder encoder(PGSBCGenericGF::QrCodeField256());
  auto gf = PGSBCGenericGF::QrCodeField256();
  // A fixed seed gives the same 50 blocks on every run. They use 7 to 30 check bytes and 1 to 120
  // data codewords.
  std::mt19937 rng(7);
  for (int round = 0; round < 50; round++) {
    int ec = 7 + static_cast<int>(rng() % 24);
    int data = 1 + static_cast<int>(rng() % 120);
    std::vector<int> block(static_cast<std::size_t>(data + ec), 0);
    for (int i = 0; i < data; i++) block[i] = static_cast<int>(rng() % 256);
    if (round % 5 == 0) block[0] = 0;  // a leading zero codeword
    PGSBCGenericGFPoly info(gf, std::vector<int>(block.begin(), block.begin() + data));
    // The definition worked out directly: shift the data up by ec places and take the remainder by
    // the generator.
    auto remainder = info.multiplyByMonomial(ec, 1).divide(encoder.buildGenerator(ec)).second;
    std::vector<int> expected(static_cast<std::size_t>(ec), 0);
    // Aligned to the right, because a remainder can have fewer than ec coefficients; the slots in
    // front of it must then be 0.
    std::copy(remainder.coefficients().begin(), remainder.coefficients().end(),
              expected.end() - remainder.coefficientsLen());
    encoder.encode(block.data(), data + ec, ec);
    EXPECT_EQ(std::vector<int>(block.begin() + data, block.end()), expected) << round;
  }
}

TEST(ReedSolomon, Refusals) {
  EXPECT_EQ(reasonOf([] { PGSBCReedSolomonEncoder e(PGSBCGenericGF::AztecData6()); }),
            "Only QR Code is supported at this time");
  PGSBCReedSolomonEncoder encoder(PGSBCGenericGF::QrCodeField256());
  int block[4] = {1, 2, 0, 0};
  EXPECT_EQ(reasonOf([&] { encoder.encode(block, 4, 0); }), "No error correction bytes");
  // All four entries are claimed as check bytes, which leaves 4 - 4 = 0 for data.
  EXPECT_EQ(reasonOf([&] { encoder.encode(block, 4, 4); }), "No data bytes provided");
}

TEST(MathUtils, RoundingAndDistances) {
  EXPECT_EQ(PGSBCMathUtils::round(2.5f), 3);
  // Halves go up, towards positive infinity, so -2.5 becomes -2. std::round would give -3, so it
  // cannot be used in its place.
  EXPECT_EQ(PGSBCMathUtils::round(-2.5f), -2);
  EXPECT_EQ(PGSBCMathUtils::round(1.49f), 1);
  EXPECT_FLOAT_EQ(PGSBCMathUtils::distance(0, 0, 3, 4), 5.0f);
  EXPECT_FLOAT_EQ(PGSBCMathUtils::distanceInt(1, 1, 4, 5), 5.0f);
}

}  // namespace
}  // namespace vsec

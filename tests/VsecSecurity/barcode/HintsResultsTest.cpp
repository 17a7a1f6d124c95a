// Encode and decode hints, results and result points.
#include <gtest/gtest.h>

#include "VsecSecurity/barcode/PGSBCDecodeHints.h"
#include "VsecSecurity/barcode/PGSBCEncodeHints.h"
#include "VsecSecurity/barcode/PGSBCResult.h"
#include "VsecSecurity/barcode/PGSBCResultPoint.h"
#include "platform/foundation/Clock.h"

namespace vsec {
namespace {

using Point = std::shared_ptr<PGSBCResultPoint>;

// Zero, null and false stand for "not set" here, so a writer can tell an untouched hint from a
// chosen one.
TEST(EncodeHints, DefaultsMeanTheWritersOwn) {
  auto hints = PGSBCEncodeHints::hints();
  EXPECT_EQ(hints->encoding(), 0u);
  EXPECT_EQ(hints->errorCorrectionLevel(), nullptr);
  EXPECT_FALSE(hints->pdf417Compact());
  EXPECT_EQ(hints->pdf417Dimensions(), nullptr);
}

// Formats behave as a list, not a set: adding 11, 4, 11 gives a count of 3, and one removal of 11
// takes out both entries and leaves 1.
TEST(DecodeHints, FormatsCountRepeatsAndCopy) {
  PGSBCDecodeHints hints;
  hints.addPossibleFormat(11);
  hints.addPossibleFormat(4);
  hints.addPossibleFormat(11);
  EXPECT_EQ(hints.numberOfPossibleFormats(), 3);
  hints.other = std::make_shared<int>(5);
  // Copied before the removal, so the count of 3 further down proves that the copy has its own
  // list.
  auto copy = hints.copy();
  hints.removePossibleFormat(11);
  EXPECT_EQ(hints.numberOfPossibleFormats(), 1);
  EXPECT_FALSE(hints.containsFormat(11));
  EXPECT_EQ(copy->numberOfPossibleFormats(), 3);
  EXPECT_EQ(copy->other, hints.other);  // shared, not copied
}

TEST(Result, RawBytesPointsAndMetadata) {
  const std::uint8_t bytes[] = {1, 2, 3};
  // A length of 0 wins over a non-null pointer: none of the three bytes is taken.
  PGSBCResult empty("t", bytes, 0, std::nullopt, 11, 7);
  EXPECT_TRUE(empty.rawBytes().empty());
  EXPECT_EQ(empty.length(), 0);
  // Adding an empty list still turns "no points given" into "a list with no points"; callers can
  // tell the two apart.
  empty.addResultPoints({});
  ASSERT_TRUE(empty.resultPoints().has_value());
  EXPECT_TRUE(empty.resultPoints()->empty());

  PGSBCResult::Points points = {PGSBCResultPoint::resultPointWithX(1, 2)};
  PGSBCResult r("text", bytes, 3, points, 11, 42);
  EXPECT_EQ(r.length(), 3);
  EXPECT_EQ(r.description(), "text");
  // With a list already present, adding nothing leaves its one point in place, and the next call
  // appends to it.
  r.addResultPoints({});
  EXPECT_EQ(r.resultPoints()->size(), 1u);
  r.addResultPoints({PGSBCResultPoint::resultPointWithX(3, 4)});
  EXPECT_EQ(r.resultPoints()->size(), 2u);

  auto metadata = std::make_shared<PGSBCResult::Metadata>();
  (*metadata)[1] = pf::Value(std::string("a"));
  r.putAllMetadata(metadata);
  EXPECT_EQ(r.resultMetadata(), metadata);  // adopted as is
  // The key exists already, so "b" replaces "a" in the adopted map.
  r.putMetadata(1, pf::Value(std::string("b")));
  EXPECT_EQ(r.resultMetadata()->at(1).stringValue(), "b");
}

TEST(Result, TimestampCountsFrom2001) {
  // 978307200 is the Unix time at which 2001 began in UTC, so the clock stands 100.9 seconds after
  // it. The expected 100 shows that the fraction is cut off, not rounded.
  auto clock = std::make_shared<pf::VirtualClock>(978307200.0 + 100.9);
  pf::Clock::install(clock);
  // No timestamp is passed, so the constructor takes it from the installed clock; the clock
  // therefore has to be in place before this line.
  PGSBCResult r("t", nullptr, 0, std::nullopt, 4);
  EXPECT_EQ(r.timestamp(), 100);
  // The clock is global, so the virtual one is removed before other tests read the time.
  pf::Clock::install(nullptr);
}

TEST(ResultPoint, OrderingTextAndHash) {
  std::vector<Point> p = {PGSBCResultPoint::resultPointWithX(0, 0),
                          PGSBCResultPoint::resultPointWithX(10, 0),
                          PGSBCResultPoint::resultPointWithX(0, 10)};
  // The longest side runs from (10,0) to (0,10), about 14.1 against 10 for the others. The corner
  // opposite it, (0,0), goes to the middle, and the two ends are ordered by their position around
  // it, which here swaps their input order.
  PGSBCResultPoint::orderBestPatterns(p);
  EXPECT_EQ(p[0]->x(), 0);
  EXPECT_EQ(p[0]->y(), 10);
  EXPECT_EQ(p[1]->x(), 0);
  EXPECT_EQ(p[1]->y(), 0);
  EXPECT_EQ(p[2]->x(), 10);
  EXPECT_EQ(p[2]->y(), 0);
  EXPECT_EQ(PGSBCResultPoint(1.5f, 2).description(), "(1.500000,2.000000)");
  PGSBCResultPoint zero(0.0f, 0), negativeZero(-0.0f, 0);
  EXPECT_TRUE(zero.isEqual(negativeZero));
  EXPECT_NE(zero.hash(), negativeZero.hash());
  EXPECT_EQ(zero.copy()->hash(), zero.hash());
}

}  // namespace
}  // namespace vsec

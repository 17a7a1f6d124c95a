// SNTP timestamps, the request bytes, reply checks and the sample window.
#include <gtest/gtest.h>

#include <cmath>

#include "VsecSecurity/tsc/time/VOVNtpTimestamp.h"
#include "VsecSecurity/tsc/time/internal/SntpPacket.h"

namespace {

using vsec::VOVNtpTimestamp;
namespace sntp = vsec::sntp;

// A timestamp from seconds since 1970 with an exact binary fraction.
VOVNtpTimestamp at(double secondsSince1970) {
  // floor keeps the fraction in [0, 1), which the unsigned cast below needs. The whole part must
  // not be negative, since it is cast to unsigned too.
  double whole = std::floor(secondsSince1970);
  // ldexp multiplies by 2^32, so 0.25 becomes 0x40000000 exactly; a value such as 100.30 is cut to
  // the 2^-32 s step below it.
  return {static_cast<std::uint32_t>(whole) + VOVNtpTimestamp::kEraOffset,
          static_cast<std::uint32_t>(std::ldexp(secondsSince1970 - whole, 32))};
}

TEST(SntpTimestamp, DeviceFractionsFollowTheThirtyTwoBitRule) {
  EXPECT_EQ(VOVNtpTimestamp::fractionOfMicroseconds(0), 0u);
  // Six below the exact half, 2^31 = 2147483648, so an exact conversion would fail here. The
  // reverse conversion at the end takes the exact half.
  EXPECT_EQ(VOVNtpTimestamp::fractionOfMicroseconds(500000), 2147483642u);
  EXPECT_EQ(VOVNtpTimestamp::fractionOfMicroseconds(999999), 4294962990u);
  VOVNtpTimestamp t = VOVNtpTimestamp::fromDeviceTime(1000.5);
  EXPECT_EQ(t.fullSeconds, 1000u + 2208988800u);
  EXPECT_EQ(t.partSeconds, 2147483642u);
  EXPECT_EQ(VOVNtpTimestamp::microsecondsOfFraction(2147483648u), 500000u);
}

TEST(SntpTimestamp, DifferenceHandlesBorrowsAndSign) {
  EXPECT_NEAR(VOVNtpTimestamp::difference(at(100.75), at(100.25)), 0.5, 1e-9);
  // The fractions alone give 0.25 - 0.75 = -0.5, so the whole-second difference of 1 has to make
  // up for it.
  EXPECT_NEAR(VOVNtpTimestamp::difference(at(100.25), at(99.75)), 0.5, 1e-9);
  // Here the whole seconds give -1 and the fractions +0.5.
  EXPECT_NEAR(VOVNtpTimestamp::difference(at(99.75), at(100.25)), -0.5, 1e-9);
  // The whole seconds are taken as a signed 32-bit difference.
  EXPECT_NEAR(VOVNtpTimestamp::difference({5, 0}, {0xFFFFFFFBu, 0}), 10.0, 1e-9);
}

TEST(SntpTimestamp, SampleIsDeviceMinusServer) {
  // Device 0.3 s ahead, 0.05 s each way.
  double s = sntp::sample(at(100.30), at(100.05), at(100.05), at(100.40));
  // The two legs are 100.30 - 100.05 = 0.25 and 100.40 - 100.05 = 0.35; their mean is 0.30, as the
  // equal travel times cancel.
  EXPECT_NEAR(s, 0.30, 1e-6);
}

TEST(SntpPacket, RequestBytes) {
  VOVNtpTimestamp t1{0x11223344u, 0x55667788u};
  pf::Data plain = sntp::createPacket(t1, false);
  pf::Data expected = {0x1B, 0x00, 0x04, 0xFA, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
  // Zeros fill up to byte 40, where the transmit time goes in big-endian order, making 48 bytes.
  expected.resize(40, 0);
  for (std::uint8_t b : {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}) expected.push_back(b);
  EXPECT_EQ(plain, expected);
  pf::Data auth = sntp::createPacket(t1, true);
  ASSERT_EQ(auth.size(), 64u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), auth.begin()));
  EXPECT_EQ(pf::Data(auth.begin() + 48, auth.end()), pf::Data(16, 0));
}

// Builds a reply that passes the checks for a request sent at t1: the originate time at byte 24
// echoes t1, and the transmit time at byte 40 is not zero.
pf::Data goodReply(VOVNtpTimestamp t1) {
  pf::Data r(48, 0);
  r[0] = 0x1C;  // leap 0, version 3, mode 4
  r[1] = 2;
  auto put = [&](std::size_t at, VOVNtpTimestamp t) {
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<std::uint8_t>(t.fullSeconds >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) r[at + 4 + i] = static_cast<std::uint8_t>(t.partSeconds >> (24 - 8 * i));
  };
  put(24, t1);
  put(32, {t1.fullSeconds, 7});
  put(40, {t1.fullSeconds, 9});
  return r;
}

TEST(SntpPacket, RepliesMustPassTheClientChecks) {
  VOVNtpTimestamp t1{3900000000u, 123456u};
  struct Case {
    const char* what;
    std::function<void(pf::Data&)> bend;
    bool accepted;
  };
  // Each entry breaks or stretches one property. Flipping the low bit of byte 31 turns the echoed
  // fraction 123456 into 123457, and OR with 0x40 makes the first byte 0x5C, leap 1 with version
  // and mode unchanged.
  const Case cases[] = {
      {"well formed", [](pf::Data&) {}, true},
      {"older originate", [](pf::Data& r) { r[31] ^= 1; }, false},
      {"short", [](pf::Data& r) { r.resize(47); }, false},
      {"longer is fine", [](pf::Data& r) { r.resize(68, 0); }, true},
      {"client mode", [](pf::Data& r) { r[0] = 0x1B; }, false},
      {"broadcast mode", [](pf::Data& r) { r[0] = 0x1D; }, false},
      {"stratum 0 (kiss of death)", [](pf::Data& r) { r[1] = 0; }, false},
      {"stratum 16", [](pf::Data& r) { r[1] = 16; }, false},
      {"stratum 15", [](pf::Data& r) { r[1] = 15; }, true},
      {"leap indicator 3", [](pf::Data& r) { r[0] |= 0xC0; }, false},
      {"leap indicator 1", [](pf::Data& r) { r[0] |= 0x40; }, true},
      {"zero transmit", [](pf::Data& r) { std::fill(r.begin() + 40, r.begin() + 48, 0); }, false},
  };
  for (const auto& c : cases) {
    // A fresh reply for each case, so that one bend cannot carry over into the next.
    pf::Data r = goodReply(t1);
    c.bend(r);
    EXPECT_EQ(sntp::isAcceptableReply(r, t1), c.accepted) << c.what;
  }
}

TEST(SntpPacket, HeaderFields) {
  pf::Data r = goodReply({1, 2});
  r[2] = 6;
  r[3] = 0xEC;                   // −20
  // Bytes 4 to 7 are 16.16 fixed point: 0x00008000 / 65536 = 0.5 s, expected below as 500 ms.
  r[6] = 0x80;                   // root delay 0.5 s
  r[9] = 0x02;                   // root dispersion 2 s
  r[12] = 127, r[15] = 1;        // reference id 127.0.0.1
  sntp::Header h = sntp::parseHeader(r.data());
  EXPECT_EQ(h.li, 0);
  EXPECT_EQ(h.vn, 3);
  EXPECT_EQ(h.mode, 4);
  EXPECT_EQ(h.stratum, 2);
  EXPECT_EQ(h.poll, 6);
  // The precision byte is signed: 0xEC is 236 - 256 = -20.
  EXPECT_EQ(h.prec, -20);
  EXPECT_DOUBLE_EQ(h.rootDelayMs, 500.0);
  EXPECT_DOUBLE_EQ(h.dispersionMs, 2000.0);
  EXPECT_EQ(h.refid, 0x7F000001u);
}

TEST(SntpWindow, JudgementTable) {
  using J = sntp::Window::Judgement;
  // Shared by the blocks below. The first leaves 0.3 in it, so the later check for 0 shows that
  // add wrote the value even without a judgement.
  double offset = -1;
  {
    sntp::Window w;
    EXPECT_EQ(w.add(0.3, offset), J::Trusty) << "first good sample alone";
    EXPECT_DOUBLE_EQ(offset, 0.3);
  }
  {
    sntp::Window w;
    EXPECT_EQ(w.add(0.0000005, offset), J::None) << "one zero, seven empty";
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(w.add(0, offset), J::None);
    EXPECT_EQ(w.add(0, offset), J::None);
    // Tiny samples count as zero whatever their sign, so this one is the fourth.
    EXPECT_EQ(w.add(-0.0000009, offset), J::NotTrusty) << "four zeros";
    EXPECT_EQ(offset, 0) << "no good slot: no 0/0";
    EXPECT_TRUE(std::isfinite(offset));
  }
  {
    sntp::Window w;
    for (double v : {0.0, 0.0, 0.0, 0.2}) w.add(v, offset);
    EXPECT_EQ(w.add(0.4, offset), J::Trusty) << "three zeros, two good, three empty";
    // The mean of the good slots only, (0.2 + 0.4) / 2; counting the zeros would pull it down to
    // 0.12.
    EXPECT_NEAR(offset, 0.3, 1e-12);
    EXPECT_EQ(w.add(0.0, offset), J::NotTrusty) << "four zeros";
  }
  {
    sntp::Window w;
    // Fills all eight slots with 0.1 to 0.8, so the next sample has to wrap round.
    for (int i = 1; i <= 8; ++i) w.add(i * 0.1, offset);
    EXPECT_EQ(w.add(5.0, offset), J::Trusty);
    EXPECT_EQ(w.slot(0), 5.0) << "the ninth sample overwrites slot 0";
    EXPECT_EQ(w.slot(1), 0.2);
    // The count is of samples added and goes on past the eight slots.
    EXPECT_EQ(w.count(), 9);
  }
}

}  // namespace

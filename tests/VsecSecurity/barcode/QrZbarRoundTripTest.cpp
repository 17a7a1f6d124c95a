// Every kind of content, filling versions 1, 5, 10, 25 and 40 at each level,
// encodes to a symbol that zbar reads back as the same text.
#include <gtest/gtest.h>

#include "QrFixtures.h"
#include "VsecSecurity/barcode/PGSBCQRCodeWriter.h"
#include "ZbarScan.h"

namespace vsec {
namespace {

using testing::ContentKind;

TEST(QrZbarRoundTrip, TableOfContentsVersionsAndLevels) {
  PGSBCQRCodeWriter writer;
  for (ContentKind kind : testing::allKinds()) {
    for (int version : {1, 5, 10, 25, 40}) {
      for (const auto& level : testing::allLevels()) {
        SCOPED_TRACE(std::string(testing::kindName(kind)) + " version " + std::to_string(version) +
                     " level " + level->name());
        auto content = testing::contentFilling(kind, version, *level);
        // Guards against a round trip that would prove nothing because the text is empty.
        ASSERT_FALSE(content.text.empty());
        auto hints = PGSBCEncodeHints::hints();
        hints->setEncoding(content.encoding);
        hints->setErrorCorrectionLevel(level);
        pf::ErrorPtr error;
        // A requested size of 0 by 0 leaves the matrix at one cell per module with no margin, as
        // the width check below confirms.
        auto matrix = writer.encode(content.text, kBarcodeFormatQRCode, 0, 0, hints, &error);
        ASSERT_TRUE(matrix) << (error ? error->localizedDescription() : "");
        // Also shows that the content did not spill into a larger version: version 5 must be 17 +
        // 20 = 37 wide, and a spill into version 6 would give 41.
        ASSERT_EQ(matrix->width(), 17 + 4 * version);
        auto read = testing::zbarDecodeOne(*matrix, 4, 3);
        // Stops here when nothing was read, since the next line dereferences the result.
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, content.text);
      }
    }
  }
}

TEST(QrZbarRoundTrip, ScaledWriterOutputWithAQuietZone) {
  PGSBCQRCodeWriter writer;
  auto hints = PGSBCEncodeHints::hints();
  hints->setEncoding(encoding::kUTF8);
  hints->setErrorCorrectionLevel(PGSBCErrorCorrectionLevel::errorCorrectionLevelM());
  const std::string text = "https://example.com/pay?order=4711&amount=12.50&note=gr\u00FC\u00DFe";
  auto matrix = writer.encode(text, kBarcodeFormatQRCode, 250, 250, hints, nullptr);
  ASSERT_TRUE(matrix);
  // Compares the optional directly with the text, so an unread symbol fails the check without
  // being dereferenced. The two non-ASCII letters also test that the UTF-8 hint survives scaling.
  EXPECT_EQ(testing::zbarDecodeOne(*matrix, 16, 1), text);
}

}  // namespace
}  // namespace vsec

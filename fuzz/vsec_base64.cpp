// The security SDK's Base64 decoders on arbitrary bytes: no crash, and what
// decodes is canonical (encoding it again and decoding gives the same bytes);
// arbitrary bytes encoded with either alphabet decode back to themselves.
#include "VsecSecurity/net/VOVBase64.h"

#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  using vsec::VOVBase64;
  const pf::Data input(data, data + size);

  for (bool webSafe : {false, true}) {
    std::optional<pf::Data> decoded = webSafe ? VOVBase64::webSafeDecodeData(input) : VOVBase64::decodeData(input);
    if (!decoded) continue;
    fuzz::check(!decoded->empty(), "a successful decode produced bytes");
    fuzz::check(decoded->size() <= 3 * ((size + 3) / 4), "decoded size within the buffer");
    std::optional<pf::Data> again =
        webSafe ? VOVBase64::webSafeEncodeData(*decoded, true) : VOVBase64::encodeData(*decoded);
    fuzz::check(again.has_value(), "decoded bytes encode");
    std::optional<pf::Data> back = webSafe ? VOVBase64::webSafeDecodeData(*again) : VOVBase64::decodeData(*again);
    fuzz::check(back == decoded, "decode of the re-encoding");
  }

  if (size == 0) return 0;
  fuzz::check(VOVBase64::decodeData(*VOVBase64::encodeData(input)) == input, "standard round trip");
  fuzz::check(VOVBase64::webSafeDecodeData(*VOVBase64::webSafeEncodeData(input, false)) == input,
              "URL-safe unpadded round trip");
  fuzz::check(VOVBase64::webSafeDecodeData(*VOVBase64::webSafeEncodeData(input, true)) == input,
              "URL-safe padded round trip");
  return 0;
}

/*
 * Packs text as Base64 with a short MD5 check, and spreads a packed text over parts that survive
 * the loss of others. splitString() cuts the text into numbered pieces and packs each group that
 * leaves one piece out; splitArray() unpacks the parts, joins them in pairs and picks the text
 * that the pairs agree on. A damaged part fails its digest and drops out before the vote. The one
 * shared state is the random source, kept in the SDK runtime behind its own mutex.
 */
#include "VsecSecurity/tsc/identity/VSECStorageArithmetic.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "VsecSecurity/net/VOVUtils.h"
#include "VsecSecurity/runtime/VsecRuntime.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Text.h"

namespace vsec {

namespace {

// The 3.4 packing's digit source, one per SDK runtime.
class StorageRandom {
 public:
  std::uint32_t next() PF_EXCLUDES(mutex_) {
    VSECStorageArithmetic::RandomSource source;
    {
      // The lock covers just the copy; the source itself runs outside it, so it may take its time
      // or call set() without waiting on mutex_.
      pf::MutexLock lock(mutex_);
      source = source_;
    }
    return source ? source() : pf::crypto::random32();
  }
  void set(VSECStorageArithmetic::RandomSource source) PF_EXCLUDES(mutex_) {
    pf::MutexLock lock(mutex_);
    source_ = std::move(source);
  }

 private:
  pf::Mutex mutex_;
  VSECStorageArithmetic::RandomSource source_ PF_GUARDED_BY(mutex_);
};

// The shared_ptr keeps the instance alive for a caller even if the runtime is reset meanwhile.
std::shared_ptr<StorageRandom> storageRandom() {
  return VsecRuntime::current().shared<StorageRandom>(
      [] { return std::make_shared<StorageRandom>(); });
}

// The first six hex digits of the MD5 of the text's bytes.
std::string digestPrefix(std::string_view text, bool upper) {
  const auto digest = pf::crypto::md5(text.data(), text.size());
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  // Three bytes give six digits, high half first: "hello" has an MD5 starting 5d 41 40, so the
  // result is "5d4140", or "5D4140" in upper case.
  for (std::size_t i = 0; i < 3; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0x0f];
  }
  return out;
}

// Base64 body decoded and checked against the six-digit digest.
std::optional<std::string> checkedBody(std::string_view check, std::string_view body, bool upper) {
  std::optional<std::string> text = VOVUtils::decodeBase64(body);
  if (!text || text->empty()) return std::nullopt;
  if (digestPrefix(*text, upper) != check) return std::nullopt;
  return text;
}

std::vector<std::string> components(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// The number a piece's tag (its first character) stands for; 0 for anything
// but a digit.
int tagOf(const std::string& piece) {
  const char16_t c = pf::text::utf16CharAt(piece, 0);
  return c >= u'0' && c <= u'9' ? c - u'0' : 0;
}

bool contains(const std::vector<std::string>& list, const std::string& piece) {
  return std::find(list.begin(), list.end(), piece) != list.end();
}

}  // namespace

std::optional<std::string> VSECStorageArithmetic::encodeJSONVersion3_3(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::optional<std::string> body = VOVUtils::encodeBase64(text);
  if (!body) return std::nullopt;
  return digestPrefix(text, false) + *body;
}

std::optional<std::string> VSECStorageArithmetic::decodeJSONVersion3_3(std::string_view packed) {
  if (pf::text::utf16Length(packed) < 6) return std::nullopt;
  return checkedBody(pf::text::utf16SubstringTo(packed, 6), pf::text::utf16SubstringFrom(packed, 6),
                     false);
}

std::optional<std::string> VSECStorageArithmetic::encodeJSONVersion3_4(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::optional<std::string> body = VOVUtils::encodeBase64(text);
  if (!body) return std::nullopt;
  auto random = storageRandom();
  // With random values 17 and 23, "hello" becomes "7" + "5D4140" + "3" + its Base64.
  const char first = static_cast<char>('0' + random->next() % 10);
  const char second = static_cast<char>('0' + random->next() % 10);
  return first + digestPrefix(text, true) + second + *body;
}

std::optional<std::string> VSECStorageArithmetic::decodeJSONVersion3_4(std::string_view packed) {
  if (pf::text::utf16Length(packed) < 8) return std::nullopt;
  // Characters 0 and 7 are the random digits and are not checked; the digest sits at 1 to 6 and
  // the body starts at 8.
  return checkedBody(pf::text::utf16Substring(packed, 1, 6), pf::text::utf16SubstringFrom(packed, 8),
                     true);
}

std::vector<std::string> VSECStorageArithmetic::splitString(std::string_view text,
                                                             std::size_t splitNum) {
  std::vector<std::string> parts;
  if (splitNum == 0) return parts;
  // The last piece takes the remainder: 12 characters in 5 pieces give q = 2 and lengths 2, 2, 2,
  // 2, 4. A text shorter than splitNum gives q = 0, so it lies whole in the last piece and the
  // others are bare tags.
  const std::size_t q = pf::text::utf16Length(text) / splitNum;
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < splitNum; ++i) {
    std::string piece = i + 1 < splitNum ? pf::text::utf16Substring(text, i * q, q)
                                         : pf::text::utf16SubstringFrom(text, i * q);
    // The tag is read back as one character, so the split works for at most ten pieces. The text
    // must hold no comma either, since that separates the pieces; hex digits and Base64 contain
    // none.
    pieces.push_back(std::to_string(i) + piece);
  }
  for (std::size_t j = 0; j < splitNum; ++j) {
    std::string joined;
    for (std::size_t i = 0; i < splitNum; ++i) {
      if (i == j) continue;
      if (!joined.empty()) joined += ',';
      joined += pieces[i];
    }
    // A failed packing leaves an empty part instead of shifting the later ones, so part j stays at
    // index j; decoding rejects the empty one as too short.
    parts.push_back(encodeJSONVersion3_4(joined).value_or(std::string()));
  }
  return parts;
}

std::optional<std::string> VSECStorageArithmetic::splitArray(const std::vector<std::string>& parts,
                                                             std::size_t splitNum,
                                                             std::vector<std::string>* orignialArray) {
  if (parts.size() < 2) return std::nullopt;
  std::vector<std::vector<std::string>> lists;
  for (const std::string& part : parts) {
    if (std::optional<std::string> unpacked = decodeJSONVersion3_4(part)) {
      lists.push_back(components(*unpacked, ','));
    }
  }
  if (lists.size() < 2) return std::nullopt;

  // Every ordered pair of parts whose pieces together make a whole text.
  std::vector<std::vector<std::string>> candidates;
  for (const auto& a : lists) {
    for (const auto& b : lists) {
      // With five pieces, part 0 lacks piece 0 and part 1 lacks piece 1, so together they hold all
      // five. A part joined with itself stays one piece short, and parts of texts with wholly
      // different pieces give eight; the size check drops both.
      std::vector<std::string> joined = b;
      for (const std::string& piece : a) {
        if (!contains(b, piece)) joined.push_back(piece);
      }
      if (joined.size() != splitNum) continue;
      std::stable_sort(joined.begin(), joined.end(),
                       [](const std::string& x, const std::string& y) { return tagOf(x) < tagOf(y); });
      candidates.push_back(std::move(joined));
    }
  }

  // The candidate most pairs agree on; at least two must, ties to the first.
  const std::vector<std::string>* winner = nullptr;
  // Two matching parts meet in both orders and, once sorted by tag, give the same list twice; that
  // is why two sound parts already beat the starting 1.
  std::size_t best = 1;
  for (const auto& candidate : candidates) {
    const auto count = static_cast<std::size_t>(
        std::count(candidates.begin(), candidates.end(), candidate));
    if (count > best) {
      best = count;
      winner = &candidate;
    }
  }
  if (!winner) return std::nullopt;

  std::string text;
  for (const std::string& piece : *winner) text += pf::text::utf16SubstringFrom(piece, 1);
  if (orignialArray) *orignialArray = splitString(text, splitNum);
  return text;
}

void VSECStorageArithmetic::setRandomSource(RandomSource source) {
  storageRandom()->set(std::move(source));
}

}  // namespace vsec

/*
 * Converts between bytes and Base64 text, for two alphabets that share the same code through a
 * character string for encoding and its inverse table for decoding. Encoding cuts each three bytes
 * into four 6-bit values and treats a short last group apart. Strict decoding walks the text once
 * as a four-state machine, then checks the padding and the leftover bits, and reports the first
 * failure through one helper. Lenient decoding shares only the table and collects bits in an
 * accumulator. The tables are constants, so calls share no mutable state.
 */
#include "platform/foundation/Base64.h"

#include <array>
#include <cstdint>

namespace pf::base64 {
namespace {

constexpr char kPad = '=';
constexpr std::uint8_t kNotInAlphabet = 0xFF;

// A character's position is its 6-bit value, so the order matters; the decode tables are derived
// from these strings and follow them.
constexpr char kStandardCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafeCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using DecodeTable = std::array<std::uint8_t, 256>;

// The exact inverse of an alphabet; every other byte is kNotInAlphabet.
constexpr DecodeTable makeDecodeTable(const char (&characters)[65]) {
  DecodeTable table{};
  for (auto& entry : table) entry = kNotInAlphabet;
  // The cast keeps bytes above 0x7F from becoming negative indexes where char is signed.
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(characters[i])] = i;
  return table;
}

constexpr DecodeTable kStandardDecode = makeDecodeTable(kStandardCharacters);
constexpr DecodeTable kUrlSafeDecode = makeDecodeTable(kUrlSafeCharacters);

const char* charactersOf(Alphabet alphabet) {
  return alphabet == Alphabet::kUrlSafe ? kUrlSafeCharacters : kStandardCharacters;
}

const DecodeTable& tableOf(Alphabet alphabet) {
  return alphabet == Alphabet::kUrlSafe ? kUrlSafeDecode : kStandardDecode;
}

bool isSkipped(char c, std::string_view skipped) { return skipped.find(c) != std::string_view::npos; }

// Lets each check in decode() record its error and return in one statement; the caller may pass no
// error object.
std::optional<pf::Data> fail(DecodeError* error, DecodeError::Kind kind, std::size_t offset) {
  if (error) *error = DecodeError{kind, offset};
  return std::nullopt;
}

}  // namespace

bool isAlphabetCharacter(char c, Alphabet alphabet) {
  return tableOf(alphabet)[static_cast<unsigned char>(c)] != kNotInAlphabet;
}

std::string encode(std::string_view bytes, EncodeOptions options) {
  return encode(bytes.data(), bytes.size(), options);
}

std::string encode(const void* bytes, std::size_t length, EncodeOptions options) {
  const char* chars = charactersOf(options.alphabet);
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  std::string out;
  if (length == 0) return out;
  // Four characters for each started group of three bytes: 4 bytes reserve 8. Without padding this
  // is an upper bound.
  out.reserve((length + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    // The bytes 4D 61 6E make 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
    const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out += chars[(group >> 18) & 0x3F];
    out += chars[(group >> 12) & 0x3F];
    out += chars[(group >> 6) & 0x3F];
    out += chars[group & 0x3F];
  }
  const std::size_t rest = length - i;
  if (rest == 0) return out;
  // The missing bytes count as zero bits. One byte, 4D, gives 19 and 16, so "TQ" and two pads; two
  // bytes, 4D 61, give "TWE" and one pad.
  std::uint32_t group = std::uint32_t{in[i]} << 16;
  if (rest == 2) group |= std::uint32_t{in[i + 1]} << 8;
  out += chars[(group >> 18) & 0x3F];
  out += chars[(group >> 12) & 0x3F];
  if (rest == 2) out += chars[(group >> 6) & 0x3F];
  if (options.padded) out.append(3 - rest, kPad);
  return out;
}

std::string DecodeError::message() const {
  const char* what = "invalid character";
  switch (kind) {
    case Kind::kInvalidCharacter: what = "invalid character"; break;
    case Kind::kLoneCharacter: what = "lone final character"; break;
    case Kind::kMissingPadding: what = "missing padding"; break;
    case Kind::kBadPadding: what = "misplaced padding"; break;
    case Kind::kTextAfterPadding: what = "text after padding"; break;
    case Kind::kNonZeroSpareBits: what = "non-zero spare bits"; break;
  }
  return std::string(what) + " at offset " + std::to_string(offset);
}

std::optional<pf::Data> decode(std::string_view text, DecodeOptions options, DecodeError* error) {
  using Kind = DecodeError::Kind;
  const DecodeTable& table = tableOf(options.alphabet);
  pf::Data out;
  out.reserve(text.size() / 4 * 3 + 3);
  int state = 0;           // characters of the current group so far
  std::uint8_t spare = 0;  // bits of the group not yet making a whole byte
  std::size_t pos = 0;
  std::size_t lastCharacter = 0;  // offset of the group's last alphabet character
  bool sawPad = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    // Tested before the pad and the table, so a skipped byte neither advances the group nor counts
    // as an error.
    if (isSkipped(c, options.skipped)) continue;
    if (c == kPad) {
      sawPad = true;
      break;
    }
    const std::uint8_t v = table[static_cast<unsigned char>(c)];
    if (v == kNotInAlphabet) return fail(error, Kind::kInvalidCharacter, pos);
    lastCharacter = pos;
    // Each character completes the byte begun in spare and leaves its low bits there. For "TWFu":
    // 19 leaves 76; 22 completes 77 and leaves 96; 5 completes 97 and leaves 64; 46 completes 110.
    switch (state) {
      case 0:
        spare = static_cast<std::uint8_t>(v << 2);
        break;
      case 1:
        out.push_back(static_cast<std::uint8_t>(spare | (v >> 4)));
        spare = static_cast<std::uint8_t>((v & 0x0F) << 4);
        break;
      case 2:
        out.push_back(static_cast<std::uint8_t>(spare | (v >> 2)));
        spare = static_cast<std::uint8_t>((v & 0x03) << 6);
        break;
      default:
        out.push_back(static_cast<std::uint8_t>(spare | v));
        spare = 0;
        break;
    }
    state = (state + 1) % 4;
  }

  if (sawPad) {
    // Padding can only follow two or three characters of a group; after a complete group or a
    // single character it is misplaced.
    if (state != 2 && state != 3) return fail(error, Kind::kBadPadding, pos);
    ++pos;
    if (state == 2) {
      // One byte in the group: a second "=" must follow.
      while (pos < text.size() && isSkipped(text[pos], options.skipped)) ++pos;
      // If the text ends here the offset is its length: "TQ=" fails at offset 3.
      if (pos >= text.size() || text[pos] != kPad) return fail(error, Kind::kBadPadding, pos);
      ++pos;
    }
    for (; pos < text.size(); ++pos) {
      if (!isSkipped(text[pos], options.skipped)) return fail(error, Kind::kTextAfterPadding, pos);
    }
  } else if (state == 1) {
    return fail(error, Kind::kLoneCharacter, text.size());
  } else if (state != 0 && options.paddingRequired) {
    return fail(error, Kind::kMissingPadding, text.size());
  }
  // Spare bits must be zero, so that every text decodes from exactly one
  // encoding.
  if (state != 0 && spare != 0) return fail(error, Kind::kNonZeroSpareBits, lastCharacter);
  return out;
}

pf::Data decodeLenient(std::string_view text, Alphabet alphabet) {
  const DecodeTable& table = tableOf(alphabet);
  pf::Data out;
  out.reserve(text.size() / 4 * 3 + 3);
  // Holds at most 6 leftover bits between characters, so 12 after adding one, and never overflows.
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const std::uint8_t v = table[static_cast<unsigned char>(c)];
    if (v == kNotInAlphabet) continue;
    bits = (bits << 6) | v;
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
      // Drops the bits already written out. "TWF" brings in 18 bits: two bytes come out, and the
      // last 2 bits are discarded when the loop ends.
      bits &= (1u << count) - 1;
    }
  }
  return out;
}

}  // namespace pf::base64

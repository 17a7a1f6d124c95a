/*
 * Decodes gzip and deflate bodies piece by piece with zlib. forEncoding() turns the header's list
 * into a chain of stages, each keeping its own inflate state between calls. feed() passes a piece
 * down the chain, one stage's output being the next one's input, and the last stage appends to the
 * caller's string. finish(), meant for after the last piece, asks the stages whether their streams
 * ended. The first failure text stays in the decoder and makes later calls to either return false.
 */
#include "platform/net/internal/ContentDecoder.h"

#include <zlib.h>

#include <cctype>

namespace pf::net::internal {
namespace {

enum class Coding { Gzip, Deflate };

std::string trimmedLower(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "deflate" is meant as a zlib stream, but some servers send the bare
// deflate data: the zlib header's two bytes tell them apart.
bool startsZlibStream(unsigned char cmf, unsigned char flg) {
  // For example, 0x78 0x9c passes: the low nibble is 8, the high one 7, and 0x789c is 30876, which
  // is 31 * 996.
  return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

constexpr std::size_t kOutputStep = 16 * 1024;

}  // namespace

// One coding being undone.
class ContentDecoder::Stage {
 public:
  explicit Stage(Coding coding) : coding_(coding) {}
  ~Stage() {
    if (initialised_) inflateEnd(&z_);
  }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  bool feed(std::string_view input, std::string& out, std::string& failure) {
    if (input.empty()) return true;
    sawInput_ = true;
    std::string head;
    if (!initialised_) {
      int windowBits = 15 + 16;  // gzip only
      if (coding_ == Coding::Deflate) {
        pending_.append(input);
        if (pending_.size() < 2) return true;
        // The two bytes may have come in separate calls. From here input points into head, which
        // is declared outside this block so that it outlives the loop reading it.
        head.swap(pending_);
        input = head;
        // 15 makes zlib expect its own header and checksum, -15 bare deflate data.
        windowBits = startsZlibStream(static_cast<unsigned char>(input[0]), static_cast<unsigned char>(input[1]))
                         ? 15
                         : -15;
      }
      if (inflateInit2(&z_, windowBits) != Z_OK) {
        failure = "out of memory";
        return false;
      }
      initialised_ = true;
    }
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z_.avail_in = static_cast<uInt>(input.size());
    bool outputFull = false;
    // A full output step may leave decoded bytes inside zlib, so the loop goes round again even
    // with no input left.
    while (z_.avail_in > 0 || outputFull) {
      if (ended_) {
        // ended_ stays set when the input stops exactly here, so finish() sees a complete stream;
        // only a further byte starts another member.
        if (z_.avail_in == 0) break;
        if (coding_ == Coding::Deflate) {
          failure = "the deflate body goes on after its stream ends";
          return false;
        }
        // A gzip body may hold several members, one after the other.
        inflateReset(&z_);
        ended_ = false;
      }
      std::size_t before = out.size();
      out.resize(before + kOutputStep);
      z_.next_out = reinterpret_cast<Bytef*>(out.data() + before);
      z_.avail_out = static_cast<uInt>(kOutputStep);
      int rc = inflate(&z_, Z_NO_FLUSH);
      outputFull = z_.avail_out == 0;
      out.resize(before + kOutputStep - z_.avail_out);
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc == Z_BUF_ERROR) {
        // Also reached when the extra round after a full step finds nothing held back.
        break;  // needs more input
      } else if (rc != Z_OK) {
        failure = std::string(coding_ == Coding::Gzip ? "the gzip body is corrupt" : "the deflate body is corrupt") +
                  (z_.msg ? std::string(" (") + z_.msg + ")" : std::string());
        return false;
      }
    }
    return true;
  }

  bool finish(std::string& failure) const {
    // A lone deflate byte still in pending_ counts as input, so that body is cut short, not empty.
    if (!sawInput_ || ended_) return true;
    failure = coding_ == Coding::Gzip ? "the gzip body ends before its stream does"
                                      : "the deflate body ends before its stream does";
    return false;
  }

 private:
  const Coding coding_;
  z_stream z_{};
  bool initialised_ = false;
  bool sawInput_ = false;
  bool ended_ = false;
  std::string pending_;  // deflate: the first byte, until the second comes
};

std::unique_ptr<ContentDecoder> ContentDecoder::forEncoding(std::string_view contentEncoding) {
  std::vector<Coding> applied;
  while (true) {
    std::size_t comma = contentEncoding.find(',');
    std::string name = trimmedLower(contentEncoding.substr(0, comma));
    if (name == "gzip" || name == "x-gzip") {
      applied.push_back(Coding::Gzip);
    } else if (name == "deflate") {
      applied.push_back(Coding::Deflate);
    } else if (!name.empty() && name != "identity") {
      return nullptr;
    }
    if (comma == std::string_view::npos) break;
    contentEncoding.remove_prefix(comma + 1);
  }
  if (applied.empty()) return nullptr;
  std::unique_ptr<ContentDecoder> decoder(new ContentDecoder());
  // For "deflate, gzip" the stages become gzip, then deflate.
  for (auto it = applied.rbegin(); it != applied.rend(); ++it) decoder->stages_.push_back(std::make_unique<Stage>(*it));
  return decoder;
}

ContentDecoder::~ContentDecoder() = default;

bool ContentDecoder::feed(std::string_view input, std::string& out) {
  if (!failure_.empty()) return false;
  std::string_view next = input;
  for (std::size_t i = 0; i < stages_.size(); ++i) {
    bool last = i + 1 == stages_.size();
    // Neighbouring stages use different buffers: stage 1 reads scratch_[0] while it writes
    // scratch_[1], and stage 2 may then reuse scratch_[0].
    std::string& into = last ? out : scratch_[i % 2];
    if (!last) into.clear();
    if (!stages_[i]->feed(next, into, failure_)) return false;
    next = into;
  }
  return true;
}

bool ContentDecoder::finish() {
  if (!failure_.empty()) return false;
  for (const auto& stage : stages_) {
    if (!stage->finish(failure_)) return false;
  }
  return true;
}

}  // namespace pf::net::internal

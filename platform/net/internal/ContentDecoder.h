// Undoes a reply's content codings (gzip, deflate) as its body arrives, so
// that a load hands on the document the server meant, as the phone's URL
// loading does. Internal to pf_net; used on one loop thread.
//
// Codings are undone in the reverse of the order "Content-Encoding" lists
// them. A reply whose list names a coding we cannot undo ("br", or a
// private one such as the analytics collector's "rc4") is handed on as it
// came, all of it: undoing only part of a chain would give bytes in no
// coding at all.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pf::net::internal {

class ContentDecoder {
 public:
  // Null when `contentEncoding` asks for nothing to be undone ("", only
  // "identity") or names a coding we cannot undo.
  static std::unique_ptr<ContentDecoder> forEncoding(std::string_view contentEncoding);
  ~ContentDecoder();

  // Appends what `input` decodes to onto `out`; false when the bytes are not
  // in the coding (then failure() says why, and nothing more may be fed).
  bool feed(std::string_view input, std::string& out);
  // Whether the coded body ended where its coding ends; false (with a
  // failure()) for a body cut short. An empty body is complete.
  bool finish();
  const std::string& failure() const { return failure_; }

  class Stage;

 private:
  ContentDecoder() = default;
  // Innermost coding first: the last one the server applied.
  std::vector<std::unique_ptr<Stage>> stages_;
  std::string scratch_[2];
  std::string failure_;
};

}  // namespace pf::net::internal

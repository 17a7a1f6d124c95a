// pf::URL — a URL (RFC 3986) that keeps its text byte for byte.
//
// Parsing splits a text into scheme, authority (user, password, host, port),
// path, query and fragment without changing a byte: string() is always the
// text given (or, for a resolved reference, the text RFC 3986 section 5.3
// recomposes). Parsing refuses what the platform refuses: characters outside
// the URL character set (spaces, non-ASCII, quotes, ...), malformed "%"
// escapes, bad schemes and ports. Callers percent-encode first
// (PercentEncoding.h).
//
// A value type; safe to copy and to share between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pf {

class URL {
 public:
  // A URL or relative reference; empty when the text is not one.
  static std::optional<URL> parse(std::string_view text);
  // `text` resolved against `base` (RFC 3986 section 5.2); empty when `text`
  // is not a reference or `base` has no scheme.
  static std::optional<URL> parse(std::string_view text, const URL& base);
  // "file://" + the absolute path, percent-encoded (a relative path is taken
  // from the current directory).
  static URL fileURL(std::string_view path);

  // The whole text.
  const std::string& string() const { return text_; }
  bool isAbsolute() const { return hasScheme_; }
  // Lower-cased (schemes are case-insensitive); "" for a relative reference.
  std::string scheme() const;
  bool isFileURL() const { return scheme() == "file"; }
  bool hasAuthority() const { return hasAuthority_; }
  // Raw (still percent-encoded) pieces; IPv6 hosts without their brackets.
  const std::string& user() const { return user_; }
  const std::optional<std::string>& password() const { return password_; }
  std::string host() const;
  std::optional<int> port() const { return port_; }
  // The port, or the scheme's default (80 for http, 443 for https, else -1).
  int effectivePort() const;
  const std::string& percentEncodedPath() const { return path_; }
  // The decoded path without a trailing "/" (except for "/" itself); the raw
  // path when it does not decode.
  std::string path() const;
  // Raw query and fragment, without "?" and "#"; empty when absent, "" when
  // present but empty.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The decoded last segment of path(), "" for none; the part after its last
  // "." (not a leading one).
  std::string lastPathComponent() const;
  std::string pathExtension() const;
  // Path and query as an HTTP request target: "/" when the path is empty.
  std::string requestTarget() const;
  // The URL without its fragment.
  URL withoutFragment() const;
  // Resolves a reference against this URL; empty when it is not one or this
  // URL has no scheme.
  std::optional<URL> resolve(std::string_view reference) const;

  bool operator==(const URL& other) const { return text_ == other.text_; }

 private:
  URL() = default;
  static std::optional<URL> build(std::optional<std::string> scheme,
                                  std::optional<std::string> authority, std::string path,
                                  std::optional<std::string> query,
                                  std::optional<std::string> fragment);
  std::optional<std::string> authorityText() const;

  std::string text_;
  bool hasScheme_ = false;
  std::string scheme_;
  bool hasAuthority_ = false;
  std::string user_;
  bool hasUser_ = false;
  std::optional<std::string> password_;
  std::string host_;  // as written, brackets included
  std::optional<int> port_;
  std::string portText_;  // as written, for byte-exact recomposition ("" when absent)
  bool hasPortColon_ = false;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace pf

/*
 * Splits a URL text into its RFC 3986 parts, gives decoded or derived views of them, and resolves
 * references against a base. Objects handed out come from parse(), which checks the characters
 * first and then peels off scheme, authority, fragment and query, leaving the path. The parts are
 * stored as written, with flags that tell an absent part from an empty one, so that
 * authorityText() and build() can put the same bytes together again. resolve() parses the
 * reference, picks each part from it or from the base, and passes the joined text through parse()
 * once more.
 */
#include "platform/foundation/URL.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <vector>

#include "platform/foundation/PercentEncoding.h"

namespace pf {
namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Every byte of a URL text must be unreserved, reserved, or part of a "%XX".
bool validCharacters(std::string_view text) {
  static const url::CharacterSet legal =
      url::CharacterSet::unreserved().with(":/?#[]@").with("!$&'()*+,;=");
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // An escape needs two more bytes, so "%4" at the end is refused while "%41" passes.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
      continue;
    }
    if (!legal.contains(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool validScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
  // Moves segments from the front of in to out. For "/a/b/../c", out grows to "/a/b", the "/../"
  // drops "/b" again, and the result is "/a/c".
  std::string in(input);
  std::string out;
  while (!in.empty()) {
    if (in.rfind("../", 0) == 0) {
      in.erase(0, 3);
    } else if (in.rfind("./", 0) == 0) {
      in.erase(0, 2);
    } else if (in.rfind("/./", 0) == 0) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.rfind("/../", 0) == 0 || in == "/..") {
      in = in == "/.." ? "/" : in.substr(3);
      // Going up removes the last segment with its slash. At the top out is simply emptied, so
      // extra ".." segments are ignored.
      auto slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      // A segment is moved with its leading slash, so the search starts behind that slash;
      // otherwise it would find position 0 and move nothing, and the loop would not end.
      std::size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      if (next == std::string::npos) next = in.size();
      out += in.substr(0, next);
      in.erase(0, next);
    }
  }
  return out;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
  if (!validCharacters(text)) return std::nullopt;
  URL url;
  url.text_ = std::string(text);
  std::string_view rest = text;

  // A colon starts a scheme only when it comes before any "/", "?" or "#". So "a/b:c" is a
  // relative path, while "localhost:80" reads as scheme "localhost" and path "80".
  std::size_t colon = rest.find(':');
  std::size_t firstDelim = rest.find_first_of("/?#");
  if (colon != std::string_view::npos && (firstDelim == std::string_view::npos || colon < firstDelim)) {
    std::string_view scheme = rest.substr(0, colon);
    if (!validScheme(scheme)) return std::nullopt;
    url.hasScheme_ = true;
    url.scheme_ = std::string(scheme);
    rest.remove_prefix(colon + 1);
  }

  if (rest.rfind("//", 0) == 0) {
    rest.remove_prefix(2);
    std::size_t end = rest.find_first_of("/?#");
    if (end == std::string_view::npos) end = rest.size();
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    url.hasAuthority_ = true;
    // The last "@" ends the user part, and the first ":" inside that part starts the password.
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      url.hasUser_ = true;
      std::size_t pc = userinfo.find(':');
      url.user_ = std::string(userinfo.substr(0, pc));
      if (pc != std::string_view::npos) url.password_ = std::string(userinfo.substr(pc + 1));
      authority.remove_prefix(at + 1);
    }
    std::string_view hostPort = authority;
    std::size_t portColon = std::string_view::npos;
    // A bracketed host holds colons of its own, so the port colon is looked for only right after
    // "]". In "[::1]:80" the bracket closes at 4 and the port colon is at 5.
    if (!hostPort.empty() && hostPort[0] == '[') {
      std::size_t close = hostPort.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      if (close + 1 < hostPort.size()) {
        if (hostPort[close + 1] != ':') return std::nullopt;
        portColon = close + 1;
      }
    } else {
      portColon = hostPort.rfind(':');
      if (hostPort.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    }
    url.host_ = std::string(hostPort.substr(0, portColon));
    if (portColon != std::string_view::npos) {
      // "h:" has a colon but no number: port_ stays empty, and this flag keeps the colon for
      // authorityText().
      url.hasPortColon_ = true;
      std::string_view port = hostPort.substr(portColon + 1);
      url.portText_ = std::string(port);
      if (!port.empty()) {
        long value = 0;
        for (char c : port) {
          if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
          value = value * 10 + (c - '0');
          // Tested after every digit, so value stays small however long the text is. Leading zeros
          // pass: "080" gives port 80, and portText_ keeps "080".
          if (value > 65535) return std::nullopt;
        }
        url.port_ = static_cast<int>(value);
      }
    }
  }

  // The fragment goes first because it may contain "?"; in "a#b?c" there is no query.
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment_ = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query_ = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  url.path_ = std::string(rest);
  // "[", "]" and "#" belong only where the grammar puts them; the platform
  // takes brackets in a query as they stand ("a[b]=1", nested form keys).
  if (url.path_.find_first_of("[]") != std::string::npos) return std::nullopt;
  if (url.query_ && url.query_->find_first_of("#") != std::string::npos) return std::nullopt;
  if (url.fragment_ && url.fragment_->find_first_of("[]#") != std::string::npos) return std::nullopt;
  // Without an authority a path cannot start with "//"; a relative path's first
  // segment cannot hold ":" (it would read as a scheme).
  if (!url.hasAuthority_ && url.path_.rfind("//", 0) == 0) return std::nullopt;
  return url;
}

std::optional<URL> URL::parse(std::string_view text, const URL& base) { return base.resolve(text); }

URL URL::fileURL(std::string_view path) {
  std::string absolute(path);
  // A relative path is put behind the current directory, or behind "/" when getcwd fails. An empty
  // path gives the directory itself with a trailing slash.
  if (absolute.empty() || absolute[0] != '/') {
    std::vector<char> buf(PATH_MAX);
    std::string cwd = getcwd(buf.data(), buf.size()) ? buf.data() : "/";
    if (cwd.empty() || cwd.back() != '/') cwd.push_back('/');
    absolute = cwd + absolute;
  }
  auto url = parse("file://" + url::percentEncode(absolute, url::CharacterSet::pathAllowed()));
  return *url;  // an encoded path always parses
}

std::string URL::scheme() const {
  // Lower-cases a copy; scheme_ keeps its spelling, which resolve() carries into the new text.
  std::string s = scheme_;
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string URL::host() const {
  if (host_.size() >= 2 && host_.front() == '[' && host_.back() == ']') {
    return host_.substr(1, host_.size() - 2);
  }
  return host_;
}

int URL::effectivePort() const {
  if (port_) return *port_;
  std::string s = scheme();
  if (s == "http") return 80;
  if (s == "https") return 443;
  return -1;
}

std::string URL::path() const {
  // Decoding comes before the split in lastPathComponent(), so an encoded "%2F" acts as a
  // separator there. At most one trailing slash is removed.
  std::string decoded = url::percentDecode(path_).value_or(path_);
  if (decoded.size() > 1 && decoded.back() == '/') decoded.pop_back();
  return decoded;
}

std::string URL::lastPathComponent() const {
  std::string p = path();
  // Without this case the text after the last slash would be empty for the root.
  if (p == "/") return "/";
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string URL::pathExtension() const {
  std::string last = lastPathComponent();
  auto dot = last.rfind('.');
  // A leading dot marks no extension: ".profile" gives "", "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0) return "";
  return last.substr(dot + 1);
}

std::string URL::requestTarget() const {
  std::string target = path_.empty() ? "/" : path_;
  if (query_) target += "?" + *query_;
  return target;
}

URL URL::withoutFragment() const {
  if (!fragment_) return *this;
  // The fragment is the tail of text_, and the extra 1 is its "#". No "%XX" can span the cut, so
  // the shorter text parses too and the optional can be dereferenced.
  return *parse(std::string_view(text_).substr(0, text_.size() - fragment_->size() - 1));
}

std::optional<std::string> URL::authorityText() const {
  if (!hasAuthority_) return std::nullopt;
  std::string a;
  a.reserve(user_.size() + (password_ ? password_->size() : 0) + host_.size() + portText_.size() + 3);
  if (hasUser_) {
    a += user_;
    if (password_) a.append(":").append(*password_);
    a += "@";
  }
  a += host_;
  if (hasPortColon_) a.append(":").append(portText_);
  return a;
}

std::optional<URL> URL::build(std::optional<std::string> scheme, std::optional<std::string> authority,
                              std::string path, std::optional<std::string> query,
                              std::optional<std::string> fragment) {
  // RFC 3986 section 5.3, into one buffer.
  std::string text;
  text.reserve((scheme ? scheme->size() + 1 : 0) + (authority ? authority->size() + 2 : 0) + path.size() +
               (query ? query->size() + 1 : 0) + (fragment ? fragment->size() + 1 : 0));
  if (scheme) text.append(*scheme).push_back(':');
  if (authority) text.append("//").append(*authority);
  text += path;
  if (query) text.append("?").append(*query);
  if (fragment) text.append("#").append(*fragment);
  // Parsing the joined text fills all fields from it, so text_ and the parts cannot disagree.
  return parse(text);
}

std::optional<URL> URL::resolve(std::string_view reference) const {
  // Only a base with a scheme can give an absolute result, so this holds even for a reference that
  // has its own scheme.
  if (!hasScheme_) return std::nullopt;
  auto ref = parse(reference);
  if (!ref) return std::nullopt;
  // RFC 3986 section 5.2.2 (strict: a reference with a scheme stands alone).
  std::optional<std::string> scheme, authority, query;
  std::string path;
  if (ref->hasScheme_) {
    scheme = ref->scheme_;
    authority = ref->authorityText();
    path = removeDotSegments(ref->path_);
    query = ref->query_;
  } else {
    scheme = scheme_;
    if (ref->hasAuthority_) {
      authority = ref->authorityText();
      path = removeDotSegments(ref->path_);
      query = ref->query_;
    } else {
      authority = authorityText();
      // An empty path means the same document: "?x" replaces only the query, and "" or "#f" keeps
      // the base's path and query.
      if (ref->path_.empty()) {
        path = path_;
        query = ref->query_ ? ref->query_ : query_;
      } else {
        if (ref->path_[0] == '/') {
          path = removeDotSegments(ref->path_);
        } else {
          // Merge (section 5.2.3).
          std::string merged;
          if (hasAuthority_ && path_.empty()) {
            merged = "/" + ref->path_;
          } else {
            auto slash = path_.rfind('/');
            // The base's last segment is replaced: "/a/b" with "c" gives "/a/c", and with "../c"
            // it gives "/a/../c", which is then reduced to "/c".
            merged = (slash == std::string::npos ? "" : path_.substr(0, slash + 1)) + ref->path_;
          }
          path = removeDotSegments(merged);
        }
        query = ref->query_;
      }
    }
  }
  // The fragment comes from the reference in every case; the base's own is never inherited.
  return build(std::move(scheme), std::move(authority), std::move(path), std::move(query), ref->fragment_);
}

}  // namespace pf

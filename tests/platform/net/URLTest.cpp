#include "platform/foundation/URL.h"

#include <gtest/gtest.h>

#include "platform/foundation/PercentEncoding.h"

namespace pf {
namespace {

TEST(URL, ResolvesReferencesAsRFC3986Section5_4) {
  auto base = URL::parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  struct Case {
    const char* ref;
    const char* expected;
  } cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"http:g", "http:g"},
      // What the HTTP client's base URLs need: a base with and without a
      // trailing slash, keeping escapes as written.
      {"service/app%20x?platform=ios&a=%2B", "http://a/b/c/service/app%20x?platform=ios&a=%2B"},
  };
  for (const auto& c : cases) {
    auto r = base->resolve(c.ref);
    ASSERT_TRUE(r) << c.ref;
    EXPECT_EQ(r->string(), c.expected) << c.ref;
  }
  auto api = URL::parse("https://host:8443/api/");
  EXPECT_EQ(URL::parse("v1/x", *api)->string(), "https://host:8443/api/v1/x");
  auto noSlash = URL::parse("https://host:8443/api");
  EXPECT_EQ(URL::parse("v1/x", *noSlash)->string(), "https://host:8443/v1/x");
  EXPECT_EQ(URL::parse("x", *URL::parse("http://h"))->string(), "http://h/x");
}

TEST(URL, KeepsTextByteExactAndSplitsComponents) {
  const char* text = "HTTPS://User:Pa%3Ass@Example.COM:8443/a%2Fb/c.JSON?x=1+2&y=%26#frag";
  auto url = URL::parse(text);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->string(), text);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->user(), "User");
  EXPECT_EQ(url->password(), "Pa%3Ass");
  EXPECT_EQ(url->host(), "Example.COM");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->percentEncodedPath(), "/a%2Fb/c.JSON");
  EXPECT_EQ(url->path(), "/a/b/c.JSON");
  EXPECT_EQ(url->query(), "x=1+2&y=%26");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_EQ(url->pathExtension(), "JSON");
  EXPECT_EQ(url->requestTarget(), "/a%2Fb/c.JSON?x=1+2&y=%26");
  EXPECT_EQ(url->withoutFragment().string(), "HTTPS://User:Pa%3Ass@Example.COM:8443/a%2Fb/c.JSON?x=1+2&y=%26");

  auto v6 = URL::parse("http://[::1]:80/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host(), "::1");
  EXPECT_EQ(URL::parse("http://h/")->effectivePort(), 80);
  EXPECT_EQ(URL::parse("https://h/")->effectivePort(), 443);
  EXPECT_FALSE(URL::parse("http://h?")->query()->size());
  EXPECT_FALSE(URL::parse("http://h")->query().has_value());
  // Nested form keys keep their brackets in a query, not in a path.
  EXPECT_EQ(*URL::parse("http://h/p?a[b]=1&c[]=2")->query(), "a[b]=1&c[]=2");
  EXPECT_FALSE(URL::parse("http://h/a[b]"));
}

TEST(URL, RefusesWhatIsNotAURL) {
  for (const char* bad : {"http://a b/", "http://h/%", "http://h/%4", "http://h/%zz", "http://h/\xE4\xB8\xAD",
                          "http://h:99999/", "http://h:8x/", "1http://h/", "http://h/\"q\"", "http://h/a<b>",
                          "http://h/{x}", "http://h/a\\b", "http://[::1/"}) {
    EXPECT_FALSE(URL::parse(bad)) << bad;
  }
}

TEST(URL, FileURLsEncodeTheirPath) {
  URL url = URL::fileURL("/tmp/a dir/中.html");
  EXPECT_EQ(url.string(), "file:///tmp/a%20dir/%E4%B8%AD.html");
  EXPECT_TRUE(url.isFileURL());
  EXPECT_EQ(url.path(), "/tmp/a dir/中.html");
  EXPECT_EQ(url.pathExtension(), "html");
}

TEST(PercentEncoding, RoundTripsAndEdgeCases) {
  using url::CharacterSet;
  struct Case {
    std::string text;
    CharacterSet allowed;
    std::string encoded;
  } cases[] = {
      {"a b", CharacterSet::unreserved(), "a%20b"},
      {"a+b", CharacterSet::unreserved(), "a%2Bb"},
      {"a+b", CharacterSet::queryAllowed(), "a+b"},
      {"100%", CharacterSet::queryAllowed(), "100%25"},
      {"%25", CharacterSet::unreserved(), "%2525"},
      {"data=a&b", CharacterSet::unreserved(), "data%3Da%26b"},
      {"中文", CharacterSet::unreserved(), "%E4%B8%AD%E6%96%87"},
      {"é~-._", CharacterSet::unreserved(), "%C3%A9~-._"},
      {std::string("\x00\xff", 2), CharacterSet::unreserved(), "%00%FF"},
      {"/p?q", CharacterSet::pathAllowed(), "/p%3Fq"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url::percentEncode(c.text, c.allowed), c.encoded) << c.text;
    EXPECT_EQ(url::percentDecodeBytes(c.encoded), c.text) << c.encoded;
  }
  // "+" stays "+" when decoding; bad escapes and invalid UTF-8 give nothing.
  EXPECT_EQ(url::percentDecode("a+b%20c"), "a+b c");
  EXPECT_EQ(url::percentDecode("%e4%b8%ad"), "中");
  EXPECT_FALSE(url::percentDecode("%"));
  EXPECT_FALSE(url::percentDecode("%2"));
  EXPECT_FALSE(url::percentDecode("%G0"));
  EXPECT_FALSE(url::percentDecode("%FF"));
  EXPECT_TRUE(url::percentDecodeBytes("%FF"));
}

TEST(PercentEncoding, PlatformEscapingRule) {
  // The query-key rule of the HTTP client: "[]." left alone, the listed
  // legal characters escaped.
  EXPECT_EQ(url::addPercentEscapes("a[b].c d:/?&=;+!@#$()',*%", "[].", ":/?&=;+!@#$()',*"),
            "a[b].c%20d%3A%2F%3F%26%3D%3B%2B%21%40%23%24%28%29%27%2C%2A%25");
  EXPECT_EQ(url::addPercentEscapes("a/b?c=d&e#f%g h", "", ""), "a/b?c=d&e%23f%25g%20h");
  EXPECT_EQ(url::addPercentEscapes("中", "", ""), "%E4%B8%AD");
}

TEST(PercentEncoding, QueryItems) {
  auto items = url::parseQueryItems("a=1&b=x%20y&c&d=&e=a+b&f=%26%3D");
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0], (url::QueryItem{"a", "1"}));
  EXPECT_EQ(items[1], (url::QueryItem{"b", "x y"}));
  EXPECT_EQ(items[2], (url::QueryItem{"c", std::nullopt}));
  EXPECT_EQ(items[3], (url::QueryItem{"d", ""}));
  EXPECT_EQ(items[4], (url::QueryItem{"e", "a+b"}));
  EXPECT_EQ(items[5], (url::QueryItem{"f", "&="}));
  EXPECT_EQ(url::encodeQueryItems(items), "a=1&b=x%20y&c&d=&e=a%2Bb&f=%26%3D");
  EXPECT_EQ(url::parseQueryItems(url::encodeQueryItems(items)), items);
  EXPECT_TRUE(url::parseQueryItems("").empty());
}

}  // namespace
}  // namespace pf

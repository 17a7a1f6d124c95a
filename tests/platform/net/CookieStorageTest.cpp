// The shared cookie store: cookies a server sets are seen, matched to URLs
// (host, path, secure) and deleted, and a deleted cookie is no longer sent.
#include <gtest/gtest.h>

#include "platform/net/HTTPCookieStorage.h"
#include "platform/net/URLConnection.h"
#include "sim/HttpServer.h"

namespace pf::net {
namespace {

// Loads the URL synchronously and returns the body, or nullopt when the load fails; the response
// and the error are not asked for.
std::optional<std::string> get(const std::string& url) {
  URLRequest request = URLRequest::withString(url);
  return URLConnection::sendSynchronousRequest(request, nullptr, nullptr);
}

TEST(HTTPCookieStorage, ServerCookiesAreStoredMatchedAndDeleted) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/set", sim::Reply{200, "ok", "text/plain", {{"Set-Cookie", "session=abc; Path=/"}}});
  server->route("GET", "/echo", sim::Reply{200, "ok", "text/plain", {}});
  ASSERT_TRUE(get(server->url("/set")));

  auto& storage = HTTPCookieStorage::sharedHTTPCookieStorage();
  // Each of these three cookies misses the /echo URL for its own reason: the path /private, https
  // only, another host. With the server's session cookie the store holds four.
  storage.setCookie(HTTPCookie{"127.0.0.1", false, "/private", false, false, 0, "deep", "1"});
  storage.setCookie(HTTPCookie{"secure.example", false, "/", true, false, 0, "tls", "1"});
  storage.setCookie(HTTPCookie{"other.example", true, "/", false, false, 0, "foreign", "1"});
  EXPECT_EQ(storage.cookies().size(), 4u);

  std::vector<std::string> names;
  for (const auto& c : storage.cookiesForURL(*URL::parse(server->url("/echo")))) names.push_back(c.name);
  EXPECT_EQ(names, std::vector<std::string>{"session"});
  // The foreign cookie has its second field set and is matched for a.other.example, a host below
  // its own domain.
  EXPECT_EQ(storage.cookiesForURL(*URL::parse("http://a.other.example/x")).size(), 1u);
  EXPECT_EQ(storage.cookiesForURL(*URL::parse("http://secure.example/")).size(), 0u);
  EXPECT_EQ(storage.cookiesForURL(*URL::parse("https://secure.example/")).size(), 1u);

  ASSERT_TRUE(get(server->url("/echo")));
  EXPECT_EQ(server->requests().back().header("Cookie").value_or(""), "session=abc");

  // The session cookie alone matches /echo, so one of the four goes and the three set by hand
  // stay.
  for (const auto& c : storage.cookiesForURL(*URL::parse(server->url("/echo")))) storage.deleteCookie(c);
  EXPECT_EQ(storage.cookies().size(), 3u);
  ASSERT_TRUE(get(server->url("/echo")));
  // The field must be missing altogether; an empty Cookie field would fail here.
  EXPECT_FALSE(server->requests().back().header("Cookie"));
}

}  // namespace
}  // namespace pf::net

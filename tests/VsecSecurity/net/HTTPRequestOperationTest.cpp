// The HTTP operation and the typed operations against a loopback server:
// no validation, class-level types and canProcessRequest, Latin 1 for text,
// resumable pause, and the JSON, XML, property-list and image replies.
#include <gtest/gtest.h>

#include <atomic>

#include "NetTestSupport.h"
#include "VsecSecurity/net/SGDHTTPRequestOperation.h"
#include "VsecSecurity/net/SGDJSONRequestOperation.h"
#include "VsecSecurity/net/SGDXMLRequestOperation.h"
#include "VsecSecurity/net/VSECImageRequestOperation.h"
#include "VsecSecurity/net/VSECPropertyListRequestOperation.h"
#include "platform/foundation/PropertyList.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ImageCodec.h"
#include "sim/HttpServer.h"

namespace vsec {
namespace {

using testing::pumpFor;
using testing::pumpUntil;

pf::net::URLRequest requestFor(const std::string& url) { return pf::net::URLRequest::withString(url); }

TEST(HTTPRequestOperation, A500WithABodyReachesTheSuccessBlock) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/boom", vsec::testing::reply(500, "{\"error\":\"down\"}", "application/json"));
  auto op = SGDHTTPRequestOperation::create(requestFor(server->url("/boom")));
  std::optional<std::string> body;
  bool failed = false;
  bool onMain = false;
  op->setCompletionBlockWithSuccess(
      [&](const std::shared_ptr<SGDHTTPRequestOperation>&, const std::any& data) {
        onMain = pf::RunLoop::isMainThread();
        body = std::any_cast<std::optional<std::string>>(data);
      },
      [&](const std::shared_ptr<SGDHTTPRequestOperation>&, const pf::ErrorPtr&) { failed = true; });
  op->start();
  ASSERT_TRUE(pumpUntil([&] { return body.has_value() || failed; }));
  EXPECT_FALSE(failed);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(body, "{\"error\":\"down\"}");
  EXPECT_FALSE(op->hasAcceptableStatusCode());
  EXPECT_TRUE(op->hasAcceptableContentType());
}

TEST(HTTPRequestOperation, FailureGoesToTheFailureQueue) {
  auto op = SGDHTTPRequestOperation::create(requestFor("http://127.0.0.1:1/none"));
  auto queue = pf::dispatch::createSerialQueue("vsec.test.failures");
  op->setFailureCallbackQueue(queue);
  std::atomic<bool> onQueue{false};
  std::atomic<bool> done{false};
  op->setCompletionBlockWithSuccess(nullptr, [&](const std::shared_ptr<SGDHTTPRequestOperation>&,
                                                 const pf::ErrorPtr& error) {
    onQueue = pf::dispatch::isCurrent(queue) && error != nullptr;
    done = true;
  });
  op->start();
  ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
  EXPECT_TRUE(onQueue.load());
}

TEST(HTTPRequestOperation, CanProcessRequestTable) {
  struct Case {
    const SGDOperationClass& cls;
    std::string url;
    std::optional<std::string> accept;
    bool expected;
  };
  const Case cases[] = {
      {SGDHTTPRequestOperation::operationClass(), "http://h/x.bin", std::nullopt, true},
      {SGDJSONRequestOperation::operationClass(), "http://h/x.html", std::nullopt, false},
      {SGDJSONRequestOperation::operationClass(), "http://h/x.json", std::nullopt, true},
      {SGDJSONRequestOperation::operationClass(), "http://h/x", "application/json;q=0.9, text/html", true},
      {SGDJSONRequestOperation::operationClass(), "http://h/x", " text/html ;level=1, */*", false},
      {SGDXMLRequestOperation::operationClass(), "http://h/x", "text/xml", true},
      {SGDXMLRequestOperation::operationClass(), "http://h/feed.xml", std::nullopt, true},
      {VSECPropertyListRequestOperation::operationClass(), "http://h/x.plist", std::nullopt, true},
      {VSECImageRequestOperation::operationClass(), "http://h/a.JPG", std::nullopt, false},
      {VSECImageRequestOperation::operationClass(), "http://h/a.jpg", std::nullopt, true},
      {VSECImageRequestOperation::operationClass(), "http://h/a", "image/png", true},
  };
  for (const auto& c : cases) {
    auto request = requestFor(c.url);
    if (c.accept) request.setValue(*c.accept, "Accept");
    EXPECT_EQ(c.cls.canProcessRequest(request), c.expected) << c.cls.name() << " " << c.url;
  }
}

TEST(HTTPRequestOperation, AddedContentTypesAreSeenByTheClassAndItsPlainSubclasses) {
  const auto& json = SGDJSONRequestOperation::operationClass();
  SGDOperationClass sub("MyJSONOperation", &json, nullptr, false, std::nullopt, {});
  json.addAcceptableContentTypes({"text/html"});
  EXPECT_EQ(json.acceptableContentTypes(),
            (std::set<std::string>{"application/json", "text/html", "text/javascript", "text/json"}));
  EXPECT_EQ(sub.acceptableContentTypes()->size(), 4u);
  EXPECT_EQ(SGDHTTPRequestOperation::operationClass().acceptableContentTypes(), std::nullopt);
  EXPECT_EQ(SGDXMLRequestOperation::operationClass().acceptableContentTypes()->size(), 2u);

  SGDHTTPRequestOperation::operationClass().addAcceptableStatusCodes({304});
  EXPECT_EQ(json.acceptableStatusCodes()->count(304), 1u);
  EXPECT_EQ(json.acceptableStatusCodes()->size(), 101u);
}

TEST(HTTPRequestOperation, TextWithoutCharsetIsLatin1JsonIsUtf8) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/text", vsec::testing::reply(200, "caf\xe9", "text/plain"));
  server->route("GET", "/json", vsec::testing::reply(200, "\"caf\xc3\xa9\"", "application/json"));
  auto text = SGDHTTPRequestOperation::create(requestFor(server->url("/text")));
  auto json = SGDHTTPRequestOperation::create(requestFor(server->url("/json")));
  text->start();
  json->start();
  ASSERT_TRUE(pumpUntil([&] { return text->isFinished() && json->isFinished(); }));
  EXPECT_EQ(text->responseStringEncoding(), kSGDISOLatin1StringEncoding);
  EXPECT_EQ(text->responseString(), "caf\xc3\xa9");
  EXPECT_EQ(json->responseStringEncoding(), kSGDUTF8StringEncoding);
  EXPECT_EQ(json->responseString(), "\"caf\xc3\xa9\"");
}

TEST(HTTPRequestOperation, PauseAfter1024BytesResumesWithRangeAndIfRange) {
  auto server = sim::HttpServer::start();
  const std::string body = std::string(1024, 'a') + std::string(1024, 'b');
  server->setSlowBody("/big", 1024, std::chrono::seconds(20));
  sim::HttpServer* raw = server.get();
  server->route("GET", "/big", [body, raw](const sim::RecordedRequest& r) {
    // Only the first answer is slow.
    raw->clearSlowBody("/big");
    if (r.header("Range")) {
      // The stand-in leaves ranges to its handlers: answer the rest.
      sim::Reply rest = vsec::testing::reply(206, body.substr(1024), "application/octet-stream");
      rest.headers.push_back({"ETag", "\"v1\""});
      rest.headers.push_back({"Content-Range", "bytes 1024-2047/2048"});
      return rest;
    }
    sim::Reply first = vsec::testing::reply(200, body, "application/octet-stream");
    first.headers.push_back({"ETag", "\"v1\""});
    return first;
  });
  auto op = SGDHTTPRequestOperation::create(requestFor(server->url("/big")));
  op->start();
  ASSERT_TRUE(pumpUntil([&] { return op->totalBytesRead() == 1024; }));
  op->pause();
  EXPECT_EQ(op->request().valueForHTTPHeaderField("Range"), "bytes=1024-");
  EXPECT_EQ(op->request().valueForHTTPHeaderField("If-Range"), "\"v1\"");
  op->resume();
  ASSERT_TRUE(pumpUntil([&] { return op->isFinished(); }));
  EXPECT_EQ(op->error(), nullptr);
  EXPECT_EQ(op->responseData(), body);
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Range"), "bytes=1024-");
  EXPECT_EQ(requests[1].header("If-Range"), "\"v1\"");
}

// Runs a JSON operation to its end: (json, error, success called).
struct JSONOutcome {
  pf::Value json;
  pf::ErrorPtr error;
  bool succeeded = false;
};

JSONOutcome runJSON(sim::HttpServer& server, const std::string& path) {
  JSONOutcome out;
  std::atomic<bool> done{false};
  auto op = SGDJSONRequestOperation::JSONRequestOperationWithRequest(
      requestFor(server.url(path)),
      [&](const pf::net::URLRequest&, const std::optional<pf::net::URLResponse>&, const pf::Value& json) {
        out.json = json;
        out.succeeded = true;
        done = true;
      },
      [&](const pf::net::URLRequest&, const std::optional<pf::net::URLResponse>&, const pf::ErrorPtr& e,
          const pf::Value&) {
        out.error = e;
        done = true;
      });
  op->start();
  EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
  return out;
}

TEST(JSONRequestOperation, BodiesTable) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/obj", vsec::testing::reply(200, "{\"a\":[1,2]}", "application/json"));
  server->route("GET", "/space", vsec::testing::reply(200, " ", "application/json"));
  server->route("GET", "/empty", vsec::testing::reply(200, "", "application/json"));
  server->route("GET", "/broken", vsec::testing::reply(200, "{\"a\":", "application/json"));
  server->route("GET", "/notutf8", vsec::testing::reply(200, "{\"a\":\"\xff\"}", "application/json"));

  auto obj = runJSON(*server, "/obj");
  EXPECT_TRUE(obj.succeeded);
  EXPECT_EQ(obj.json.get("a").at(1).integerValue(), 2);
  auto space = runJSON(*server, "/space");
  EXPECT_TRUE(space.succeeded);
  EXPECT_TRUE(space.json.isNil());
  auto empty = runJSON(*server, "/empty");
  EXPECT_TRUE(empty.succeeded);
  EXPECT_TRUE(empty.json.isNil());
  auto broken = runJSON(*server, "/broken");
  EXPECT_FALSE(broken.succeeded);
  ASSERT_NE(broken.error, nullptr);
  EXPECT_EQ(broken.error->domain(), "NSCocoaErrorDomain");
  // Not text in its charset: no string, so no JSON and no error.
  auto notUtf8 = runJSON(*server, "/notutf8");
  EXPECT_TRUE(notUtf8.succeeded);
  EXPECT_TRUE(notUtf8.json.isNil());
}

TEST(TypedOperations, PropertyListAndXML) {
  auto server = sim::HttpServer::start();
  pf::Data plist = pf::PropertyList::write(pf::Value::dictionary({{"k", "v"}}), pf::PlistFormat::Binary);
  server->route("GET", "/list", vsec::testing::reply(200, std::string(plist.begin(), plist.end()), "application/x-plist"));
  server->route("GET", "/bad", vsec::testing::reply(200, "not a list", "application/x-plist"));
  server->route("GET", "/doc", vsec::testing::reply(200, "<a><b/></a>", "text/xml"));

  pf::Value list;
  std::atomic<int> done{0};
  auto good = VSECPropertyListRequestOperation::propertyListRequestOperationWithRequest(
      requestFor(server->url("/list")),
      [&](const pf::net::URLRequest&, const std::optional<pf::net::URLResponse>&, const pf::Value& v) {
        list = v;
        ++done;
      },
      nullptr);
  pf::ErrorPtr listError;
  auto bad = VSECPropertyListRequestOperation::propertyListRequestOperationWithRequest(
      requestFor(server->url("/bad")), nullptr,
      [&](const pf::net::URLRequest&, const std::optional<pf::net::URLResponse>&, const pf::ErrorPtr& e,
          const pf::Value&) {
        listError = e;
        ++done;
      });
  std::shared_ptr<pf::XMLParser> parser;
  auto xml = SGDXMLRequestOperation::XMLParserRequestOperationWithRequest(
      requestFor(server->url("/doc")),
      [&](const pf::net::URLRequest&, const std::optional<pf::net::URLResponse>&,
          const std::shared_ptr<pf::XMLParser>& p) {
        parser = p;
        ++done;
      },
      nullptr);
  good->start();
  bad->start();
  xml->start();
  ASSERT_TRUE(pumpUntil([&] { return done.load() == 3; }));
  EXPECT_EQ(list.get("k").stringValue(), "v");
  EXPECT_EQ(good->propertyListFormat(), VSECPropertyListRequestOperation::kPropertyListBinaryFormat);
  ASSERT_NE(listError, nullptr);
  ASSERT_NE(parser, nullptr);
  EXPECT_EQ(parser->data(), "<a><b/></a>");
  EXPECT_TRUE(parser->parse());
}

std::string pngOf(int w, int h) {
  pf::ImageData data = pf::encodePNG(*pf::Bitmap::filled(w, h, pf::Color(1, 0, 0, 1)));
  return std::string(data.begin(), data.end());
}

TEST(ImageRequestOperation, DecodesAtItsScaleAndAgainAfterANewScale) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/a.png", vsec::testing::reply(200, pngOf(4, 6), "image/png"));
  server->route("GET", "/junk.png", vsec::testing::reply(200, "junk", "image/png"));
  pf::ImagePtr delivered;
  auto op = VSECImageRequestOperation::imageRequestOperationWithRequest(
      requestFor(server->url("/a.png")), [&](const pf::ImagePtr& image) { delivered = image; });
  op->setImageScale(2);
  op->start();
  ASSERT_TRUE(pumpUntil([&] { return delivered != nullptr; }));
  EXPECT_EQ(delivered->scale(), 2);
  EXPECT_EQ(delivered->size().width, 2);
  EXPECT_EQ(delivered->bitmap()->pixelAt(1, 1), pf::Bitmap::filled(1, 1, pf::Color(1, 0, 0, 1))->pixelAt(0, 0));
  EXPECT_EQ(op->responseImage(), delivered);
  op->setImageScale(1);
  pf::ImagePtr again = op->responseImage();
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, delivered);
  EXPECT_EQ(again->scale(), 1);
  EXPECT_EQ(again->size().width, 4);

  // An undecodable body still succeeds, with no image.
  std::atomic<bool> succeeded{false};
  pf::ImagePtr junkImage = delivered;
  auto junk = VSECImageRequestOperation::imageRequestOperationWithRequest(
      requestFor(server->url("/junk.png")), [&](const pf::ImagePtr& image) {
        junkImage = image;
        succeeded = true;
      });
  junk->start();
  ASSERT_TRUE(pumpUntil([&] { return succeeded.load(); }));
  EXPECT_EQ(junkImage, nullptr);
}

}  // namespace
}  // namespace vsec

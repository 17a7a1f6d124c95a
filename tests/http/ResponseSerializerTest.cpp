/*
 * Checks how response serializers judge a response and decode its body. A test builds a response
 * from a status and a content type, hands it over with a body, and looks at two results that vary
 * independently: the object and the error. Validation comes first, and its errors are chained
 * beneath any later decoding error; some failures still yield an object, and some nil results
 * carry no error. The later tests cover the JSON, property list, XML, image and compound decoders,
 * then copying, coding and the error chain helpers.
 */
#include <gtest/gtest.h>

#include "http/HTCompoundResponseSerializer.h"
#include "http/HTHTTPResponseSerializer.h"
#include "http/HTImageResponseSerializer.h"
#include "http/HTJSONResponseSerializer.h"
#include "http/HTPropertyListResponseSerializer.h"
#include "http/HTXMLParserResponseSerializer.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/PropertyList.h"
#include "platform/graphics/ImageCodec.h"

namespace http {
namespace {

using pf::Value;

// It must parse, because response() dereferences the result unchecked; the error checks expect the
// same text back as the failing URL.
const char* kURL = "http://api.example/v1/x";

// An empty contentType leaves the header out altogether instead of sending an empty one.
pf::net::URLResponse response(int status, const std::string& contentType) {
  pf::net::HeaderFields headers;
  if (!contentType.empty()) headers.set("Content-Type", contentType);
  return pf::net::URLResponse::http(*pf::URL::parse(kURL), status, headers);
}

std::string json(const Value& v) { return pf::JSONSerialization::write(v); }

// An opaque RGB PNG, or an RGBA one when `alpha` is below 255.
std::string pngOf(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t alpha = 255) {
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < w * h; ++i) {
    pixels.insert(pixels.end(), {r, g, b});
    if (alpha != 255) pixels.push_back(alpha);
  }
  auto format = alpha == 255 ? pf::PixelFormat::RGB8 : pf::PixelFormat::RGBA8;
  // The rows have no padding, so the stride is the width times 3 or 4 bytes. An opaque 4 x 3 image
  // has 12 bytes per row and 36 in all.
  auto bitmap = pf::Bitmap::fromPixels(w, h, format, pixels.data(), pixels.size(),
                                       static_cast<std::size_t>(w) * (alpha == 255 ? 3 : 4));
  pf::ImageData png = pf::encodePNG(*bitmap);
  return std::string(png.begin(), png.end());
}

// With a good status and the wrong type, the body is not decoded. It travels in the error's user
// info next to the response, so a caller can still examine both.
TEST(Validation, ContentTypeFailureCarriesTheResponseAndBody) {
  auto s = HTJSONResponseSerializer::serializer();
  auto r = response(200, "text/html");
  pf::ErrorPtr error;
  EXPECT_TRUE(s->responseObjectForResponse(&r, std::string("abc"), &error).isNil());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "com.htnetworking.error.serialization.response");
  EXPECT_EQ(error->code(), -1016);
  EXPECT_EQ(error->localizedDescription(), "Request failed: unacceptable content-type: text/html");
  const Value& info = error->userInfo();
  EXPECT_EQ(info.get("NSErrorFailingURLKey").stringValue(), kURL);
  auto failing = info.get("com.htnetworking.serialization.response.error.response").objectAs<HTFailingResponse>();
  ASSERT_TRUE(failing);
  EXPECT_EQ(failing->response().statusCode(), 200);
  EXPECT_EQ(info.get("com.htnetworking.serialization.response.error.data").data(), (pf::Data{'a', 'b', 'c'}));
  // The status was acceptable, so there is one failure and nothing beneath it.
  EXPECT_FALSE(HTUnderlyingError(error));
}

TEST(Validation, StatusFailuresKeepTheDecodedBodyAndChainTheContentTypeError) {
  auto s = HTJSONResponseSerializer::serializer();
  auto notFound = response(404, "application/json");
  pf::ErrorPtr error;
  // The type is right and just the status is bad, so the body is decoded and returned along with
  // the error. Callers can read the server's own message this way.
  HTResponseObject object = s->responseObjectForResponse(&notFound, json(Value::dictionary({{"m", "gone"}})), &error);
  EXPECT_EQ(object.value().get("m").stringValue(), "gone");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), -1011);
  EXPECT_EQ(error->localizedDescription(), "Request failed: not found (404)");
  EXPECT_TRUE(error->userInfo().has("com.htnetworking.serialization.response.error.data"));
  // Without an out-parameter a failed validation gives nothing.
  EXPECT_TRUE(s->responseObjectForResponse(&notFound, json(Value::dictionary({{"m", "gone"}})), nullptr).isNil());

  // Both checks fail here. The status error ends up on top with the content type error beneath it,
  // and since the type is undecodable there is no object.
  auto serverError = response(500, "text/html");
  error = nullptr;
  EXPECT_TRUE(s->responseObjectForResponse(&serverError, std::string("<h1>oops</h1>"), &error).isNil());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), -1011);
  pf::ErrorPtr beneath = HTUnderlyingError(error);
  ASSERT_TRUE(beneath);
  EXPECT_EQ(beneath->code(), -1016);
  // The helper has to search the chain, because the top error is the status one (-1011) and the
  // -1016 lies under it.
  EXPECT_TRUE(HTErrorChainHasUndecodableContentCode(error));

  // A JSON syntax error sits on top of the status error.
  error = nullptr;
  EXPECT_TRUE(s->responseObjectForResponse(&notFound, std::string("{oops"), &error).isNil());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
  ASSERT_TRUE(HTUnderlyingError(error));
  EXPECT_EQ(HTUnderlyingError(error)->code(), -1011);
}

TEST(Validation, EmptyBodiesAndNonHTTPResponses) {
  auto s = HTJSONResponseSerializer::serializer();
  auto ok = response(200, "application/json");
  // A body of a single space counts as empty, like "". Both give nil without an error, so nil
  // alone does not mean failure.
  for (const char* body : {" ", ""}) {
    pf::ErrorPtr error;
    EXPECT_TRUE(s->responseObjectForResponse(&ok, std::string(body), &error).isNil());
    EXPECT_FALSE(error) << "'" << body << "'";
  }
  pf::ErrorPtr error;
  EXPECT_TRUE(s->responseObjectForResponse(&ok, std::nullopt, &error).isNil());
  EXPECT_FALSE(error);

  // Wrong type with an empty body: invalid, but there is nothing to report.
  auto html = response(200, "text/html");
  error = nullptr;
  // The response is rejected yet no error is set, so callers have to go by the returned bool.
  EXPECT_FALSE(s->validateResponse(&html, std::string(), &error));
  EXPECT_FALSE(error);
  EXPECT_TRUE(s->responseObjectForResponse(&html, std::string(), &error).isNil());
  EXPECT_FALSE(error);

  // Only HTTP responses are judged.
  auto file = pf::net::URLResponse::plain(pf::URL::fileURL("/tmp/x"), "text/html", 3, std::nullopt);
  // text/html would fail for JSON over HTTP, but this is a file response. A null response passes
  // in the same way.
  EXPECT_TRUE(s->validateResponse(&file, std::string("abc"), &error));
  EXPECT_TRUE(s->validateResponse(nullptr, std::string("abc"), &error));

  // The base serialiser returns the data whatever the outcome.
  auto base = HTHTTPResponseSerializer::serializer();
  auto teapot = response(418, "text/plain");
  error = nullptr;
  HTResponseObject data = base->responseObjectForResponse(&teapot, std::string("tea"), &error);
  EXPECT_EQ(data.value().data(), (pf::Data{'t', 'e', 'a'}));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), -1011);
  // With no set of acceptable codes the status is not checked at all, and 418 passes.
  base->setAcceptableStatusCodes(std::nullopt);
  error = nullptr;
  EXPECT_TRUE(base->validateResponse(&teapot, std::string("tea"), &error));
}

// The body is converted from the charset named in the Content-Type, and the expected texts are
// UTF-8. In Latin-1 the byte E9 is a whole character and becomes C3 A9; on its own it is not valid
// UTF-8, so the last case must fail.
TEST(JSONDecoding, CharsetsAndNullRemoval) {
  auto s = HTJSONResponseSerializer::serializer();
  struct Case {
    const char* contentType;
    std::string body;
    const char* expected;  // the member k, or nullptr for a decoding error
  } cases[] = {
      {"text/json; charset=iso-8859-1", "{\"k\":\"caf\xE9\"}", "caf\xC3\xA9"},
      {"application/json; charset=utf-8", "{\"k\":\"caf\xC3\xA9\"}", "caf\xC3\xA9"},
      {"text/javascript; charset=x-unknown", "{\"k\":\"caf\xC3\xA9\"}", "caf\xC3\xA9"},  // falls back to UTF-8
      {"application/json", "{\"k\":\"caf\xE9\"}", nullptr},  // not UTF-8: a failure, not an empty reply
  };
  for (const auto& c : cases) {
    auto r = response(200, c.contentType);
    pf::ErrorPtr error;
    HTResponseObject object = s->responseObjectForResponse(&r, c.body, &error);
    if (c.expected) {
      EXPECT_EQ(object.value().get("k").stringValue(), c.expected) << c.contentType;
      EXPECT_FALSE(error);
    } else {
      EXPECT_TRUE(object.isNil());
      ASSERT_TRUE(error);
      // Undecodable text shares the code -1016 with an unacceptable content type; the description
      // tells them apart.
      EXPECT_EQ(error->code(), -1016);
      EXPECT_EQ(error->localizedDescription(), "Data failed decoding as a UTF-8 string");
    }
  }

  auto ok = response(200, "application/json");
  std::string body = "{\"a\":null,\"b\":[null,{\"c\":null}],\"d\":{\"e\":null,\"f\":1}}";
  EXPECT_EQ(json(s->responseObjectForResponse(&ok, body, nullptr).value()), body);
  // Null members are removed from dictionaries at any depth, but nulls in arrays stay, so the
  // other elements keep their positions. In this body a and e go, b keeps its leading null, and
  // {"c":null} becomes {}.
  s->setRemovesKeysWithNullValues(true);
  Value stripped = s->responseObjectForResponse(&ok, body, nullptr).value();
  EXPECT_EQ(json(stripped), "{\"b\":[null,{}],\"d\":{\"f\":1}}");

  // The source is left alone.
  Value source = pf::JSONSerialization::read(body);
  // The result is dropped on purpose: what matters is that the argument still prints as before.
  HTJSONObjectWithoutNullValues(source);
  EXPECT_EQ(json(source), body);

  // Fragments only with the option.
  pf::ErrorPtr error;
  // A bare 12 is neither an object nor an array, so it is an error until the option allows it.
  EXPECT_TRUE(s->responseObjectForResponse(&ok, std::string("12"), &error).isNil());
  EXPECT_TRUE(error);
  s->setReadingOptions(HTJSONResponseSerializer::kReadingAllowFragments);
  EXPECT_EQ(s->responseObjectForResponse(&ok, std::string("12"), nullptr).value().integerValue(), 12);
}

TEST(OtherDecoders, PropertyListsAndXML) {
  auto plist = HTPropertyListResponseSerializer::serializer();
  EXPECT_EQ(plist->format(), 100u);
  auto r = response(200, "application/x-plist");
  pf::Data xml = pf::PropertyList::write(Value::dictionary({{"k", "v"}}), pf::PlistFormat::Xml);
  pf::ErrorPtr error;
  EXPECT_EQ(plist->responseObjectForResponse(&r, std::string(xml.begin(), xml.end()), &error).value().get("k").stringValue(),
            "v");
  EXPECT_FALSE(error);
  // The text breaks off inside a key, so it fails in the reader, not in validation, as the error's
  // domain shows.
  EXPECT_TRUE(plist->responseObjectForResponse(&r, std::string("<plist><dict><key>"), &error).isNil());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");

  auto xmlSerializer = HTXMLParserResponseSerializer::serializer();
  auto xr = response(200, "text/xml");
  error = nullptr;
  HTResponseObject parsed = xmlSerializer->responseObjectForResponse(&xr, std::string("<a><b x='1'>t</b><b/></a>"), &error);
  // The object here is a parser that has not run yet. The caller sets a delegate and then calls
  // parse(); no error at this point says nothing about the document being well formed.
  ASSERT_TRUE(parsed.parser());
  EXPECT_FALSE(error);
  // Flattens the callbacks into one list so that their order can be compared. Just the attribute x
  // is shown, and the self-closing <b/> yields a start and an end like any other element.
  struct Collect : pf::XMLParserDelegate {
    std::vector<std::string> events;
    void didStartElement(pf::XMLParser&, const std::string& name, const std::map<std::string, std::string>& a) override {
      events.push_back("<" + name + (a.count("x") ? " x=" + a.at("x") : "") + ">");
    }
    void foundCharacters(pf::XMLParser&, std::string_view text) override { events.emplace_back(text); }
    void didEndElement(pf::XMLParser&, const std::string& name) override { events.push_back("</" + name + ">"); }
  };
  auto collect = std::make_shared<Collect>();
  parsed.parser()->setDelegate(collect);
  EXPECT_TRUE(parsed.parser()->parse());
  EXPECT_EQ(collect->events, (std::vector<std::string>{"<a>", "<b x=1>", "t", "</b>", "<b>", "</b>", "</a>"}));
  // A document that pulls in an outside entity is refused.
  pf::XMLParser hostile("<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>");
  EXPECT_FALSE(hostile.parse());
  EXPECT_TRUE(hostile.parserError());
}

TEST(ImageDecoding, ScaleInflationLimitsAndCompound) {
  auto s = HTImageResponseSerializer::serializer();
  EXPECT_EQ(s->imageScale(), 2.0);  // the main screen's
  EXPECT_TRUE(s->automaticallyInflatesResponseImage());
  auto png = response(200, "image/png");
  std::string small = pngOf(4, 3, 255, 0, 0);
  pf::ErrorPtr error;
  pf::ImagePtr image = s->responseObjectForResponse(&png, small, &error).image();
  ASSERT_TRUE(image);
  EXPECT_FALSE(error);
  EXPECT_EQ(image->scale(), 2.0);
  // The size is in points, pixels divided by scale: 4 x 3 at 2.0 gives 2 x 1.5.
  EXPECT_EQ(image->size(), pf::Size(2, 1.5));
  // Redrawn: opaque pixels in a bitmap that skips the alpha byte.
  EXPECT_EQ(image->bitmap()->alphaInfo(), pf::AlphaInfo::NoneSkipFirst);
  // The last pixel of the 4 x 3 image, so a redraw that covered too small an area would show here.
  EXPECT_EQ(image->bitmap()->pixelAt(3, 2), (pf::Pixel{255, 0, 0, 255}));

  std::string translucent = pngOf(2, 2, 0, 0, 255, 128);
  image = s->responseObjectForResponse(&png, translucent, nullptr).image();
  ASSERT_TRUE(image);
  // A translucent image needs its alpha, so the redraw keeps it, premultiplied, instead of
  // skipping the byte.
  EXPECT_EQ(image->bitmap()->alphaInfo(), pf::AlphaInfo::PremultipliedFirst);

  // Above 1024 x 1024 pixels the decoded image comes back as it is.
  image = s->responseObjectForResponse(&png, pngOf(2000, 2000, 0, 255, 0), nullptr).image();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->scale(), 2.0);
  EXPECT_EQ(image->bitmap()->alphaInfo(), pf::AlphaInfo::None);

  // Without inflation, and for data that is no image.
  s->setAutomaticallyInflatesResponseImage(false);
  s->setImageScale(3);
  image = s->responseObjectForResponse(&png, small, nullptr).image();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->scale(), 3.0);
  EXPECT_EQ(image->bitmap()->alphaInfo(), pf::AlphaInfo::None);
  error = nullptr;
  // The content type is acceptable, so validation passes. Undecodable image data then gives nil
  // with no error, unlike JSON.
  EXPECT_TRUE(s->responseObjectForResponse(&png, std::string("not an image"), &error).isNil());
  EXPECT_FALSE(error);

  // Compound [JSON, image]: JSON refuses the type, its error is dropped.
  auto compound = HTCompoundResponseSerializer::compoundSerializerWithResponseSerializers(
      {HTJSONResponseSerializer::serializer(), HTImageResponseSerializer::serializer()});
  error = nullptr;
  EXPECT_TRUE(compound->responseObjectForResponse(&png, small, &error).image());
  EXPECT_FALSE(error);
  // Nothing fits: the compound validates as the base and returns the data.
  auto text = response(503, "text/plain");
  // Neither member gives an object for text/plain, so the result follows the base serializer: the
  // raw bytes together with the status error.
  HTResponseObject fallback = compound->responseObjectForResponse(&text, std::string("busy"), &error);
  EXPECT_EQ(fallback.value().data(), (pf::Data{'b', 'u', 's', 'y'}));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), -1011);
}

// Copying and coding keep different things. A JSON copy keeps its reading options and null removal
// but goes back to the default content types, whereas coding preserves the types that were set.
TEST(SerializerCopies, CopiesKeepTheirOwnOptionsAndCodingRoundTrips) {
  auto s = HTJSONResponseSerializer::serializerWithReadingOptions(4);
  s->setRemovesKeysWithNullValues(true);
  s->setAcceptableContentTypes(HTHTTPResponseSerializer::ContentTypes{"text/plain", "application/json"});
  auto copy = std::dynamic_pointer_cast<HTJSONResponseSerializer>(s->copy());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->readingOptions(), 4u);
  EXPECT_TRUE(copy->removesKeysWithNullValues());
  EXPECT_EQ(copy->acceptableContentTypes(),
            (HTHTTPResponseSerializer::ContentTypes{"application/json", "text/json", "text/javascript"}));

  auto base = HTHTTPResponseSerializer::serializer();
  base->setAcceptableContentTypes(HTHTTPResponseSerializer::ContentTypes{"a/b"});
  base->setStringEncoding(5);
  auto baseCopy = base->copy();
  // The base class does carry its content types over to a copy, unlike the JSON one above, while
  // its encoding returns to the default.
  EXPECT_EQ(baseCopy->acceptableContentTypes(), base->acceptableContentTypes());
  EXPECT_EQ(baseCopy->stringEncoding(), 4u);

  auto image = HTImageResponseSerializer::serializer();
  image->setImageScale(3);
  auto compound = HTCompoundResponseSerializer::compoundSerializerWithResponseSerializers({s, image});
  // The decoder picks the class to build from the coded "class" entry and does so again for each
  // nested serializer. The casts below check that the order and the concrete types survive.
  auto back = std::dynamic_pointer_cast<HTCompoundResponseSerializer>(
      HTResponseSerializerFromCoder(compound->encodeWithCoder()));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->responseSerializers().size(), 2u);
  auto json = std::dynamic_pointer_cast<HTJSONResponseSerializer>(back->responseSerializers()[0]);
  ASSERT_TRUE(json);
  EXPECT_TRUE(json->removesKeysWithNullValues());
  EXPECT_EQ(json->acceptableContentTypes(), s->acceptableContentTypes());  // coding keeps the widened set
  EXPECT_EQ(std::dynamic_pointer_cast<HTImageResponseSerializer>(back->responseSerializers()[1])->imageScale(), 3.0);
  // An unknown class name gives null, not a base serializer.
  EXPECT_FALSE(HTResponseSerializerFromCoder(Value::dictionary({{"class", "Nope"}})));
}

TEST(ErrorChains, JoinAndUndecodableTest) {
  auto a = pf::Error::withMessage("d", 1, "a");
  auto b = pf::Error::withMessage(HTResponseSerializerErrorDomain, -1016, "b");
  auto c = pf::Error::withMessage("d", 3, "c");
  // When one side is null the other comes back unchanged.
  EXPECT_EQ(HTJoinUnderlyingError(nullptr, b), b);
  EXPECT_EQ(HTJoinUnderlyingError(a, nullptr), a);
  // Joining makes a new error with the code of a and b beneath it; a itself stays without an
  // underlying error, as checked below.
  auto ab = HTJoinUnderlyingError(a, b);
  EXPECT_EQ(ab->code(), 1);
  EXPECT_EQ(HTUnderlyingError(ab), b);
  EXPECT_EQ(HTJoinUnderlyingError(ab, c), ab);  // already has one: unchanged
  EXPECT_FALSE(a->userInfo().has(pf::kUnderlyingErrorKey));
  // The chain here is c, then a, then b, so the match is two levels down. The next line's chain of
  // c and a has no such error.
  EXPECT_TRUE(HTErrorChainHasUndecodableContentCode(HTJoinUnderlyingError(c, ab)));
  EXPECT_FALSE(HTErrorChainHasUndecodableContentCode(HTJoinUnderlyingError(c, a)));
  EXPECT_FALSE(HTErrorChainHasUndecodableContentCode(nullptr));
}

}  // namespace
}  // namespace http

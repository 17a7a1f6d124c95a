// Secure coding of the connection and HTTP request operations and of the
// operation manager, through the keyed archiver's bytes and back.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "http/HTHTTPRequestOperation.h"
#include "http/HTHTTPRequestOperationManager.h"
#include "http/HTJSONRequestSerializer.h"
#include "http/HTJSONResponseSerializer.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/OperationQueue.h"
#include "tests/http/OperationTestSupport.h"

namespace http {
namespace {

using State = HTConnectionOperationState;
using testing::waitOnMain;

// Through the archiver's bytes, as a stored archive would go.
pf::Value roundTrip(const pf::Value& archive) {
  // One error slot serves both directions. The inner archive call finishes before unarchive is
  // entered, so the bytes are complete by then. EXPECT does not stop the test, so after a failure
  // the caller still gets whatever unarchive returned.
  pf::ErrorPtr error;
  pf::Value back = pf::KeyedArchiver::unarchive(pf::KeyedArchiver::archive(archive, &error), &error);
  EXPECT_EQ(error, nullptr);
  return back;
}

class OperationArchivingTest : public testing::JsonServiceTest {};

// Follows one download split at byte 1000 of 3000. The original is archived while the server holds
// the rest back, the restored copy fetches the last 2000 bytes, and then the original resumes and
// collects the whole blob itself.
TEST_F(OperationArchivingTest, ArchivedMidFlightTheOperationPausesAndTheCopyContinues) {
  std::string blob;
  // The repeating alphabet makes an offset visible: byte 1000 is 'm' (1000 % 26 = 12), so a copy
  // that wrongly started again from byte 0 would begin with 'a' and fail the comparison below.
  for (int i = 0; i < 3000; ++i) blob += static_cast<char>('a' + i % 26);
  service->setDownload(blob, "\"blob-v1\"");
  // The hold has to be in place before the operation is queued. It makes the count stop at exactly
  // 1000, which gives the archive a fixed point to be taken at.
  service->holdDownloadAfter(1000);

  auto op = HTHTTPRequestOperation::initWithRequest(pf::net::URLRequest::withString(service->url("/files/blob")));
  op->setResponseSerializer(HTHTTPResponseSerializer::serializer());
  pf::OperationQueue queue;
  queue.addOperation(op);
  ASSERT_TRUE(waitOnMain([&] { return op->totalBytesRead() == 1000; }));

  // Encoding has a side effect on the live operation: it pauses it. The archive therefore records
  // Ready with 1000 bytes read, not an executing state that a copy could not take up.
  const pf::Value archive = roundTrip(op->encodeWithCoder());
  EXPECT_TRUE(op->isPaused()) << "archiving pauses first";
  EXPECT_EQ(archive.get("state").integerValue(), static_cast<std::int64_t>(State::Ready));
  EXPECT_EQ(archive.get("totalBytesRead").integerValue(), 1000);

  auto restored = HTHTTPRequestOperation::initWithCoder(archive);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->state(), State::Ready);
  EXPECT_EQ(restored->totalBytesRead(), 1000);
  // The paused request asks for the rest, and so does its restored copy.
  EXPECT_EQ(restored->request().url()->string(), service->url("/files/blob"));
  // The offset is the count of bytes already read: bytes 0 to 999 are there, so the range opens at
  // 1000. If-Range carries the entity tag, so that a server whose file has changed sends it whole
  // instead of a tail that no longer fits.
  EXPECT_EQ(restored->request().valueForHTTPHeaderField("Range"), "bytes=1000-");
  EXPECT_EQ(restored->request().valueForHTTPHeaderField("If-Range"), "\"blob-v1\"");

  // Lifted before the copy is queued, since the copy needs the part of the blob that was being
  // held.
  service->releaseDownloads();
  std::atomic<bool> done{false};
  // The flag is atomic and captured by reference, so the wait below must end before it goes out of
  // scope. The failure block sets it too, which ends the wait early and leaves the reported error
  // as the result.
  restored->setCompletionBlockWithSuccess([&](auto&, const HTResponseObject&) { done = true; },
                                          [&](auto&, const pf::ErrorPtr& e) {
                                            ADD_FAILURE() << e->description();
                                            done = true;
                                          });
  queue.addOperation(restored);
  ASSERT_TRUE(waitOnMain([&] { return done.load(); }));
  EXPECT_EQ(restored->response()->statusCode(), 206);
  // The copy holds only what it fetched itself, 2000 bytes from offset 1000. The first 1000 stay
  // with the original, so a caller who wants the whole file from a restored operation has to join
  // the two.
  EXPECT_EQ(restored->responseData(), blob.substr(1000));
  // The archived original goes on where it paused.
  op->resume();
  EXPECT_TRUE(queue.waitUntilAllOperationsAreFinished(30));
  EXPECT_EQ(op->responseData(), blob);
}

TEST_F(OperationArchivingTest, FinishedOperationKeepsItsReplyAndSerialiser) {
  auto op = HTHTTPRequestOperation::initWithRequest(pf::net::URLRequest::withString(service->url("/api/echo")));
  op->setResponseSerializer(HTJSONResponseSerializer::serializer());
  std::atomic<bool> done{false};
  // Either outcome ends the wait. The checks that follow compare the copy with the original,
  // whatever reply that received.
  op->setCompletionBlockWithSuccess([&](auto&, const HTResponseObject&) { done = true; },
                                    [&](auto&, const pf::ErrorPtr&) { done = true; });
  pf::OperationQueue queue;
  queue.addOperation(op);
  ASSERT_TRUE(waitOnMain([&] { return done.load(); }));
  ASSERT_TRUE(op->responseData());

  const pf::Value archive = roundTrip(op->encodeWithCoder());
  EXPECT_EQ(archive.get("state").integerValue(), static_cast<std::int64_t>(State::Finished));
  auto restored = HTHTTPRequestOperation::initWithCoder(archive);
  ASSERT_TRUE(restored);
  // A new operation is ready; finished is reached only through a cancel.
  EXPECT_EQ(restored->state(), State::Ready);
  // The restored operation is never queued, so its data, response and byte count can only have
  // come out of the archive.
  EXPECT_EQ(restored->responseData(), op->responseData());
  ASSERT_TRUE(restored->response());
  EXPECT_EQ(restored->response()->statusCode(), op->response()->statusCode());
  EXPECT_EQ(restored->response()->allHeaderFields().get("Content-Type"),
            op->response()->allHeaderFields().get("Content-Type"));
  EXPECT_EQ(restored->totalBytesRead(), op->totalBytesRead());
  // A non-null serialiser would prove little, because an operation restored without a usable one
  // still has a default. The cast checks that the concrete JSON class came back.
  EXPECT_NE(std::dynamic_pointer_cast<HTJSONResponseSerializer>(restored->responseSerializer()), nullptr);
}

TEST(OperationArchiving, ErrorsAndHostileArchives) {
  auto op = HTURLConnectionOperation::initWithRequest(pf::net::URLRequest::withString("http://127.0.0.1:9/x"));
  // The qualified name calls the base class's cancel directly, without virtual dispatch. The
  // operation is never queued, so nothing is sent to the address above.
  op->pf::Operation::cancel();
  pf::Value archive = op->encodeWithCoder();
  // The error is written into the archive by hand as a domain and a code, which fixes the form the
  // decoder has to read and needs no real timeout.
  archive.set("error", pf::Value::dictionary({{"domain", "NSURLErrorDomain"}, {"code", -1001}}));
  auto restored = HTURLConnectionOperation::initWithCoder(roundTrip(archive));
  ASSERT_TRUE(restored);
  ASSERT_TRUE(restored->error());
  EXPECT_EQ(restored->error()->domain(), "NSURLErrorDomain");
  EXPECT_EQ(restored->error()->code(), -1001);

  // Two archives are refused outright with null: a value that is not a dictionary, and a
  // dictionary without a request. The next case does have a request dictionary, so it is accepted
  // although the fields inside are unusable.
  EXPECT_EQ(HTURLConnectionOperation::initWithCoder(pf::Value("not an archive")), nullptr);
  EXPECT_EQ(HTHTTPRequestOperation::initWithCoder(pf::Value::dictionary()), nullptr);
  // Fields of the wrong kind are left as a new operation has them.
  pf::Value odd = pf::Value::dictionary({{"request", pf::Value::dictionary({{"URL", 7}, {"method", pf::Value()}})},
                                         {"state", 99},
                                         {"response", "text"},
                                         {"error", 5},
                                         {"responseData", "not data"},
                                         {"responseSerializer", pf::Value::array()}});
  auto strange = HTHTTPRequestOperation::initWithCoder(odd);
  ASSERT_TRUE(strange);
  EXPECT_EQ(strange->state(), State::Ready);
  // The number 7 is not taken as a URL, so the request has none, and the null method falls back to
  // GET. Callers must therefore expect a restored operation whose request has no URL.
  EXPECT_FALSE(strange->request().url());
  EXPECT_EQ(strange->request().httpMethod(), "GET");
  EXPECT_FALSE(strange->response());
  EXPECT_EQ(strange->error(), nullptr);
  EXPECT_FALSE(strange->responseData());
  EXPECT_TRUE(strange->responseSerializer());
}

TEST(OperationManagerArchiving, BaseURLAndSerialisersComeBack) {
  auto manager = HTHTTPRequestOperationManager::initWithBaseURL(pf::URL::parse("https://api.example.com/v1"));
  manager->setRequestSerializer(HTJSONRequestSerializer::serializer());
  // The header is set on the serialiser the manager holds, so it has to travel inside the
  // serialiser's own part of the archive.
  manager->requestSerializer()->setValue("tenant-a", "X-Tenant");
  manager->setResponseSerializer(HTJSONResponseSerializer::serializer());
  const pf::Value archive = roundTrip(manager->encodeWithCoder());
  // The slash was added when the manager was created, so the archive already has the adjusted
  // form. Restoring it must not add a second one.
  EXPECT_EQ(archive.get("baseURL").stringValue(), "https://api.example.com/v1/");

  auto restored = HTHTTPRequestOperationManager::initWithCoder(archive);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->baseURL()->string(), "https://api.example.com/v1/");
  EXPECT_EQ(restored->requestSerializer()->valueForHTTPHeaderField("X-Tenant"), "tenant-a");
  EXPECT_NE(std::dynamic_pointer_cast<HTJSONResponseSerializer>(restored->responseSerializer()), nullptr);

  // Without a slash the rule applies again; an archive without serialisers
  // keeps the defaults.
  auto bare = HTHTTPRequestOperationManager::initWithCoder(
      pf::Value::dictionary({{"baseURL", "https://api.example.com/v2"}}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->baseURL()->string(), "https://api.example.com/v2/");
  EXPECT_TRUE(bare->requestSerializer());
  EXPECT_TRUE(bare->responseSerializer());
  EXPECT_EQ(HTHTTPRequestOperationManager::initWithCoder(pf::Value(3)), nullptr);
}

}  // namespace
}  // namespace http

// The request journal: whole lines from writers that share one file, bodies
// that are no UTF-8, and a server's requests recorded before they are
// answered.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <thread>

#include "sim/HttpServer.h"
#include "sim/journal/RequestJournal.h"
#include "tests/support/TestSupport.h"

namespace sim {
namespace {

// Parsing runs with exceptions off, so a torn line comes back as a discarded value the caller can
// assert on. A blank line counts as an entry too, also discarded.
std::vector<nlohmann::json> readLines(const std::string& path) {
  std::vector<nlohmann::json> out;
  std::istringstream in(pf::testing::readFile(path));
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line, nullptr, false));
  return out;
}

TEST(RequestJournal, WritersSharingTheFileNeverInterleaveWithinALine) {
  pf::testing::TempDir dir;
  const std::string path = dir.file("journal.jsonl");
  // Two opens of one file, as two processes have: each line must land whole.
  auto a = RequestJournal::open(path), b = RequestJournal::open(path);
  ASSERT_TRUE(a && b);
  // Makes each line longer than 8 KiB, so a record written in several parts would give the other
  // writer room to land inside it.
  const std::string big(8192, 'x');
  auto write = [&big](RequestJournal& j, const std::string& peer) {
    for (int i = 0; i < 200; ++i) j.record({peer, "POST", "/p", "n=" + std::to_string(i), big});
  };
  std::thread t1(write, std::ref(*a), "a"), t2(write, std::ref(*b), "b");
  t1.join();
  t2.join();
  auto lines = readLines(path);
  ASSERT_EQ(lines.size(), 400u);
  std::map<std::string, int> next;
  for (const auto& j : lines) {
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["body"], big);
    // Each writer's lines keep their order.
    const std::string peer = j["peer"];
    // A peer's counter starts at 0 on first use, so each peer must show n=0 to n=199 in order,
    // however the two peers' lines alternate.
    EXPECT_EQ(j["query"], "n=" + std::to_string(next[peer]++));
  }
}

TEST(RequestJournal, ABodyThatIsNoUtf8StillMakesAJsonLine) {
  // Neither 0xFF nor 0xFE can occur in UTF-8, so each becomes its own U+FFFD (EF BF BD): the
  // 4-byte body reads back as 8 bytes.
  const std::string line = RequestJournal::line({"p", "POST", "/x", "", std::string("ok\xff\xfe", 4)});
  auto j = nlohmann::json::parse(line, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << line;
  EXPECT_EQ(j["body"], "ok\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(RequestJournal, AServersRequestIsInTheJournalBeforeItsReplyArrives) {
  pf::testing::TempDir dir;
  const std::string path = dir.file("journal.jsonl");
  auto server = HttpServer::start();
  Reply done;
  done.body = "done";
  server->route("POST", "/order", done);
  RequestJournal::attach(*server, "app-server", RequestJournal::open(path));
  httplib::Client client("127.0.0.1", server->port());
  client.set_read_timeout(30, 0);
  auto res = client.Post((server->target("/order") + "?x=1").c_str(), "data=%7B%7D", "application/x-www-form-urlencoded");
  ASSERT_TRUE(res) << "no reply: " << httplib::to_string(res.error());
  // Read while the server still runs, so the line must have reached the file by the time of the
  // reply, not when the journal closes.
  auto lines = readLines(path);
  ASSERT_EQ(lines.size(), 1u);
  // Compares the whole object, so an extra field fails too. The query comes without its "?", and
  // the body stays percent-encoded.
  EXPECT_EQ(lines[0], (nlohmann::json{{"peer", "app-server"}, {"method", "POST"}, {"path", "/order"},
                                      {"query", "x=1"}, {"body", "data=%7B%7D"}}));
}

}  // namespace
}  // namespace sim

// Build tool: runs an SQL script into a new SQLite database file.
//
//   sqlite_script <script.sql> <out.db>
//
// The database is built beside the output under a temporary name and renamed
// into place only when the whole script ran, so a failed build never leaves a
// half-filled database behind.
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <script.sql> <out.db>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "sqlite_script: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream script;
  script << in.rdbuf();

  const std::string out = argv[2];
  const std::string temp = out + ".tmp";
  std::remove(temp.c_str());

  sqlite3* db = nullptr;
  if (sqlite3_open(temp.c_str(), &db) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite_script: cannot create %s: %s\n", temp.c_str(), sqlite3_errmsg(db));
    sqlite3_close(db);
    return 1;
  }
  char* message = nullptr;
  int rc = sqlite3_exec(db, script.str().c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::fprintf(stderr, "sqlite_script: %s: %s\n", argv[1], message ? message : "error");
    sqlite3_free(message);
    sqlite3_close(db);
    std::remove(temp.c_str());
    return 1;
  }
  if (sqlite3_close(db) != SQLITE_OK || std::rename(temp.c_str(), out.c_str()) != 0) {
    std::fprintf(stderr, "sqlite_script: cannot write %s\n", out.c_str());
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}

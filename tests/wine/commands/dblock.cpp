// dblock: another program with velmora.db open for writing.
//   dblock PATH MS   takes the database's write lock (BEGIN IMMEDIATE), prints LOCKED,
//                    holds it MS ms, then lets go and prints RELEASED
#include <windows.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

#include "probekit/probekit.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: dblock PATH MS\n");
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK ||
      sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    printf("FAILED %s\n", db ? sqlite3_errmsg(db) : "open");
    return 1;
  }
  probekit::Say("LOCKED");
  Sleep(static_cast<DWORD>(atoi(argv[2])));
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  probekit::Say("RELEASED");
  return 0;
}

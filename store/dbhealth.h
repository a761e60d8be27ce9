// Whether the configuration database can be used at all, and a fresh one when it
// cannot. A database another program holds locked past the busy timeout, or a file
// that is not a database (or a damaged one), would fail every read of the start-up,
// each with a message box of its own. Portable.
#pragma once
#include <string>
#include <vector>

#include "store/cppsqlite3.h"

// The six tables of a configuration.
constexpr const char* kConfigurationTables[] = {"SMX_SETTINGS", "SMX_COM_PORTS",
                                                "SMX_COM_PORT_FILTERS", "SMX_COMMANDS",
                                                "SMX_SYNCCOMMANDS", "SMX_INI_LIKE"};

struct DbHealth {
  // kDamaged: not a database, or one whose structure fails its check (it is kept aside
  // and replaced). kUnreadable: any other failure (an I/O error, no memory, a hot journal
  // that cannot be rolled back): the file may be sound and is left alone.
  enum Kind { kOk, kLocked, kDamaged, kUnreadable } kind = kOk;
  std::string reason;  // SQLite's words: "database is locked", "file is not a database"
};

// Reads the whole schema, checks the file's structure (quick_check) and counts the rows
// of each configuration table, waiting for a lock as long as the connection's busy
// timeout. A table that is a view without end makes the file damaged; a missing one
// does not (the loaders take their defaults).
DbHealth CheckDatabase(CppSQLite3DB& db);

// The schema of a fresh velmora.db (store/schema.sql).
const char* DatabaseSchema();

// Makes the configuration tables that db lacks (a file of an older make, or one a tool
// cut down), empty, as the schema has them; the tables there are left as they are. Each
// read of a missing table would otherwise fail with a box of its own and each save
// would fail. The names of the tables made; error set when they could not be made.
std::vector<std::string> AddMissingTables(CppSQLite3DB& db, std::string& error);

// Keeps the file at path aside under a new name (path + ".damaged-<stamp>", or with a
// number when that exists) and makes a fresh database from the schema at path. The
// name kept aside, or "" with error set when either step failed.
std::string ReplaceDamagedDatabase(const std::string& path, const std::string& stamp,
                                   std::string& error);

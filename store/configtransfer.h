// Export and import of the whole configuration database, without the dialogs.
// Portable.
#pragma once
#include <string>

#include "core/result.h"

// The chosen name with ".db" appended; a resulting ".db.db" becomes ".db".
std::string ExportFileName(const std::string& chosen);

// Copies the live database (through db_main, with SQLite's online backup, so a write
// in progress never gives a torn copy) to dest. A failure is reported, and told.
Result ExportConfiguration(const std::string& dest);

// Checks that source is a configuration database (all six tables) and stages a copy
// as "<database path>.import"; the running program keeps its own file untouched.
// Failed when refused or failed (reported; nothing changed).
Result ImportConfiguration(const std::string& source);

// At start, before the database is opened: puts a staged import in place, keeping the
// old file as "<database path>.bak". 1 applied, 0 nothing staged, -1 failed (reported).
int ApplyPendingImport(const std::string& database_path);

// Program-wide flags and paths shared by every subsystem. Portable.
#pragma once
#include <atomic>
#include <string>

#include "smx_version.h"

// Polled by every worker loop; written by the main thread and the crash handler.
extern std::atomic<int> exit_flag;    // 1: every worker ends at its next check
extern std::atomic<int> closing;      // 1: shutdown has begun, user-facing work is skipped
extern std::atomic<int> fatal_crash;  // 1: the message loop ends the process
extern std::atomic<int> capture_off;  // 1: keyboard-interface devices are not captured
extern std::atomic<int> finder_done;  // 1: the port list has been built

// ST_READ_MODE_GLOBAL, loaded once at start: 0 keystrokes, 1 log file, 2 DDE, 5 ODBC.
extern std::atomic<int> read_mode_global;

// Log-file templates (APPGLOBALS/LOGDIRNAME and LOGFILENAME), loaded at start.
extern char log_dir_template[1024];
extern char log_file_template[1024];

constexpr const char* kProductName = "Serimux";
constexpr const char* kProductVersion = SMX_VERSION_TEXT;
constexpr const char* kWindowClass = "SMX_STD6";  // also the data-folder name
constexpr const char* kDatabaseFileName = "velmora.db";

// Folder paths always end in a backslash (or '/', natively).
struct ProgramPaths {
  std::string database;       // the configuration database in use
  std::string install;        // installation folder
  std::string system;         // Windows system folder
  std::string all_users_data; // all-users application data folder
  std::string program;        // folder of the program file
};
extern ProgramPaths g_paths;

// Joins folder and name with the platform's separator unless folder already ends in one.
std::string JoinPath(const std::string& folder, const std::string& name);
// "<all-users data>SMX_STD6\<name>"
std::string DataFolderFile(const char* name);

/*
 * Defines the shared flags, log templates and paths, and builds file paths from them.
 */
#include "core/globals.h"

std::atomic<int> exit_flag{0};
std::atomic<int> closing{0};
std::atomic<int> fatal_crash{0};
// Starts at 1, so keyboard-interface capture stays off until something clears it.
std::atomic<int> capture_off{1};
std::atomic<int> finder_done{0};
std::atomic<int> read_mode_global{0};

ProgramPaths g_paths;
char log_dir_template[1024] = "C:\\SMX_LOG";
char log_file_template[1024] = "SMX_LOG$COMPORT.TXT";

namespace {
#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif
}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  char last = folder.back();
  // JoinPath("C:\\Data\\", "x.db") gives "C:\\Data\\x.db" and JoinPath("", "x") gives "x"; no
  // separator is doubled.
  if (last == '\\' || last == '/') return folder + name;
  return folder + kSep + name;
}

std::string DataFolderFile(const char* name) {
  // With all_users_data "C:\\ProgramData\\", DataFolderFile("a.txt") gives
  // "C:\\ProgramData\\SMX_STD6\\a.txt".
  return JoinPath(JoinPath(g_paths.all_users_data, kWindowClass), name);
}

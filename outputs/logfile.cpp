#include "outputs/logfile.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "core/globals.h"
#include "core/notify.h"
#include "core/portrecord.h"
#include "core/text.h"
#include "errors/errorlist.h"
#include "pipeline/placeholders.h"
#include "store/settings.h"

#ifdef _WIN32
#include <direct.h>
#endif

namespace {

std::mutex g_failed_mutex;
std::set<std::string> g_failed_paths;  // told once; forgotten after a good write

void NoteWriteResult(const char* path, bool ok) {
  std::lock_guard<std::mutex> lock(g_failed_mutex);
  if (ok) {
    g_failed_paths.erase(path);
    return;
  }
  if (!g_failed_paths.insert(path).second) return;
  ReportRuntimeError(
      ("Err, unable to write log file [" + std::string(path) + "] - record lost.").c_str());
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The C runtime's stat on Windows refuses "C:\folder\" but takes "C:\folder" and
// needs the separator of a drive root ("C:\"); trailing separators go, roots stay.
std::string StatForm(std::string path) {
  while (path.size() > 1 && IsSeparator(path.back()) &&
         !(path.size() == 3 && path[1] == ':'))
    path.pop_back();
  return path;
}

bool IsFolder(const std::string& path) {
  const std::string p = StatForm(path);
#ifdef _WIN32
  struct _stat st;
  return _stat(p.c_str(), &st) == 0 && (st.st_mode & _S_IFDIR) != 0;
#else
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

void MakeFolder(const std::string& path) {
  const std::string p = StatForm(path);
#ifdef _WIN32
  _mkdir(p.c_str());
#else
  mkdir(p.c_str(), 0777);
#endif
}

std::string Trimmed(const char* text) { return TrimText(text ? text : "", " \t"); }

}  // namespace

void AppendToLogFile(const char* path, const char* bytes, int length) {
  if (!path || !*path) return;
  try {
    // The C runtime opens files shared for reading and writing, so a viewer or a
    // spreadsheet may hold the file open meanwhile.
    FILE* file = fopen(path, "ab");
    if (!file) {
      NoteWriteResult(path, false);
      return;
    }
    const size_t wanted = (bytes && length > 0) ? static_cast<size_t>(length) : 0;
    const size_t written = wanted ? fwrite(bytes, 1, wanted, file) : 0;
    const bool closed = fclose(file) == 0;
    NoteWriteResult(path, written == wanted && closed);
  } catch (...) {
    ReportCaught("AppendToLogFile");
  }
}

int CreateFolderChain(const char* path) {
  if (!path || !*path) return 0;
  try {
    const std::string p = path;
    for (size_t i = 0; i < p.size(); ++i) {
      if (!IsSeparator(p[i])) continue;
      const std::string part = p.substr(0, i + 1);
      if (!IsFolder(part)) MakeFolder(part);
    }
    if (!IsFolder(p)) MakeFolder(p);
    return IsFolder(p) ? 1 : 0;
  } catch (...) {
    ReportCaught("CreateFolderChain");
    return 0;
  }
}

std::string PrepareLogFilePath(const char* folder_template, const char* file_template, int slot) {
  const std::string folder_text = folder_template ? folder_template : "";
  const std::string file_text = file_template ? file_template : "";
  // One clock reading for both: a record at midnight must not get the new day's
  // file in the old day's folder.
  const ClockReading now = ReadClock();
  const std::string folder = ExpandFileTemplate(
      folder_text.size() < 3 ? kDefaultLogFolder : folder_text, 1, slot, now);
  CreateFolderChain(folder.c_str());
  std::string path = folder + ExpandFileTemplate(
      file_text.size() < 2 ? kDefaultLogFileName : file_text, 0, slot, now);
  if (path.size() > static_cast<size_t>(kMaxExpandedText)) path.resize(kMaxExpandedText);
  return path;
}

int SaveLogSettings(const char* folder, const char* file_name) {
  const std::string dir = Trimmed(folder);
  const std::string file = Trimmed(file_name);
  if (dir.size() < 3 || file.empty()) {
    ShowBox("Error", kMissingLogNames, kBoxSystemModal | kBoxIconError | kBoxOk);
    return 0;
  }
  CopyText(log_dir_template, dir);
  CopyText(log_file_template, file);
  SetProgram_SQLINI_like("APPGLOBALS", "LOGDIRNAME", dir.c_str());
  SetProgram_SQLINI_like("APPGLOBALS", "LOGFILENAME", file.c_str());
  return 1;
}

#include "outputs/logfile.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "core/globals.h"
#include "core/messages.h"
#include "core/notify.h"
#include "core/portrecord.h"
#include "core/text.h"
#include "errors/errorlist.h"
#include "pipeline/placeholders.h"
#include "store/settings.h"

#ifdef _WIN32
#include <direct.h>
#include <windows.h>

#include "core/handle_win32.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

std::mutex g_failed_mutex;
std::set<std::string> g_failed_paths;    // told once; forgotten after a good write
std::deque<std::string> g_failed_order;  // the same paths, oldest first
// g_failed_paths.size(), read without the lock: a good write of a healthy log takes no lock.
std::atomic<size_t> g_failed_count{0};

// True when path is news: it is then kept, the oldest kept path making room for it.
// The newest is never the one forgotten, so no path is told twice in a row.
bool FirstFailure(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_failed_mutex);
  if (g_failed_paths.count(path)) return false;
  if (g_failed_order.size() >= kMaxRememberedLogFailures) {
    g_failed_paths.erase(g_failed_order.front());
    g_failed_order.pop_front();
  }
  g_failed_paths.insert(path);
  g_failed_order.push_back(path);
  g_failed_count = g_failed_paths.size();
  return true;
}

void NoteWriteResult(const char* path, bool ok) {
  if (ok) {
    if (g_failed_count.load() == 0) return;
    {
      std::lock_guard<std::mutex> lock(g_failed_mutex);
      if (!g_failed_paths.erase(path)) return;
      g_failed_order.erase(std::find(g_failed_order.begin(), g_failed_order.end(), path));
      g_failed_count = g_failed_paths.size();
    }
    // The user was told records were lost: the end of the outage is news too.
    StatusLog(("Log file [" + std::string(path) + "] is written again.").c_str());
    return;
  }
  if (!FirstFailure(path)) return;
  ReportRuntimeError(
      ("Err, unable to write log file [" + std::string(path) + "] - record lost.").c_str());
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows takes the part of a name before its first dot, without trailing blanks, as
// the device name: "nul.txt" and "NUL .log" are the null device, "nullable.txt" is not.
bool IsDeviceName(const std::string& component) {
  std::string name = component.substr(0, component.find('.'));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char& c : name) c = AsciiUpper(c);
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kNames)
    if (name == device) return true;
  if (name.size() < 4 || (name.compare(0, 3, "COM") != 0 && name.compare(0, 3, "LPT") != 0))
    return false;
  const std::string number = name.substr(3);
  if (number.size() == 1 && number[0] >= '1' && number[0] <= '9') return true;
  // Superscript one to three count as digits too, in the ANSI code page and in UTF-8.
  static const char* const kSuperscripts[] = {"\xB9", "\xB2", "\xB3",
                                              "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  for (const char* digit : kSuperscripts)
    if (number == digit) return true;
  return false;
}

// "\\.\", "\\?\" and "\??\" hand the rest of the path to the object manager: pipes,
// volumes and disks rather than files.
bool IsDeviceNamespace(const std::string& p) {
  if (p.size() >= 3 && IsSeparator(p[0]) && IsSeparator(p[1]) && (p[2] == '.' || p[2] == '?') &&
      (p.size() == 3 || IsSeparator(p[3])))
    return true;
  return p.size() >= 4 && IsSeparator(p[0]) && p[1] == '?' && p[2] == '?' && IsSeparator(p[3]);
}

void NoteRefusedPath(const char* path) {
  if (!FirstFailure(path)) return;
  std::string line = kRefusedLogPathFormat;
  line.replace(line.find("%s"), 2, path);
  StatusLog(line.c_str());
}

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

namespace {

// The log file is written without a buffer of ours: what a write returned is the
// system's, and a program killed afterwards loses none of it. Opened for appending
// only, shared for reading, writing and deleting: a viewer may hold the file, and
// another program may move or delete it between records.
#ifdef _WIN32
using FileHandle = HANDLE;
const FileHandle kNoFile = INVALID_HANDLE_VALUE;
FileHandle OpenForAppend(const char* path) {
  return CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}
// The last `tail` bytes of the file are cut off. The append handle may not set the
// end of the file, so a second handle does.
void CutTail(const char* path, size_t tail) {
  UniqueHandle file(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  LARGE_INTEGER size;
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart >= static_cast<LONGLONG>(tail)) {
    LARGE_INTEGER end;
    end.QuadPart = size.QuadPart - static_cast<LONGLONG>(tail);
    if (SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN)) SetEndOfFile(file.get());
  }
}
bool WriteAll(FileHandle file, const char* path, const char* bytes, size_t length) {
  DWORD written = 0;
  if (WriteFile(file, bytes, static_cast<DWORD>(length), &written, nullptr) && written == length)
    return true;
  if (written > 0) CutTail(path, written);
  return false;
}
bool CloseFile(FileHandle file) { return CloseHandle(file) != FALSE; }
#else
using FileHandle = int;
const FileHandle kNoFile = -1;
FileHandle OpenForAppend(const char* path) { return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666); }
bool WriteAll(FileHandle file, const char*, const char* bytes, size_t length) {
  size_t written = 0;
  while (written < length) {
    const ssize_t n = write(file, bytes + written, length - written);
    if (n <= 0) {
      struct stat st;
      if (written > 0 && fstat(file, &st) == 0 && st.st_size >= static_cast<off_t>(written))
        (void)ftruncate(file, st.st_size - static_cast<off_t>(written));
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}
bool CloseFile(FileHandle file) { return close(file) == 0; }
#endif

// The file a thread keeps open while it delivers the records of one read. Plain data:
// a thread_local with a destructor runs it inside the system's thread detach.
struct HeldFile {
  bool burst;
  bool open;  // file, path and opened are set
  FileHandle file;
  std::chrono::steady_clock::time_point opened;
  char path[kMaxExpandedText + 1];
};
thread_local HeldFile t_held = {};

void CloseHeld() {
  if (t_held.open) CloseFile(t_held.file);
  t_held.open = false;
  t_held.path[0] = '\0';
}

}  // namespace

void BeginLogFileBurst() { t_held.burst = true; }

void EndLogFileBurst() {
  t_held.burst = false;
  if (t_held.open &&
      std::chrono::steady_clock::now() - t_held.opened < std::chrono::milliseconds(kLogFileHoldMs))
    return;
  CloseHeld();
}

void ReleaseLogFile() {
  CloseHeld();
  t_held.burst = false;
}

void AppendToLogFile(const char* path, const char* bytes, int length, const char* folder) {
  if (!path || !*path) return;
  try {
    // Opened, such a path would hand the record to a device or hide it in a stream of
    // another file.
    if (LogPathNamesDeviceOrStream(path)) {
      NoteRefusedPath(path);
      return;
    }
    FileHandle file = kNoFile;
    if (t_held.open && strcmp(t_held.path, path) == 0) {
      file = t_held.file;
    } else {
      // Another file now (a template that names a new one), or none held.
      CloseHeld();
      file = OpenForAppend(path);
      // Its folder is made when the file cannot be opened without it (first record,
      // or the folder was removed meanwhile).
      if (file == kNoFile && folder && *folder && CreateFolderChain(folder)) file = OpenForAppend(path);
      if (file == kNoFile) {
        NoteWriteResult(path, false);
        return;
      }
    }
    const size_t wanted = (bytes && length > 0) ? static_cast<size_t>(length) : 0;
    // A record the disk took only part of is cut off again, so that the record after
    // the outage does not run on from a torn one. Only another program appending to
    // the same file in that instant could lose bytes by it, and a full disk stops it too.
    const bool written = wanted == 0 || WriteAll(file, path, bytes, wanted);
    if (t_held.burst && written && strlen(path) < sizeof t_held.path) {
      if (!t_held.open) {
        t_held.open = true;
        t_held.file = file;
        t_held.opened = std::chrono::steady_clock::now();
        snprintf(t_held.path, sizeof t_held.path, "%s", path);
      }
      NoteWriteResult(path, true);
      return;
    }
    if (t_held.open && file == t_held.file) {
      t_held.open = false;
      t_held.path[0] = '\0';
    }
    const bool closed = CloseFile(file);
    NoteWriteResult(path, written && closed);
  } catch (...) {
    ReportCaught("AppendToLogFile");
  }
}

bool LogPathNamesDeviceOrStream(const char* path) {
  if (!path) return false;
  const std::string p = path;
  if (IsDeviceNamespace(p)) return true;
  for (size_t i = 0; i < p.size(); ++i) {
    const bool drive = i == 1 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
    if (p[i] == ':' && !drive) return true;
  }
  size_t start = 0;
  while (start < p.size()) {
    size_t end = start;
    while (end < p.size() && !IsSeparator(p[end])) ++end;
    if (end > start && IsDeviceName(p.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

size_t RememberedLogFailureCount() {
  std::lock_guard<std::mutex> lock(g_failed_mutex);
  return g_failed_order.size();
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

std::string FormLogFilePath(const char* folder_template, const char* file_template, int slot,
                            std::string* folder_out) {
  const std::string folder_text = folder_template ? folder_template : "";
  const std::string file_text = file_template ? file_template : "";
  // One clock reading for both: a record at midnight must not get the new day's
  // file in the old day's folder.
  const ClockReading now = ReadClock();
  const std::string folder = ExpandFileTemplate(
      folder_text.size() < 3 ? kDefaultLogFolder : folder_text, 1, slot, now);
  std::string path = folder + ExpandFileTemplate(
      file_text.size() < 2 ? kDefaultLogFileName : file_text, 0, slot, now);
  if (path.size() > static_cast<size_t>(kMaxExpandedText)) path.resize(kMaxExpandedText);
  if (folder_out) *folder_out = folder;
  return path;
}

std::string PrepareLogFilePath(const char* folder_template, const char* file_template, int slot) {
  std::string folder;
  std::string path = FormLogFilePath(folder_template, file_template, slot, &folder);
  // No folder is made on the way to a path that will be refused ("C:\logs\nul\").
  if (!LogPathNamesDeviceOrStream(path.c_str())) CreateFolderChain(folder.c_str());
  return path;
}

namespace {
std::mutex g_templates_lock;
}  // namespace

void ReadLogTemplates(std::string& folder, std::string& file_name) {
  std::lock_guard<std::mutex> lock(g_templates_lock);
  folder = log_dir_template;
  file_name = log_file_template;
}

int SaveLogSettings(const char* folder, const char* file_name) {
  const std::string dir = Trimmed(folder);
  const std::string file = Trimmed(file_name);
  if (dir.size() < 3 || file.empty()) {
    ShowBox(kErrorCaption, kMissingLogNames, kBoxSystemModal | kBoxIconError | kBoxOk);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(g_templates_lock);
    CopyText(log_dir_template, dir);
    CopyText(log_file_template, file);
  }
  SetProgram_SQLINI_like("APPGLOBALS", "LOGDIRNAME", dir.c_str());
  SetProgram_SQLINI_like("APPGLOBALS", "LOGFILENAME", file.c_str());
  return 1;
}

namespace {

class ToLogFile final : public Channel {
 public:
  void Deliver(const DeliveredRecord& record) override {
    if (record.read_mode != 1) return;
    std::string folder, file_name;
    ReadLogTemplates(folder, file_name);
    if (file_name.size() < 2) file_name = kDefaultLogFileName;
    if (folder.size() < 3) folder = kDefaultLogFolder;
    std::string expanded_folder;
    const std::string path = FormLogFilePath(folder.c_str(), file_name.c_str(), record.slot, &expanded_folder);
    // The zero tokens become real zero bytes in a copy: the record itself goes on to
    // the channels after this one as it is.
    char bytes[2048];
    const int length = std::min(record.length, static_cast<int>(sizeof bytes) - 1);
    memcpy(bytes, record.text, length);
    AppendToLogFile(path.c_str(), bytes, ExpandZeroTokens(bytes, length), expanded_folder.c_str());
  }
  void BurstBegin() override { BeginLogFileBurst(); }
  void BurstEnd() override { EndLogFileBurst(); }
  void Idle() override { ReleaseLogFile(); }
};
ToLogFile g_channel;

}  // namespace

Channel& LogFileChannel() { return g_channel; }

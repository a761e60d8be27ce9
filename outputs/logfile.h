// The log-file output: each delivered record appended to a file whose folder and
// name come from the program-wide templates. Portable.
#pragma once
#include <cstddef>
#include <string>

#include "pipeline/channel.h"

constexpr const char* kDefaultLogFolder = "C:\\SMX_LOG";
constexpr const char* kDefaultLogFileName = "SMX_COM$COMPORTLOG.TXT";
// The tokens the log settings dialog offers, in its order.
constexpr const char* kLogTemplateTokens[] = {
    "$YEAR", "$YEARDAY", "$MONTH",   "$DAY",    "$DAYNAME", "$HOUR",
    "$AM_PM", "$MINUTE", "$SECOND", "$WEEKDAY", "$WEEK",   "$COMPORT"};
constexpr const char* kMissingLogNames =
    "Missing FileName and Directory Name! Select log directory and enter file name and try "
    "again!";

// Appends length bytes (zero bytes included) to the file, created when missing, in
// binary append mode shared with other programs (reading, writing, deleting); nothing
// is held in a buffer of ours. When the file cannot be opened and folder is given, the
// folder chain is made and the open tried again. A failure loses the record for this
// channel; it is told once in the status log per path, and again only after a write
// to that path has succeeded in between or after the path has been forgotten (see
// kMaxRememberedLogFailures). A path that LogPathNamesDeviceOrStream refuses is never
// opened: kRefusedLogPathFormat is told once per path in the same way.
void AppendToLogFile(const char* path, const char* bytes, int length, const char* folder = nullptr);

// A reader delivering the records of one read: between these two, the calling thread
// keeps the file it last appended to open for its next record to the same path. The
// path is still formed per record: a template that names a new file gets the new file
// at once. At the end of a read the file stays open for the port's next read while it
// has been open less than kLogFileHoldMs, so that a busy port does not open and close
// its file for every record; ReleaseLogFile closes it when the reader is about to wait
// for input or ends. A file another program moved or deleted is therefore made again
// at its path within kLogFileHoldMs; nothing is buffered here, so a killed program
// loses nothing it wrote.
constexpr int kLogFileHoldMs = 500;
void BeginLogFileBurst();
void EndLogFileBurst();
void ReleaseLogFile();

// The status line of a refused path (%s: the path).
constexpr const char* kRefusedLogPathFormat =
    "Err, log file path refused: [%s] names a device or a stream - record not written.";

// True when Windows would not take path as a plain file: a folder or file component
// that is a device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 in any letter case,
// with or without an extension or trailing blanks, e.g. "nul.txt"), a ':' anywhere but
// after a leading drive letter (an alternate data stream), or the device namespaces
// "\\.\", "\\?\" and "\??\". Folders, subfolders and shares ("\\server\share\logs")
// pass.
bool LogPathNamesDeviceOrStream(const char* path);

// The failed and refused paths kept so that each is told once; beyond this many the
// oldest is forgotten (a $SECOND template in an unwritable folder makes a new path
// every second).
constexpr size_t kMaxRememberedLogFailures = 256;
// How many are kept now (tests).
size_t RememberedLogFailureCount();

// Creates every missing folder along path ('\' or '/' separated). 1 when the folder
// exists at the end, else 0. A part that cannot be created (a drive, a UNC server)
// does not stop the parts after it.
int CreateFolderChain(const char* path);

// The file a record of slot goes to, without making its folder: the folder template
// (default when shorter than 3 characters) and the file-name template (default when
// shorter than 2) expanded with one clock reading, at most 2047 characters; *folder:
// the expanded folder.
std::string FormLogFilePath(const char* folder_template, const char* file_template, int slot,
                            std::string* folder);
// The same with its folder chain created: the folder template (default when shorter than
// 3 characters) and the file-name template (default when shorter than 2) expanded,
// the folder chain created (not for a path LogPathNamesDeviceOrStream refuses, which is
// returned as it is for AppendToLogFile to refuse), at most 2047 characters.
std::string PrepareLogFilePath(const char* folder_template, const char* file_template, int slot);

// OK of the log settings dialog: both texts trimmed; a folder shorter than 3
// characters or an empty file name is refused with a box (0: the dialog stays open);
// otherwise the program-wide templates are replaced and stored (1).
int SaveLogSettings(const char* folder, const char* file_name);
// The program-wide templates as the dispatch uses them, read whole: the dialog may
// replace them while a reader is forming a path.
void ReadLogTemplates(std::string& folder, std::string& file_name);

// The log-file channel: in read mode 1 every delivered record is appended to the file
// its templates name, the records of one read through one open of that file.
Channel& LogFileChannel();

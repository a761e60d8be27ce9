// Every numbered status line and every message-box caption, each written once: users'
// scripts match these texts byte for byte, so they change here or nowhere. A numbered
// entry is X(name, text before the number, number, text after it); a pair of brackets
// marks where WithDetail puts the reason. Some numbers stand for several texts, as they
// always have. Portable.
#pragma once
#include <cstddef>
#include <string>

// X-macro table: each user defines X(name, before, number, after) and expands the list, so one
// list yields both the named constants and kNumberedMessages in the same order. The number is
// written positive and stored negated; the before text ends in '-' so the shown text reads as the
// negative number. Repeated numbers such as 1013, 1031, 1040 and 1041 are told apart only by their
// texts, and the build rejects two entries whose whole texts are equal or any entry whose text
// lacks '-' followed by exactly its digits.
#define SMX_NUMBERED_MESSAGES(X)                                                             \
  X(kErrProgramSettingCount, "Err -", 1030, " SMX_GetIntProgramSetting []")                  \
  X(kErrProgramSettingRead, "Err -", 1031, " SMX_GetIntProgramSetting []")                   \
  X(kProgramSettingFailed, "SMX_GetIntProgramSetting encountered error -", 1040, "")         \
  X(kErrProgramIntDelete, "Err -", 1007, " updating port settings []")                       \
  X(kErrProgramIntInsert, "Err -", 1008, " updating port settings []")                       \
  X(kErrProgramStringDelete, "Err -", 1009, " updating port settings []")                    \
  X(kErrProgramStringInsert, "Err -", 1010, " updating port settings []")                    \
  X(kErrProgramIntCaught, "Err -", 1013, " SetProgramIntSetting unhandled exception!")       \
  X(kErrProgramStringCaught, "Err -", 1013, " SetProgramStringSetting unhandled exception!") \
  X(kErrPortOpenCaught, "Err -", 1013, " SetPortOpenSetting unhandled exception!")           \
  X(kErrPortOpenFailed, "Err -", 1012, " SetPortOpenSetting Failed []")                      \
  X(kErrPortOpenInsert, "Err -", 1016, " updating port settings []")                         \
  X(kErrPortStringFailed, "Err -", 1042, " COMPort_GetStringDatabaseSetting failed: []")     \
  X(kErrPortStringCaught, "Err -", 1041,                                                     \
    "  COMPort_GetStringDatabaseSetting crashed [GetLastError:]")                            \
  X(kErrFilterSettingCount, "Err -", 1040, " SMX_GetIntDatabaseSetting []")                  \
  X(kErrFilterSettingRead, "Err -", 1041, " SMX_GetIntDatabaseSetting []")                   \
  X(kFilterSettingFailed, "SMX_GetIntDatabaseSetting encountered error -", 1040, "")         \
  X(kErrFilterDelete, "Err -", 1044, " SetDBIntSetting Failed []")                           \
  X(kErrFilterInsert, "Err -", 1045, " SetDBIntSetting Failed []")                           \
  X(kErrFilterCaught, "Err -", 1046, " SetDBIntSetting Failed [GetLastError:]")              \
  X(kErrGlobalFilterDelete, "Err -", 1033, " updating program settings []")                  \
  X(kErrGlobalFilterInsert, "Err -", 1038, " updating program settings")                     \
  X(kErrGlobalFilterCaught, "Err -", 1037, " updating program settings [GetLastError:]")     \
  X(kErrIniCount, "Err -", 7043, " read program settings failed")                            \
  X(kErrIniRead, "Err -", 7044, " read program settings failed")                             \
  X(kErrIniDelete, "Err -", 7033, " update program settings failed")                         \
  X(kErrIniInsert, "Err -", 7337, " updating file log settings []")                          \
  X(kErrIniCaught, "Err -", 7034, " update program settings failed")                         \
  X(kErrPortRowDelete, "Err -", 1805, " updating port settings:")                            \
  X(kErrPortRowInsert, "Err -", 1005, " updating port settings:")                            \
  X(kErrCommandDelete, "Err -", 1031, " command delete failed: []")                          \
  X(kErrCommandDeleteCaught, "Err -", 1032, " command delete failed")                        \
  X(kErrCommandInsert, "Err -", 2114, " updating command properties []")                     \
  X(kErrCommandEdit, "Err -", 2115, " updating command properties []")

// Captions are plain strings and letter case counts, so "Error", "error" and "err" are three
// distinct captions. Together with the function captions below, every caption must differ from
// every other, which is checked at compile time.
#define SMX_MESSAGE_CAPTIONS(X)                        \
  X(kErrorCaption, "Error")                            \
  X(kErrorLowerCaption, "error")                       \
  X(kErrCaption, "err")                                \
  X(kFatalErrorCaption, "Fatal Error")                 \
  X(kFatalErrorLowerCaption, "Fatal error")            \
  X(kInfoCaption, "Info")                              \
  X(kHelpCaption, "Help")                              \
  X(kShowErrorsCaption, "Show Errors")                 \
  X(kSerimuxCaption, "Serimux")                        \
  X(kWinMainCaption, "WinMain")                        \
  X(kComErrorReportCaption, "COM error report")        \
  X(kPortOpenErrorCaption, "Serimux Error Report (2)") \
  X(kSlotRangeCaption, "Serimux Error Report")         \
  X(kWriteThreadCaption, "SMX_WriteWaitComData")       \
  X(kParseFailedCaption, "SET_ASCII_FROM_BRACKETS")    \
  X(kSavePortCaption, "InsertComPortSetting")          \
  X(kAutomationFailedCaption, "RAII_SAFE::RAII_SAFE")  \
  X(kDdeSetupCaption, "DDE Setup Error...")            \
  X(kCrashBoxCaption, "Unhandled exception!")          \
  X(kContinueBoxCaption, "Unhandled exception")

// The database boxes are captioned with the name of the function that failed.
#define SMX_FUNCTION_CAPTIONS(X)                         \
  X(kLoginToDbCaption, "LoginToDB")                      \
  X(kEndDbSessionCaption, "End_DB_Session")              \
  X(kSqlExecuteCaption, "SQL_Execute")                   \
  X(kSqlGetIntValueCaption, "SQL_GetIntValue")           \
  X(kSqlRecordCountCaption, "SQL_RecordCount")           \
  X(kSqlGetStringValueCaption, "SQL_GetStringValue")     \
  X(kSqliteGetIntCaption, "SQLITE_getInt")               \
  X(kSqliteGetStringCaption, "SQLITE_getString")         \
  X(kLoadPortRowsCaption, "loadCOMPortSettings")         \
  X(kGetProgramStringCaption, "GetProgramStringSetting") \
  X(kSetProgramIntCaption, "SetProgramIntSetting")       \
  X(kSetProgramStringCaption, "SetProgramStringSetting") \
  X(kSetPortOpenCaption, "SetPortOpenSetting")           \
  X(kSetFilterIntCaption, "SetDBIntSetting")             \
  X(kSetGlobalFilterCaption, "SetGlobalFilterSetting")   \
  X(kGetIniLikeCaption, "GetProgram_SQLINI_like")        \
  X(kSetIniLikeCaption, "SetProgram_SQLINI_like")        \
  X(kLoadPortOpenRowsCaption, "LoadPortOpenRows")        \
  X(kLoadRemoveReplacesCaption, "LoadSQLRemoveReplaces") \
  X(kLoadFilterSettingsCaption, "LoadFilterSettings")    \
  X(kLoadPrefixSuffixCaption, "LoadPrefixSuffix")        \
  X(kExportConfigurationCaption, "ExportConfiguration")  \
  X(kImportConfigurationCaption, "ImportConfiguration")  \
  X(kApplyImportCaption, "ApplyPendingImport")

// A message whose text already holds its number, so nothing is formatted when it is shown.
struct NumberedMessage {
  // The negative of the number written in the table, e.g. -1012; the compile-time check rejects
  // zero or positive values.
  int number;
  // Points at a string literal, so it stays valid for the whole run.
  const char* text;
};

// Builds the text by string-literal concatenation with the stringized number:
// X(kErrPortOpenFailed, "Err -", 1012, " SetPortOpenSetting Failed []") becomes {-1012, "Err -1012
// SetPortOpenSetting Failed []"}. Since #number stringizes the token as written, the number has to
// be a plain decimal literal for the compile-time check to find its digits in the text.
#define SMX_DEFINE_NUMBERED(name, before, number, after) \
  constexpr NumberedMessage name{-(number), before #number after};
// Each entry becomes a constexpr constant at namespace scope, which has internal linkage, so every
// file that includes this header gets its own copy and no definition clashes at link time.
SMX_NUMBERED_MESSAGES(SMX_DEFINE_NUMBERED)
#undef SMX_DEFINE_NUMBERED

#define SMX_DEFINE_CAPTION(name, text) constexpr const char* name = text;
SMX_MESSAGE_CAPTIONS(SMX_DEFINE_CAPTION)
SMX_FUNCTION_CAPTIONS(SMX_DEFINE_CAPTION)
#undef SMX_DEFINE_CAPTION

// The whole table, in the order above: for lookups and for checks that walk it.
#define SMX_LIST_NUMBERED(name, before, number, after) name,
constexpr NumberedMessage kNumberedMessages[] = {SMX_NUMBERED_MESSAGES(SMX_LIST_NUMBERED)};
#undef SMX_LIST_NUMBERED
// Lists only the names, which are already defined above, so the array holds the same pointers the
// named constants do.
#define SMX_LIST_CAPTION(name, text) name,
// Joins both caption lists into one array, message captions first and function captions after, so
// the uniqueness check covers both lists against each other.
constexpr const char* kMessageCaptions[] = {SMX_MESSAGE_CAPTIONS(SMX_LIST_CAPTION)
                                                SMX_FUNCTION_CAPTIONS(SMX_LIST_CAPTION)};
#undef SMX_LIST_CAPTION

// The message's text with detail put inside its last pair of brackets; the text as it
// is when it has none.
std::string WithDetail(const NumberedMessage& message, const std::string& detail);

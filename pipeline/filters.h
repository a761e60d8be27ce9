// The filter chain every record passes between framing and delivery, the
// program-wide filter set it reads, its loaders, and the rules of the filter
// dialogs. Portable.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// filtertype of SMX_COM_PORT_FILTERS.
enum FilterType : int {
  kFilterRemoveCr = 1,
  kFilterNonNumeric = 2,
  kFilterNonAlnum = 3,
  kFilterDuplicates = 4,
  kFilterPrefix = 13,
  kFilterSuffix = 14,
  kFilterCase = 20,
  kFilterRemoveFirst = 21,
  kFilterRemoveLast = 22,
  kFilterRemoveText = 50,
  kFilterReplaceText = 60,
};

// case_conversion values.
enum CaseConversion : int {
  kCaseNone = 0,
  kCaseUpper = 1,
  kCaseLower = 2,
  kCaseToggle = 3,  // the ANSI code page's letters too
  kCaseSwap = 4,    // ASCII letters only
};

constexpr int kTextFiltersPerKind = 20;
constexpr int kFirstRemoveEntry = 0;    // entries 0..19: remove filters
constexpr int kFirstReplaceEntry = 20;  // entries 20..39: replace filters
constexpr int kTextFilterEntries = 40;

// One remove or replace filter. Texts hold at most 2047 bytes.
struct TextFilterEntry {
  std::string find_text;        // after byte-code decoding: what is searched
  std::string replace_text;     // after byte-code decoding (replace filters)
  int scope = 0;                // 0 whole record, n first n bytes, -n last n bytes
  uint8_t in_use = 0;
  std::string find_display;     // as stored, for messages and dialogs
  std::string replace_display;  // as stored
};
using TextFilterTable = std::array<TextFilterEntry, kTextFilterEntries>;

// The one filter set that applies to the records of every slot. -1 (no row) and 0
// are off; remove_first_n and remove_last_n are compared unsigned, so -1 never cuts.
struct FilterSettings {
  int remove_cr = -1;
  int remove_non_numeric = -1;
  int remove_non_alnum = -1;  // ignored while remove_non_numeric is on
  int suppress_duplicates = -1;
  int case_conversion = -1;
  int remove_first_n = -1;
  int remove_last_n = -1;
  std::string prefix;  // with placeholders; at most 2047 bytes
  std::string suffix;
  TextFilterTable text_filters;
};

// A copy of the program-wide set (dialogs, menus, tests).
FilterSettings GetFilterSettings();
// Replaces the whole set at once; a record being filtered sees the old or the new set.
void SetFilterSettings(const FilterSettings& settings);
// Duplicate suppression (type 4) is on: the dispatch drops repeats of a slot's record.
bool DuplicateSuppressionOn();

// ------------------------------------------------------------ loaders

// Types 20, 1, 2, 3, 4, 21, 22 and the remove and replace lists (each list replaced
// whole, so a filter deleted from the table stops applying). Prefix and suffix are
// left as they are (LoadPrefixSuffix).
void LoadFilterSettings();
// Rows of the query into table from load_position on: remove filters while the
// position is below 20 (columns comport, filterdatas1, filterdatai1), replace
// filters below 40 (comport, filterdatas1, filterdatas2, filterdatai1); further
// rows are skipped. 1, or 0 after a database error (box shown, rows read so far kept).
int LoadSQLRemoveReplaces(const char* query, int load_position, TextFilterTable& table);
// prefix and suffix from the first type-13 and type-14 rows; empty without a row.
void LoadPrefixSuffix();

// ------------------------------------------------------------ the chain

// Runs the chain in place on a zero-terminated record of the slot in a buffer of
// capacity bytes (the dispatch's is 2048).
void ApplyFilters(char* record, size_t capacity, int slot);
// The chain keeps working buffers per thread; a thread that filtered records frees
// them before it ends (a reader, a capture worker).
void ReleaseThreadFilterState();

// ------------------------------------------------------------ menu and dialog rules

// Main-menu switch of a program-wide flag (types 1-4 and 20), in memory and in the
// table at once; switching non-numeric on switches non-alphanumeric off and the
// other way round. 1 stored, 0 after a database failure (memory is changed anyway).
int SetGlobalFilterFlag(int filtertype, int value);

enum class TextFilterKind { Remove, Replace };
constexpr const char* kRemoveFilterTitle = "Serimux <REMOVE> Filter";
constexpr const char* kReplaceFilterTitle = "Serimux <REPLACE> Filter";
constexpr const char* kFilterNotDefined = "Not defined.";
constexpr const char* kAddFilterRefused = "Error, unable to add filter! ";
constexpr const char* kDeleteFilterFailed = "Error deleting filter";
constexpr const char* kRemoveFirstCaption = "Remove first n: ";
constexpr const char* kRemoveLastCaption = "Remove Last n:  ";

// "Remove: [%s] from input data." or "Replace: [%s] with: [%s] from input data."
std::string TextFilterLine(TextFilterKind kind, const TextFilterEntry& entry);
// What a dialog lists for the program-wide set: one line per entry in use, or
// "Not defined." alone.
std::vector<std::string> TextFilterLines(TextFilterKind kind);

enum class ScopeChoice { AllBytes, FirstBytes, LastBytes };
// The number field is read as floating-point text and converted to int32 (cut to
// its range); the sign typed is ignored: first n is stored as n, last n as -n.
int ScopeFromDialog(ScopeChoice choice, const char* number_text);

// An entry as the dialog adds it: display texts as typed, search texts decoded.
TextFilterEntry MakeTextFilterEntry(const std::string& find, const std::string& replace,
                                    int scope);
// false, with the "Max (20) number of ..." box, when the list already holds 20.
bool CanAddTextFilter(TextFilterKind kind, int listed);
// OK of a remove or replace dialog: replaces every row of the kind (all slots) by one
// row per entry, in list order, saved for the edited slot, and the kind's entries in
// memory likewise (at most 20). 1 stored; 0 after a database failure, which leaves
// the old rows whole while memory already holds the new list.
int SaveTextFilters(TextFilterKind kind, const std::vector<TextFilterEntry>& entries, int slot);
// Deletes entry index (0..39, within the kind's range) of the program-wide table,
// moving the following entries of the kind up. An index outside the range is
// refused with a box; 1 deleted, 0 refused.
int DeleteTextFilter(TextFilterKind kind, int index);

// OK of the remove-first/last-n dialog (type 21 or 22): an empty field switches the
// filter off (-1, no row); otherwise the number is stored in memory and as the
// type's one row, saved for the edited slot. 1 stored, 0 after a failure.
int SaveRemoveFirstLast(int filtertype, int slot, const char* field_text);
// OK of the prefix or suffix dialog (type 13 or 14): the type's one row, saved for
// the edited slot (none for an empty text), then LoadPrefixSuffix. 1 stored, 0 failed.
int SavePrefixSuffix(int filtertype, int slot, const char* text);

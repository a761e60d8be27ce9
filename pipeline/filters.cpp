#include "pipeline/filters.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/notify.h"
#include "core/portrecord.h"
#include "core/porttable.h"
#include "core/text.h"
#include "errors/errorlist.h"
#include "pipeline/ansicase.h"
#include "pipeline/placeholders.h"
#include "store/dbaccess.h"
#include "store/settings.h"

namespace {

// Guards the program-wide set: the main thread's menus, dialogs and loaders replace
// texts that a reader may be filtering with at that moment, and a text cannot be
// written whole like a word.
std::mutex g_filters_mutex;
FilterSettings g_filters;

constexpr size_t kRecordMax = 2047;
constexpr unsigned kErrorBoxStyle = kBoxSystemModal | kBoxIconError | kBoxOk;

void CutTo(std::string& text, size_t limit) {
  if (text.size() > limit) text.resize(limit);
}

std::string Cut(const char* text) {
  std::string s = text ? text : "";
  CutTo(s, kRecordMax);
  return s;
}

bool IsAsciiLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool IsAsciiUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsNumberMark(unsigned char c) { return c == ',' || c == '-' || c == '.'; }

void ConvertCase(std::string& r, int mode) {
  const unsigned char* toggle = AnsiToggleTable();
  for (char& ch : r) {
    const unsigned char c = static_cast<unsigned char>(ch);
    unsigned char out = c;
    switch (mode) {
      case kCaseUpper:
        if (IsAsciiLower(c)) out = static_cast<unsigned char>(c - 32);
        break;
      case kCaseLower:
        if (IsAsciiUpper(c)) out = static_cast<unsigned char>(c + 32);
        break;
      case kCaseToggle:
        out = toggle[c];
        break;
      case kCaseSwap:
        if (IsAsciiLower(c))
          out = static_cast<unsigned char>(c - 32);
        else if (IsAsciiUpper(c))
          out = static_cast<unsigned char>(c + 32);
        break;
    }
    ch = static_cast<char>(out);
  }
}

template <typename Keep>
void KeepOnly(std::string& r, Keep keep) {
  r.erase(std::remove_if(r.begin(), r.end(),
                         [&keep](char c) { return !keep(static_cast<unsigned char>(c)); }),
          r.end());
}

// Replaces the occurrences of find inside the scope in one pass over the input:
// neither the joins around a replaced occurrence nor the replacement are searched.
std::string ReplaceInScope(const std::string& r, const std::string& find,
                           const std::string& replacement, int scope) {
  if (find.empty()) return r;
  size_t begin = 0;
  size_t end = r.size();
  const long long n = scope;
  if (n > 0 && static_cast<unsigned long long>(n) < r.size()) end = static_cast<size_t>(n);
  if (n < 0 && static_cast<unsigned long long>(-n) < r.size())
    begin = r.size() - static_cast<size_t>(-n);
  std::string out(r, 0, begin);
  size_t i = begin;
  for (;;) {
    const size_t at = r.find(find, i);
    if (at == std::string::npos || at + find.size() > end) break;
    out.append(r, i, at - i);
    out += replacement;
    i = at + find.size();
  }
  out.append(r, i, std::string::npos);
  return out;
}

std::string ScopeText(int scope) {
  const long long n = scope;
  if (n == 0) return " from read data (scope: all bytes).";
  if (n > 0) return " from read data (scope: first" + std::to_string(n) + " bytes).";
  return " from read data (scope: last" + std::to_string(-n) + " bytes).";
}

// The chain proper, on a copy; status lines are collected, not written, so that no
// notification runs while the filter set is locked.
std::string RunChain(const FilterSettings& s, std::string r, int slot,
                     std::vector<std::string>& log) {
  const std::string label = GetDeviceDisplayName(slot) + " ";
  const std::string filter = "FILTER " + label + "> ";

  // Compared unsigned: the "no row" value -1 is larger than any record.
  const uint32_t first_n = static_cast<uint32_t>(s.remove_first_n);
  if (first_n != 0 && r.size() > first_n) {
    log.push_back(filter + "Remove first " + std::to_string(first_n) + " bytes (" +
                  r.substr(0, first_n) + ")");
    r.erase(0, first_n);
  }

  static const char* const kCaseNames[] = {"", "UPPER CASE", "LOWER CASE", "TOGGLE CASE",
                                           "SWAP CASE"};
  if (s.case_conversion >= kCaseUpper && s.case_conversion <= kCaseSwap) {
    ConvertCase(r, s.case_conversion);
    log.push_back(filter + "CONVERSION (" + kCaseNames[s.case_conversion] + ")");
  }

  const uint32_t last_n = static_cast<uint32_t>(s.remove_last_n);
  if (last_n != 0 && r.size() > last_n) {
    log.push_back(filter + "Remove Last " + std::to_string(last_n) + " bytes (" +
                  r.substr(r.size() - last_n) + ")");
    r.resize(r.size() - last_n);
  }

  if (r.empty()) return r;

  if (s.remove_non_numeric >= 1) {
    log.push_back(filter + "Remove Non Numeric Characters.");
    KeepOnly(r, [](unsigned char c) { return IsDigit(c) || IsNumberMark(c); });
  } else if (s.remove_non_alnum >= 1) {
    log.push_back(filter + "Remove Non Alpha Numeric Characters.");
    KeepOnly(r, [](unsigned char c) {
      return IsAsciiLower(c) || IsAsciiUpper(c) || IsDigit(c) || IsNumberMark(c);
    });
  }

  if (s.remove_cr >= 1) {
    KeepOnly(r, [](unsigned char c) { return c != '\r' && c != '\n'; });
    log.push_back(filter + "Remove Carriage Return.");
  }

  for (int i = kFirstRemoveEntry; i < kFirstRemoveEntry + kTextFiltersPerKind; ++i) {
    const TextFilterEntry& e = s.text_filters[i];
    if (!e.in_use) break;
    log.push_back("Remove Filter, removing " + e.find_display + ScopeText(e.scope));
    r = ReplaceInScope(r, e.find_text, std::string(), e.scope);
  }

  for (int i = kFirstReplaceEntry; i < kFirstReplaceEntry + kTextFiltersPerKind; ++i) {
    const TextFilterEntry& e = s.text_filters[i];
    if (!e.in_use) break;
    log.push_back("Replace Filter, replace " + e.find_display + " with " + e.replace_display +
                  ScopeText(e.scope));
    r = ReplaceInScope(r, e.find_text, e.replace_text, e.scope);
    // Cut after every filter, not once at the end: twenty growing replacements
    // would otherwise multiply the record's size twenty times over.
    CutTo(r, kRecordMax);
  }

  // Runs even when the record was emptied above: prefix and suffix still apply.
  std::string prefix = s.prefix.empty() ? std::string() : ExpandPlaceholders(s.prefix, slot);
  std::string suffix = s.suffix.empty() ? std::string() : ExpandPlaceholders(s.suffix, slot);
  r = prefix + r + suffix;
  CutTo(r, kRecordMax);
  return r;
}

TextFilterEntry* KindEntries(TextFilterTable& table, TextFilterKind kind) {
  return &table[kind == TextFilterKind::Remove ? kFirstRemoveEntry : kFirstReplaceEntry];
}

void ShowStatementFailed(const char* function, const CppSQLite3Exception& e) {
  SqlText text(sqlite3_mprintf("%s - SQL statement failed %s - err code: %d", function,
                               e.errorMessage(), e.errorCode()));
  ShowBox(function, text ? text.c_str() : function, kDbBoxStyle);
}

std::string LastDatabaseMessage() {
  return db_main.isOpen() ? sqlite3_errmsg(db_main.handle()) : "Database not open";
}

// A script that failed between BEGIN and COMMIT leaves its transaction open; every
// later statement on the connection would join it and be lost with it.
void RollBackOpenTransaction() {
  if (db_main.isOpen() && !sqlite3_get_autocommit(db_main.handle())) {
    try {
      db_main.execDML("ROLLBACK;");
    } catch (...) {
    }
  }
}

int RunScript(const std::string& sql) {
  if (SQL_Execute(db_main, sql.c_str()) < 0) {
    RollBackOpenTransaction();
    return 0;
  }
  return 1;
}

std::string RawNameForSlot(int slot) {
  if (slot <= kLastComSlot) return "COM" + std::to_string(slot);
  return GetRawDeviceNameAtIndex(slot);
}

// Number fields are read as floating-point text; the result is cut to int32's range.
int NumberFromText(const char* text) {
  const double value = (text && *text) ? strtod(text, nullptr) : 0.0;
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

std::string Trimmed(const char* text) { return TrimText(text ? text : "", " \t"); }

}  // namespace

FilterSettings GetFilterSettings() {
  std::lock_guard<std::mutex> lock(g_filters_mutex);
  return g_filters;
}

void SetFilterSettings(const FilterSettings& settings) {
  std::lock_guard<std::mutex> lock(g_filters_mutex);
  g_filters = settings;
}

bool DuplicateSuppressionOn() {
  std::lock_guard<std::mutex> lock(g_filters_mutex);
  return g_filters.suppress_duplicates >= 1;
}

// ------------------------------------------------------------ loaders

int LoadSQLRemoveReplaces(const char* query, int load_position, TextFilterTable& table) {
  static const char* kFn = "LoadSQLRemoveReplaces";
  if (!query || load_position < 0 || load_position >= kTextFilterEntries) return 0;
  const bool replace = load_position >= kFirstReplaceEntry;
  const int limit = replace ? kTextFilterEntries : kFirstReplaceEntry;
  int position = load_position;
  try {
    CppSQLite3Query q = db_main.execQuery(query);
    for (; !q.eof() && position < limit; q.nextRow(), ++position) {
      TextFilterEntry& e = table[position];
      e = TextFilterEntry();
      (void)q.getIntField(0, 0);  // comport: every slot uses every filter
      e.find_display = Cut(q.getStringField(1, ""));
      e.find_text = DecodeByteCodes(e.find_display);
      if (replace) {
        e.replace_display = Cut(q.getStringField(2, ""));
        e.replace_text = DecodeByteCodes(e.replace_display);
        e.scope = q.getIntField(3, 0);
      } else {
        e.scope = q.getIntField(2, 0);
      }
      e.in_use = 1;
    }
    return 1;
  } catch (const CppSQLite3Exception& e) {
    ShowStatementFailed(kFn, e);
  } catch (...) {
    ReportCaught(kFn);
  }
  return 0;
}

void LoadFilterSettings() {
  static const char* kFn = "LoadFilterSettings";
  try {
    const int case_conversion = SMX_GetIntDatabaseSetting(1, kFilterCase, 0);
    const int remove_cr = SMX_GetIntDatabaseSetting(1, kFilterRemoveCr, 0);
    const int non_numeric = SMX_GetIntDatabaseSetting(1, kFilterNonNumeric, 0);
    const int non_alnum = SMX_GetIntDatabaseSetting(1, kFilterNonAlnum, 0);
    const int duplicates = SMX_GetIntDatabaseSetting(1, kFilterDuplicates, 0);
    const int first_n = SMX_GetIntDatabaseSetting(1, kFilterRemoveFirst, 0);
    const int last_n = SMX_GetIntDatabaseSetting(1, kFilterRemoveLast, 0);

    struct Kind {
      TextFilterKind kind;
      int filtertype;
      int load_position;
      const char* query;
      bool loaded;
    } kinds[] = {
        {TextFilterKind::Remove, kFilterRemoveText, kFirstRemoveEntry,
         "select comport, filterdatas1, filterdatai1 from SMX_COM_PORT_FILTERS %s order by "
         "filterdatai2",
         false},
        {TextFilterKind::Replace, kFilterReplaceText, kFirstReplaceEntry,
         "select comport, filterdatas1, filterdatas2, filterdatai1 from SMX_COM_PORT_FILTERS %s "
         "order by filterdatai2 ",
         false},
    };
    TextFilterTable table;
    for (Kind& k : kinds) {
      const std::string where = GetFiltersWhereClouse(k.filtertype, 0);
      int count = 0;
      try {
        SqlText count_sql(
            sqlite3_mprintf("select count(*) from SMX_COM_PORT_FILTERS %s", where.c_str()));
        if (!count_sql) continue;
        count = SQL_RecordCount(count_sql.c_str());
      } catch (const CppSQLite3Exception& e) {
        ShowStatementFailed(kFn, e);
        continue;  // unknown: the kind keeps the filters it had
      }
      // The kind is replaced whole: a filter deleted from the table stops applying.
      k.loaded = true;
      if (count < 1) continue;
      SqlText sql(sqlite3_mprintf(k.query, where.c_str()));
      if (sql) LoadSQLRemoveReplaces(sql.c_str(), k.load_position, table);
    }

    std::lock_guard<std::mutex> lock(g_filters_mutex);
    g_filters.case_conversion = case_conversion;
    g_filters.remove_cr = remove_cr;
    g_filters.remove_non_numeric = non_numeric;
    g_filters.remove_non_alnum = non_alnum;
    g_filters.suppress_duplicates = duplicates;
    g_filters.remove_first_n = first_n;
    g_filters.remove_last_n = last_n;
    for (const Kind& k : kinds) {
      if (!k.loaded) continue;
      TextFilterEntry* to = KindEntries(g_filters.text_filters, k.kind);
      TextFilterEntry* from = KindEntries(table, k.kind);
      for (int i = 0; i < kTextFiltersPerKind; ++i) to[i] = std::move(from[i]);
    }
  } catch (...) {
    ReportCaught(kFn);
  }
}

void LoadPrefixSuffix() {
  static const char* kFn = "LoadPrefixSuffix";
  try {
    std::string texts[2];
    bool read[2] = {false, false};
    const int types[2] = {kFilterPrefix, kFilterSuffix};
    for (int i = 0; i < 2; ++i) {
      const std::string where = GetFiltersWhereClouse(types[i], 0);
      SqlText count_sql(
          sqlite3_mprintf("select count(*) from SMX_COM_PORT_FILTERS %s", where.c_str()));
      SqlText sql(sqlite3_mprintf("select filterdatas1 from SMX_COM_PORT_FILTERS %s", where.c_str()));
      if (!count_sql || !sql) continue;
      try {
        if (SQL_RecordCount(count_sql.c_str()) >= 1) {
          bool failed = false;
          texts[i] = Cut(SQL_GetStringValue(sql.c_str(), &failed).c_str());
          if (failed) continue;
        }
        read[i] = true;
      } catch (const CppSQLite3Exception& e) {
        ShowStatementFailed(kFn, e);
      }
    }
    std::lock_guard<std::mutex> lock(g_filters_mutex);
    if (read[0]) g_filters.prefix = texts[0];
    if (read[1]) g_filters.suffix = texts[1];
  } catch (...) {
    ReportCaught(kFn);
  }
}

// ------------------------------------------------------------ the chain

void ApplyFiltersTo(char* record, size_t capacity, int slot) {
  if (!record || capacity == 0) return;
  try {
    const size_t limit = std::min(kRecordMax, capacity - 1);
    std::string r(record, strnlen(record, capacity));
    std::vector<std::string> log;
    {
      std::lock_guard<std::mutex> lock(g_filters_mutex);
      r = RunChain(g_filters, std::move(r), slot, log);
    }
    CutTo(r, limit);
    memcpy(record, r.data(), r.size());
    record[r.size()] = '\0';
    for (const std::string& line : log) StatusLog(line.c_str());
  } catch (...) {
    ReportCaught("ApplyFilters");
  }
}

void ApplyFilters(int slot) {
  if (slot < 0 || slot >= kSlotCount) return;
  ApplyFiltersTo(PortTable[slot].current_record, sizeof PortTable[slot].current_record, slot);
}

// ------------------------------------------------------------ menu and dialog rules

int SetGlobalFilterFlag(int filtertype, int value) {
  int FilterSettings::*field = nullptr;
  int FilterSettings::*other = nullptr;  // the class filter that this one switches off
  int other_type = 0;
  switch (filtertype) {
    case kFilterRemoveCr: field = &FilterSettings::remove_cr; break;
    case kFilterNonNumeric:
      field = &FilterSettings::remove_non_numeric;
      other = &FilterSettings::remove_non_alnum;
      other_type = kFilterNonAlnum;
      break;
    case kFilterNonAlnum:
      field = &FilterSettings::remove_non_alnum;
      other = &FilterSettings::remove_non_numeric;
      other_type = kFilterNonNumeric;
      break;
    case kFilterDuplicates: field = &FilterSettings::suppress_duplicates; break;
    case kFilterCase: field = &FilterSettings::case_conversion; break;
    default: return 0;
  }
  const bool switch_other_off = other && value >= 1;
  {
    std::lock_guard<std::mutex> lock(g_filters_mutex);
    g_filters.*field = value;
    if (switch_other_off) g_filters.*other = 0;
  }
  int stored = SetGlobalFilterSetting(filtertype, value);
  if (switch_other_off && !SetGlobalFilterSetting(other_type, 0)) stored = 0;
  return stored;
}

std::string TextFilterLine(TextFilterKind kind, const TextFilterEntry& entry) {
  if (kind == TextFilterKind::Remove) return "Remove: [" + entry.find_display + "] from input data.";
  return "Replace: [" + entry.find_display + "] with: [" + entry.replace_display +
         "] from input data.";
}

std::vector<std::string> TextFilterLines(TextFilterKind kind) {
  std::vector<std::string> lines;
  const FilterSettings s = GetFilterSettings();
  const TextFilterEntry* entries =
      &s.text_filters[kind == TextFilterKind::Remove ? kFirstRemoveEntry : kFirstReplaceEntry];
  for (int i = 0; i < kTextFiltersPerKind && entries[i].in_use; ++i)
    lines.push_back(TextFilterLine(kind, entries[i]));
  if (lines.empty()) lines.push_back(kFilterNotDefined);
  return lines;
}

int ScopeFromDialog(ScopeChoice choice, const char* number_text) {
  if (choice == ScopeChoice::AllBytes) return 0;
  int n = NumberFromText(number_text);
  n = (n == INT_MIN) ? INT_MAX : std::abs(n);
  return choice == ScopeChoice::FirstBytes ? n : -n;
}

TextFilterEntry MakeTextFilterEntry(const std::string& find, const std::string& replace,
                                    int scope) {
  TextFilterEntry e;
  e.find_display = Cut(find.c_str());
  e.replace_display = Cut(replace.c_str());
  e.find_text = DecodeByteCodes(e.find_display);
  e.replace_text = DecodeByteCodes(e.replace_display);
  e.scope = scope;
  e.in_use = 1;
  return e;
}

bool CanAddTextFilter(TextFilterKind kind, int listed) {
  if (listed < kTextFiltersPerKind) return true;
  const std::string text = "Max (" + std::to_string(kTextFiltersPerKind) +
                           (kind == TextFilterKind::Remove
                                ? ") number of remove filters reached. Unable to add new filter."
                                : ") number of Replace filters reached. Unable to add new filter.");
  ShowBox("Error", text.c_str(), kErrorBoxStyle);
  return false;
}

int SaveTextFilters(TextFilterKind kind, const std::vector<TextFilterEntry>& entries, int slot) {
  try {
    const bool remove = kind == TextFilterKind::Remove;
    const int type = remove ? kFilterRemoveText : kFilterReplaceText;
    const int first_position = remove ? 1 : 21;
    const size_t count = std::min(entries.size(), static_cast<size_t>(kTextFiltersPerKind));
    const std::string raw_name = RawNameForSlot(slot);

    std::vector<TextFilterEntry> fresh;
    for (size_t i = 0; i < count; ++i)
      fresh.push_back(MakeTextFilterEntry(entries[i].find_display, entries[i].replace_display,
                                          entries[i].scope));

    std::string script = "BEGIN; ";
    SqlText del(sqlite3_mprintf("Delete from SMX_COM_PORT_FILTERS %s;",
                                GetFiltersWhereClouse(type, 0).c_str()));
    if (!del) return 0;
    script += del.c_str();
    for (size_t i = 0; i < fresh.size(); ++i) {
      const TextFilterEntry& e = fresh[i];
      const int position = first_position + static_cast<int>(i);
      SqlText insert(
          remove ? sqlite3_mprintf("Insert into SMX_COM_PORT_FILTERS (filtertype, comport, "
                                   "filterdatas1, filterdatai1, filterdatai2, raw_device_name) "
                                   "values(%d, %d, '%q', %d, %d, '%q'); ",
                                   type, slot, e.find_display.c_str(), e.scope, position,
                                   raw_name.c_str())
                 : sqlite3_mprintf("Insert into SMX_COM_PORT_FILTERS (filtertype, comport, "
                                   "filterdatas1, filterdatas2, filterdatai1, filterdatai2, "
                                   "raw_device_name) values(%d, %d, '%q', '%q', %d, %d, '%q');",
                                   type, slot, e.find_display.c_str(), e.replace_display.c_str(),
                                   e.scope, position, raw_name.c_str()));
      if (!insert) return 0;
      script += insert.c_str();
    }
    script += " COMMIT;";

    {
      std::lock_guard<std::mutex> lock(g_filters_mutex);
      TextFilterEntry* to = KindEntries(g_filters.text_filters, kind);
      for (int i = 0; i < kTextFiltersPerKind; ++i)
        to[i] = i < static_cast<int>(fresh.size()) ? fresh[i] : TextFilterEntry();
    }
    return RunScript(script);
  } catch (...) {
    ReportCaught("SaveTextFilters");
    return 0;
  }
}

int DeleteTextFilter(TextFilterKind kind, int index) {
  const int first = kind == TextFilterKind::Remove ? kFirstRemoveEntry : kFirstReplaceEntry;
  if (index < first || index >= first + kTextFiltersPerKind) {
    ShowBox("err", kDeleteFilterFailed, kErrorBoxStyle);
    return 0;
  }
  std::lock_guard<std::mutex> lock(g_filters_mutex);
  TextFilterTable& t = g_filters.text_filters;
  const int last = first + kTextFiltersPerKind - 1;
  for (int i = index; i < last; ++i) t[i] = std::move(t[i + 1]);
  t[last] = TextFilterEntry();
  return 1;
}

int SaveRemoveFirstLast(int filtertype, int slot, const char* field_text) {
  if (filtertype != kFilterRemoveFirst && filtertype != kFilterRemoveLast) return 0;
  try {
    const std::string text = Trimmed(field_text);
    const int value = text.empty() ? -1 : NumberFromText(text.c_str());
    {
      std::lock_guard<std::mutex> lock(g_filters_mutex);
      (filtertype == kFilterRemoveFirst ? g_filters.remove_first_n : g_filters.remove_last_n) =
          value;
    }
    // The set is program-wide and is loaded from the type's first row, so the rows
    // other slots' dialogs saved go too: otherwise one of them could win at the next
    // start over what the user has just entered.
    SqlText del(sqlite3_mprintf("Delete from SMX_COM_PORT_FILTERS %s ",
                                GetFiltersWhereClouse(filtertype, 0).c_str()));
    if (!del || SQL_Execute(db_main, del.c_str()) < 0) {
      StatusLog(("Err -1044 SetDBIntSetting Failed [" + LastDatabaseMessage() + "]").c_str());
      return 0;
    }
    return SetDBIntSetting(filtertype, slot, value);
  } catch (...) {
    ReportCaught("SaveRemoveFirstLast");
    return 0;
  }
}

int SavePrefixSuffix(int filtertype, int slot, const char* text) {
  if (filtertype != kFilterPrefix && filtertype != kFilterSuffix) return 0;
  int stored = 0;
  try {
    const std::string value = Cut(text);
    // Every slot's row of the type goes (see SaveRemoveFirstLast); the delete and the
    // insert are one transaction, so a failed insert keeps the old text.
    std::string script = "BEGIN; ";
    SqlText del(sqlite3_mprintf("delete from SMX_COM_PORT_FILTERS %s; ",
                                GetFiltersWhereClouse(filtertype, 0).c_str()));
    if (!del) return 0;
    script += del.c_str();
    if (!value.empty()) {
      SqlText insert(sqlite3_mprintf(
          "INSERT Into SMX_COM_PORT_FILTERS (filterdatas1, filtertype, comport, fenabled, "
          "raw_device_name) values ('%q',%d,%d, 1, '%q'); ",
          value.c_str(), filtertype, slot, RawNameForSlot(slot).c_str()));
      if (!insert) return 0;
      script += insert.c_str();
    }
    script += "COMMIT;";
    stored = RunScript(script);
  } catch (...) {
    ReportCaught("SavePrefixSuffix");
  }
  LoadPrefixSuffix();
  return stored;
}

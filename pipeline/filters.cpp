#include "pipeline/filters.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "core/messages.h"
#include "core/notify.h"
#include "core/portrecord.h"
#include "core/text.h"
#include "errors/errorlist.h"
#include "pipeline/ansicase.h"
#include "pipeline/placeholders.h"
#include "serial/porttable.h"
#include "store/dbaccess.h"
#include "store/portrows.h"
#include "store/settings.h"

namespace {

// Guards the program-wide set: the main thread's menus, dialogs and loaders replace
// texts that a reader may be copying at that moment, and a text cannot be written
// whole like a word.
std::mutex g_filters_mutex;
FilterSettings g_filters;
// Raised after every change of g_filters, under the mutex. A thread runs the chain on
// its own copy of the set and takes a new copy only when this has moved, so a record
// costs one atomic load here instead of the mutex.
std::atomic<uint64_t> g_filters_version{1};
// suppress_duplicates >= 1, for the dispatch's test of every record.
std::atomic<bool> g_duplicates_on{false};

// Every change of the program-wide set goes through here.
template <typename Change>
void ChangeFilters(Change change) {
  std::lock_guard<std::mutex> lock(g_filters_mutex);
  change(g_filters);
  g_duplicates_on.store(g_filters.suppress_duplicates >= 1, std::memory_order_relaxed);
  g_filters_version.fetch_add(1, std::memory_order_release);
}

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

// Byte maps of the chain, made once: a case conversion is a lookup per byte, a
// character class a test per byte.
struct ByteTables {
  unsigned char upper[256], lower[256], swap[256];
  bool numeric[256], alnum[256], not_cr_lf[256];
  ByteTables() {
    for (int i = 0; i < 256; ++i) {
      const unsigned char c = static_cast<unsigned char>(i);
      upper[i] = IsAsciiLower(c) ? static_cast<unsigned char>(c - 32) : c;
      lower[i] = IsAsciiUpper(c) ? static_cast<unsigned char>(c + 32) : c;
      swap[i] = IsAsciiLower(c) ? upper[i] : lower[i];
      numeric[i] = IsDigit(c) || IsNumberMark(c);
      alnum[i] = IsAsciiLower(c) || IsAsciiUpper(c) || IsDigit(c) || IsNumberMark(c);
      not_cr_lf[i] = c != '\r' && c != '\n';
    }
  }
};

const ByteTables& Tables() {
  static const ByteTables tables;
  return tables;
}

std::string ScopeText(int scope) {
  const long long n = scope;
  if (n == 0) return " from read data (scope: all bytes).";
  if (n > 0) return " from read data (scope: first" + std::to_string(n) + " bytes).";
  return " from read data (scope: last" + std::to_string(-n) + " bytes).";
}

// ------------------------------------------------------------ the chain's pieces

// Keeps the bytes of r[0..n) that keep[] allows, in order; returns the new length.
size_t KeepOnly(char* r, size_t n, const bool* keep) {
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = r[i];
    r[kept] = c;
    kept += keep[static_cast<unsigned char>(c)];
  }
  return kept;
}

// First occurrence of find lying wholly inside text[0..size), or nullptr.
const char* Search(const char* text, size_t size, const std::string& find) {
  const size_t length = find.size();
  if (length > size) return nullptr;
  const char first = find[0];
  const char* const last = text + (size - length);  // the last place it can start
  for (const char* at = text; at <= last; ++at) {
    at = static_cast<const char*>(memchr(at, first, static_cast<size_t>(last - at) + 1));
    if (!at) return nullptr;
    if (memcmp(at + 1, find.data() + 1, length - 1) == 0) return at;
  }
  return nullptr;
}

// Appends to a fixed output, dropping what does not fit (the chain cuts there anyway).
// The output may be the input itself while nothing is written ahead of what was read.
class Output {
 public:
  Output(char* out, size_t capacity) : out_(out), capacity_(capacity) {}
  void Put(const char* bytes, size_t n) {
    n = std::min(n, capacity_ - size_);
    if (n != 0) memmove(out_ + size_, bytes, n);
    size_ += n;
  }
  size_t size() const { return size_; }

 private:
  char* out_;
  size_t capacity_;
  size_t size_ = 0;
};

// Replaces the occurrences of find inside the scope in one pass over the input:
// neither the joins around a replaced occurrence nor the replacement are searched.
// The result, cut to capacity, goes to out, which may be in itself for an empty
// replacement. Returns its length.
size_t ReplaceInScope(const char* in, size_t n, const std::string& find,
                      const std::string& replacement, int scope, char* out, size_t capacity) {
  Output result(out, capacity);
  if (find.empty()) {
    result.Put(in, n);
    return result.size();
  }
  size_t begin = 0;
  size_t end = n;
  const long long scope_n = scope;
  if (scope_n > 0 && static_cast<unsigned long long>(scope_n) < n) end = static_cast<size_t>(scope_n);
  if (scope_n < 0 && static_cast<unsigned long long>(-scope_n) < n)
    begin = n - static_cast<size_t>(-scope_n);
  result.Put(in, begin);
  size_t i = begin;
  while (const char* at = Search(in + i, end - i, find)) {
    const size_t position = static_cast<size_t>(at - in);
    result.Put(in + i, position - i);
    result.Put(replacement.data(), replacement.size());
    i = position + find.size();
  }
  result.Put(in + i, n - i);
  return result.size();
}

// A remove or replace filter as the chain runs it, with its status line, which is
// the same for every record.
struct TextStep {
  const TextFilterEntry* entry;
  std::string line;
};

// A copy of the program-wide set as one thread runs it, with all that depends on the
// set alone worked out when the copy was taken.
struct ChainSet {
  uint64_t version = 0;  // of g_filters when copied; 0 before the first copy
  FilterSettings settings;
  uint32_t first_n = 0;  // compared unsigned: the "no row" value -1 never cuts
  uint32_t last_n = 0;
  const unsigned char* case_map = nullptr;  // nullptr: no case conversion
  const char* case_name = nullptr;
  const bool* keep_class = nullptr;  // nullptr: no character-class filter
  const char* class_name = nullptr;
  bool remove_cr = false;
  std::vector<TextStep> removes;
  std::vector<TextStep> replaces;
  bool prefix = false;
  bool suffix = false;
  PlaceholderMemo prefix_memo;
  PlaceholderMemo suffix_memo;
};

// The status lines that name the slot, for one slot and set.
struct SlotLines {
  int slot = 0;
  uint64_t version = 0;  // 0: not made yet
  char filter[32];       // "FILTER COM1 > "
  size_t filter_length = 0;
  char case_line[80];
  char class_line[96];
  char cr_line[80];
};

// The longest line that does not carry record bytes is a replace filter's; the two
// that do are formatted into buffers of the thread's own.
constexpr size_t kMaxLines = 5 + 2 * kTextFiltersPerKind;
constexpr size_t kCutLineRoom = 80;  // a cut line less its bytes

// Everything the chain keeps per thread: no record allocates, and no record takes a
// lock unless the set changed since the thread's last record.
struct ChainThread {
  ChainSet set;
  SlotLines slot_lines;
  // The record is worked on in one buffer; a replace filter writes to the other.
  std::vector<char> work[2];
  std::vector<char> first_line, last_line;
  const char* lines[kMaxLines];

  ChainThread() { Fit(kRecordMax); }

  // Room for a record of n bytes (only a caller's buffer larger than a record's
  // holds more than 2047).
  void Fit(size_t n) {
    const size_t need = std::max(n, kRecordMax) + 1;
    if (work[0].size() >= need) return;
    for (std::vector<char>& w : work) w.resize(need);
    first_line.resize(need + kCutLineRoom);
    last_line.resize(need + kCutLineRoom);
  }
};

// A plain pointer, not an owning one: a thread_local with a destructor runs it while
// the thread ends inside the system's thread detach, where freeing hung serimux's exit
// under Wine. Threads that end free it themselves (ReleaseThreadFilterState).
thread_local ChainThread* t_chain = nullptr;

ChainThread& ThisThreadsChain() {
  if (!t_chain) t_chain = new ChainThread;
  return *t_chain;
}

void Refresh(ChainSet& c) {
  {
    std::lock_guard<std::mutex> lock(g_filters_mutex);
    c.settings = g_filters;
    c.version = g_filters_version.load(std::memory_order_relaxed);
  }
  const FilterSettings& s = c.settings;
  const ByteTables& tables = Tables();
  c.first_n = static_cast<uint32_t>(s.remove_first_n);
  c.last_n = static_cast<uint32_t>(s.remove_last_n);
  static const char* const kCaseNames[] = {"", "UPPER CASE", "LOWER CASE", "TOGGLE CASE",
                                           "SWAP CASE"};
  c.case_map = nullptr;
  c.case_name = nullptr;
  if (s.case_conversion >= kCaseUpper && s.case_conversion <= kCaseSwap) {
    c.case_name = kCaseNames[s.case_conversion];
    switch (s.case_conversion) {
      case kCaseUpper: c.case_map = tables.upper; break;
      case kCaseLower: c.case_map = tables.lower; break;
      case kCaseToggle: c.case_map = AnsiToggleTable(); break;
      default: c.case_map = tables.swap; break;
    }
  }
  c.keep_class = nullptr;
  c.class_name = nullptr;
  if (s.remove_non_numeric >= 1) {
    c.keep_class = tables.numeric;
    c.class_name = "Remove Non Numeric Characters.";
  } else if (s.remove_non_alnum >= 1) {
    c.keep_class = tables.alnum;
    c.class_name = "Remove Non Alpha Numeric Characters.";
  }
  c.remove_cr = s.remove_cr >= 1;
  c.removes.clear();
  for (int i = kFirstRemoveEntry; i < kFirstRemoveEntry + kTextFiltersPerKind; ++i) {
    const TextFilterEntry& e = s.text_filters[i];
    if (!e.in_use) break;
    c.removes.push_back({&e, "Remove Filter, removing " + e.find_display + ScopeText(e.scope)});
  }
  c.replaces.clear();
  for (int i = kFirstReplaceEntry; i < kFirstReplaceEntry + kTextFiltersPerKind; ++i) {
    const TextFilterEntry& e = s.text_filters[i];
    if (!e.in_use) break;
    c.replaces.push_back({&e, "Replace Filter, replace " + e.find_display + " with " +
                                  e.replace_display + ScopeText(e.scope)});
  }
  c.prefix = !s.prefix.empty();
  c.suffix = !s.suffix.empty();
  c.prefix_memo.Reset(s.prefix);
  c.suffix_memo.Reset(s.suffix);
}

// The thread's copy of the set, taken anew when the program-wide set has changed.
ChainSet& CurrentSet(ChainThread& t) {
  if (g_filters_version.load(std::memory_order_acquire) != t.set.version) Refresh(t.set);
  return t.set;
}

// Appends text to a line being built; returns the new length.
size_t Put(char* line, size_t at, const char* text, size_t n) {
  memcpy(line + at, text, n);
  return at + n;
}
size_t Put(char* line, size_t at, const char* text) { return Put(line, at, text, strlen(text)); }

const SlotLines& LinesFor(ChainThread& t, int slot) {
  SlotLines& l = t.slot_lines;
  if (l.version == t.set.version && l.slot == slot) return l;
  const ChainSet& c = t.set;
  // "FILTER " + the label and one blank + "> "
  char label[10];
  const size_t label_length = FormatDeviceDisplayName(slot, label);
  size_t n = Put(l.filter, 0, "FILTER ");
  n = Put(l.filter, n, label, label_length);
  n = Put(l.filter, n, " > ");
  l.filter_length = n;
  l.filter[n] = '\0';
  if (c.case_name) {
    size_t k = Put(l.case_line, 0, l.filter, n);
    k = Put(l.case_line, k, "CONVERSION (");
    k = Put(l.case_line, k, c.case_name);
    k = Put(l.case_line, k, ")");
    l.case_line[k] = '\0';
  }
  if (c.class_name) {
    const size_t k = Put(l.class_line, Put(l.class_line, 0, l.filter, n), c.class_name);
    l.class_line[k] = '\0';
  }
  const size_t k = Put(l.cr_line, Put(l.cr_line, 0, l.filter, n), "Remove Carriage Return.");
  l.cr_line[k] = '\0';
  l.slot = slot;
  l.version = c.version;
  return l;
}

// "FILTER <label> > <what><n> bytes (<the bytes>)" into line.
const char* CutLine(std::vector<char>& line, const SlotLines& l, const char* what, uint32_t n,
                    const char* bytes, size_t length) {
  char* out = line.data();
  size_t k = Put(out, 0, l.filter, l.filter_length);
  k = Put(out, k, what);
  k += PutDecimal(out + k, n);
  k = Put(out, k, " bytes (");
  k = Put(out, k, bytes, length);
  k = Put(out, k, ")");
  out[k] = '\0';
  return out;
}

// The chain proper on record[0..length), written back cut to the record's room. The
// status lines are collected in t.lines and written by the caller after the record.
// Returns their count.
size_t RunChain(ChainThread& t, ChainSet& c, int slot, char* record, size_t capacity,
                size_t length) {
  size_t lines = 0;
  char* base = t.work[0].data();
  char* other = t.work[1].data();
  memcpy(base, record, length);
  char* r = base;
  size_t n = length;
  const SlotLines& l = LinesFor(t, slot);

  if (c.first_n != 0 && n > c.first_n) {
    t.lines[lines++] = CutLine(t.first_line, l, "Remove first ", c.first_n, r, c.first_n);
    r += c.first_n;
    n -= c.first_n;
  }

  if (c.case_map) {
    const unsigned char* map = c.case_map;
    for (size_t i = 0; i < n; ++i) r[i] = static_cast<char>(map[static_cast<unsigned char>(r[i])]);
    t.lines[lines++] = l.case_line;
  }

  if (c.last_n != 0 && n > c.last_n) {
    t.lines[lines++] = CutLine(t.last_line, l, "Remove Last ", c.last_n, r + (n - c.last_n),
                               c.last_n);
    n -= c.last_n;
  }

  size_t written = 0;
  if (n != 0) {
    if (c.keep_class) {
      t.lines[lines++] = l.class_line;
      n = KeepOnly(r, n, c.keep_class);
    }

    if (c.remove_cr) {
      n = KeepOnly(r, n, Tables().not_cr_lf);
      t.lines[lines++] = l.cr_line;
    }

    for (const TextStep& step : c.removes) {
      t.lines[lines++] = step.line.c_str();
      n = ReplaceInScope(r, n, step.entry->find_text, std::string(), step.entry->scope, r, n);
    }

    for (const TextStep& step : c.replaces) {
      t.lines[lines++] = step.line.c_str();
      // Cut after every filter, not once at the end: twenty growing replacements
      // would otherwise multiply the record's size twenty times over.
      n = ReplaceInScope(r, n, step.entry->find_text, step.entry->replace_text,
                         step.entry->scope, other, kRecordMax);
      std::swap(base, other);
      r = base;
    }

    // Runs even when the record was emptied above: prefix and suffix still apply.
    // prefix + record + suffix, cut to the record's room.
    Output out(record, std::min(kRecordMax, capacity - 1));
    size_t size = 0;
    if (c.prefix) {
      const char* prefix = c.prefix_memo.Expand(slot, &size);
      out.Put(prefix, size);
    }
    out.Put(r, n);
    if (c.suffix) {
      const char* suffix = c.suffix_memo.Expand(slot, &size);
      out.Put(suffix, size);
    }
    written = out.size();
  }
  record[written] = '\0';
  return lines;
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

int RunScript(const std::string& sql) { return ExecuteScript(sql.c_str()) < 0 ? 0 : 1; }

// The row's raw_device_name: "COM<n>" for a COM port, the device's raw name for a
// keyboard device, and none (NULL) for the program-wide row of slot 0, which the loader
// finds by its comport alone.
const char* RawNameForSlot(int slot, std::string& name) {
  if (slot <= 0) return nullptr;
  name = slot <= kLastComSlot ? "COM" + std::to_string(slot) : GetRawDeviceNameAtIndex(slot);
  return name.c_str();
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
  ChangeFilters([&](FilterSettings& f) { f = settings; });
}

bool DuplicateSuppressionOn() { return g_duplicates_on.load(std::memory_order_relaxed); }

// ------------------------------------------------------------ loaders

int LoadSQLRemoveReplaces(const char* query, int load_position, TextFilterTable& table) {
  const char* kFn = kLoadRemoveReplacesCaption;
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
  const char* kFn = kLoadFilterSettingsCaption;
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

    ChangeFilters([&](FilterSettings& f) {
      f.case_conversion = case_conversion;
      f.remove_cr = remove_cr;
      f.remove_non_numeric = non_numeric;
      f.remove_non_alnum = non_alnum;
      f.suppress_duplicates = duplicates;
      f.remove_first_n = first_n;
      f.remove_last_n = last_n;
      for (const Kind& k : kinds) {
        if (!k.loaded) continue;
        TextFilterEntry* to = KindEntries(f.text_filters, k.kind);
        TextFilterEntry* from = KindEntries(table, k.kind);
        for (int i = 0; i < kTextFiltersPerKind; ++i) to[i] = std::move(from[i]);
      }
    });
  } catch (...) {
    ReportCaught(kFn);
  }
}

void LoadPrefixSuffix() {
  const char* kFn = kLoadPrefixSuffixCaption;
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
    ChangeFilters([&](FilterSettings& f) {
      if (read[0]) f.prefix = texts[0];
      if (read[1]) f.suffix = texts[1];
    });
  } catch (...) {
    ReportCaught(kFn);
  }
}

// ------------------------------------------------------------ the chain

void ApplyFilters(char* record, size_t capacity, int slot) {
  if (!record || capacity == 0) return;
  try {
    ChainThread& t = ThisThreadsChain();
    ChainSet& set = CurrentSet(t);
    const size_t length = strnlen(record, capacity);
    t.Fit(length);
    const size_t lines = RunChain(t, set, slot, record, capacity, length);
    for (size_t i = 0; i < lines; ++i) StatusLog(t.lines[i]);
  } catch (...) {
    ReportCaught("ApplyFilters");
  }
}

void ReleaseThreadFilterState() {
  delete t_chain;
  t_chain = nullptr;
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
  ChangeFilters([&](FilterSettings& f) {
    f.*field = value;
    if (switch_other_off) f.*other = 0;
  });
  int stored = SetGlobalFilterSetting(filtertype, value) ? 1 : 0;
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
  ShowBox(kErrorCaption, text.c_str(), kErrorBoxStyle);
  return false;
}

int SaveTextFilters(TextFilterKind kind, const std::vector<TextFilterEntry>& entries, int slot) {
  try {
    const bool remove = kind == TextFilterKind::Remove;
    const int type = remove ? kFilterRemoveText : kFilterReplaceText;
    const int first_position = remove ? 1 : 21;
    const size_t count = std::min(entries.size(), static_cast<size_t>(kTextFiltersPerKind));
    std::string raw_text;
    const char* raw_name = RawNameForSlot(slot, raw_text);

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
                                   "values(%d, %d, '%q', %d, %d, %Q); ",
                                   type, slot, e.find_display.c_str(), e.scope, position,
                                   raw_name)
                 : sqlite3_mprintf("Insert into SMX_COM_PORT_FILTERS (filtertype, comport, "
                                   "filterdatas1, filterdatas2, filterdatai1, filterdatai2, "
                                   "raw_device_name) values(%d, %d, '%q', '%q', %d, %d, %Q);",
                                   type, slot, e.find_display.c_str(), e.replace_display.c_str(),
                                   e.scope, position, raw_name));
      if (!insert) return 0;
      script += insert.c_str();
    }
    script += " COMMIT;";

    ChangeFilters([&](FilterSettings& f) {
      TextFilterEntry* to = KindEntries(f.text_filters, kind);
      for (int i = 0; i < kTextFiltersPerKind; ++i)
        to[i] = i < static_cast<int>(fresh.size()) ? fresh[i] : TextFilterEntry();
    });
    return RunScript(script);
  } catch (...) {
    ReportCaught("SaveTextFilters");
    return 0;
  }
}

int DeleteTextFilter(TextFilterKind kind, int index) {
  const int first = kind == TextFilterKind::Remove ? kFirstRemoveEntry : kFirstReplaceEntry;
  if (index < first || index >= first + kTextFiltersPerKind) {
    ShowBox(kErrCaption, kDeleteFilterFailed, kErrorBoxStyle);
    return 0;
  }
  ChangeFilters([&](FilterSettings& f) {
    TextFilterTable& t = f.text_filters;
    const int last = first + kTextFiltersPerKind - 1;
    for (int i = index; i < last; ++i) t[i] = std::move(t[i + 1]);
    t[last] = TextFilterEntry();
  });
  return 1;
}

int SaveRemoveFirstLast(int filtertype, int slot, const char* field_text) {
  if (filtertype != kFilterRemoveFirst && filtertype != kFilterRemoveLast) return 0;
  try {
    const std::string text = Trimmed(field_text);
    const int value = text.empty() ? -1 : NumberFromText(text.c_str());
    ChangeFilters([&](FilterSettings& f) {
      (filtertype == kFilterRemoveFirst ? f.remove_first_n : f.remove_last_n) = value;
    });
    // The set is program-wide and is loaded from the type's first row, so the rows
    // other slots' dialogs saved go too: otherwise one of them could win at the next
    // start over what the user has just entered.
    SqlText del(sqlite3_mprintf("Delete from SMX_COM_PORT_FILTERS %s ",
                                GetFiltersWhereClouse(filtertype, 0).c_str()));
    if (!del || SQL_Execute(db_main, del.c_str()) < 0) {
      StatusLog(WithDetail(kErrFilterDelete, LastDatabaseMessage()).c_str());
      return 0;
    }
    return SetDBIntSetting(filtertype, slot, value) ? 1 : 0;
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
      std::string raw_text;
      SqlText insert(sqlite3_mprintf(
          "INSERT Into SMX_COM_PORT_FILTERS (filterdatas1, filtertype, comport, fenabled, "
          "raw_device_name) values ('%q',%d,%d, 1, %Q); ",
          value.c_str(), filtertype, slot, RawNameForSlot(slot, raw_text)));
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

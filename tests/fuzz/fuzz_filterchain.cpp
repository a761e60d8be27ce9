// The filter chain with every filter on: first and last n, case, a character class,
// CR/LF, remove and replace lists (byte codes, every kind of scope, a growing
// replacement) and a prefix and a suffix full of tokens.
//
// Input: clock choice, slot (2 bytes), mode bits, first/last n, scope, capacity (2
// bytes); with mode bit 4 a find text and a replacement, each ended by a zero byte;
// then the record (up to its first zero byte).
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/notify.h"
#include "errors/errorlist.h"
#include "serial/porttable.h"
#include "fuzz_support.h"
#include "pipeline/dispatch.h"
#include "pipeline/filters.h"
#include "pipeline/placeholders.h"

namespace {

constexpr size_t kRecordCapacity = kDispatchRecordMax + 1;  // the dispatch's buffer
constexpr size_t kCanary = 32;
constexpr char kCanaryByte = '\x5A';

class Watcher : public NotifySink {
 public:
  void StatusLine(const std::string& text) override {
    const bool known = text.rfind("FILTER ", 0) == 0 ||
                       text.rfind("Remove Filter, removing ", 0) == 0 ||
                       text.rfind("Replace Filter, replace ", 0) == 0;
    FUZZ_CHECK(known);
  }
  int Box(const std::string&, const std::string&, unsigned) override {
    FUZZ_CHECK(!"the chain never shows a box");
    return 0;
  }
  void Balloon(const std::string&, const std::string&, unsigned, BalloonIcon) override {
    FUZZ_CHECK(!"the chain never shows a balloon");
  }
};

void Watch() {
  static Watcher* watcher = [] {
    auto* w = new Watcher;
    SetNotifySink(w);
    return w;
  }();
  (void)watcher;
}

const char* const kPrefix = "{DAY}.{month}.{YR} {HOUR}:{MINUTE}:{SECOND}.{MILSEC} #{SCOUNTER} "
                            "{ASCII_HOUR}{HEX_DAY}{COMPORT}|";
const char* const kSuffix = "|{PCOUNTER}{CR}{LF}{TAB}{65}{256}{6a}{DAYNAME}{";

struct Chain {
  FilterSettings settings;
  std::string allowed;  // bytes that may stand between prefix and suffix
};

Chain MakeChain(FuzzInput& in) {
  Chain c;
  FilterSettings& s = c.settings;
  const uint8_t mode = in.Byte();
  const uint8_t cuts = in.Byte();
  const int scope = in.Byte() % 8;
  s.case_conversion = kCaseUpper + (mode & 3);
  // Both class filters on: only the non-numeric one runs. Otherwise the wider class.
  const bool numeric = mode & 4;
  s.remove_non_numeric = numeric ? 1 : 0;
  s.remove_non_alnum = 1;
  s.remove_cr = 1;
  s.suppress_duplicates = 1;
  s.remove_first_n = 1 + cuts % 6;
  s.remove_last_n = 1 + (cuts >> 4) % 6;
  const int sign = (mode & 8) ? -1 : 1;
  s.prefix = kPrefix;
  s.suffix = kSuffix;

  std::vector<TextFilterEntry> removes = {
      MakeTextFilterEntry("{13}", "", 0),   MakeTextFilterEntry("--", "", sign * scope),
      MakeTextFilterEntry("0", "", -sign * 2), MakeTextFilterEntry("{0}", "", 0),
      MakeTextFilterEntry("AB", "", INT_MAX), MakeTextFilterEntry(",", "", INT_MIN),
      MakeTextFilterEntry("{44}{46}", "", 1),
  };
  std::vector<TextFilterEntry> replaces = {
      MakeTextFilterEntry(".", "{13}{10}", 0),
      MakeTextFilterEntry("-", "minus", sign * scope),
      MakeTextFilterEntry("9", "", 0),
      MakeTextFilterEntry("a", "aa", 0),
      MakeTextFilterEntry("5", std::string(300, '5'), -sign * 4),
      MakeTextFilterEntry("1", "{123}1{125}", INT_MIN),
  };
  if (mode & 16) {
    const std::string find = in.Until(0);
    const std::string replacement = in.Until(0);
    removes.insert(removes.begin(), MakeTextFilterEntry(find, "", sign * scope));
    replaces.insert(replaces.begin(), MakeTextFilterEntry(find, replacement, -sign * scope));
  }
  for (size_t i = 0; i < removes.size() && i < kTextFiltersPerKind; ++i)
    s.text_filters[kFirstRemoveEntry + i] = removes[i];
  for (size_t i = 0; i < replaces.size() && i < kTextFiltersPerKind; ++i)
    s.text_filters[kFirstReplaceEntry + i] = replaces[i];

  c.allowed = "0123456789,-.";
  if (!numeric) {
    for (char l = 'A'; l <= 'Z'; ++l) c.allowed += l;
    for (char l = 'a'; l <= 'z'; ++l) c.allowed += l;
  }
  for (const TextFilterEntry& e : replaces) c.allowed += e.replace_text;
  return c;
}

std::string Filtered(const std::string& record, size_t capacity, int slot) {
  std::unique_ptr<char[]> buffer(new char[capacity + kCanary]);
  memset(buffer.get(), kCanaryByte, capacity + kCanary);
  memcpy(buffer.get(), record.data(), record.size());
  buffer[record.size()] = '\0';
  ApplyFilters(buffer.get(), capacity, slot);
  const size_t length = strnlen(buffer.get(), capacity);
  FUZZ_CHECK(length < capacity);
  for (size_t i = capacity; i < capacity + kCanary; ++i) FUZZ_CHECK(buffer[i] == kCanaryByte);
  return std::string(buffer.get(), length);
}

bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Watch();
  FuzzInput in(data, size);
  UseFixedClock(in.Byte());
  const int slot = in.Word() % kSlotCount;
  records_total.store(1);
  PortTable[slot].record_counter.store(0);
  const size_t capacity = 1 + in.Word() % kRecordCapacity;
  const Chain chain = MakeChain(in);
  SetFilterSettings(chain.settings);
  const std::string record = CutAtZero(in.Rest()).substr(0, capacity - 1);
  const size_t errors_before = ErrorListSnapshot().size();

  const std::string out = Filtered(record, capacity, slot);
  const size_t limit = std::min<size_t>(kMaxExpandedText, capacity - 1);
  FUZZ_CHECK(out.size() <= limit);
  FUZZ_CHECK(ErrorListSnapshot().size() == errors_before);
  FUZZ_CHECK(Filtered(record, capacity, slot) == out);

  // A record cannot be emptied before the prefix step by the cuts alone (they need
  // a longer record), so only an empty record comes out without prefix and suffix.
  if (record.empty()) {
    FUZZ_CHECK(out.empty());
  } else {
    const std::string prefix = ExpandPlaceholders(chain.settings.prefix, slot);
    const std::string suffix = ExpandPlaceholders(chain.settings.suffix, slot);
    FUZZ_CHECK(StartsWith(out, prefix.substr(0, out.size())));
    if (out.size() < limit) {
      FUZZ_CHECK(out.size() >= prefix.size() + suffix.size());
      FUZZ_CHECK(out.compare(out.size() - suffix.size(), suffix.size(), suffix) == 0);
      const std::string middle =
          out.substr(prefix.size(), out.size() - prefix.size() - suffix.size());
      FUZZ_CHECK(middle.find_first_not_of(chain.allowed) == std::string::npos);
    }
  }

  return 0;
}

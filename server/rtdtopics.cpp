/*
 * Turns a topic's strings into a port slot and field, and turns the newest state of each port into
 * the values a topic shows. ParseRtdTopic yields an RtdTopic, and RtdPorts::ValueOf reads a value
 * for it (text, number or time). NthNumber picks the numbers that NUMBER topics show out of a
 * record. RtdTopicTable keeps only a set of due topic ids: Changed marks ids as due, and TakeDue
 * reads their values and clears the set.
 */
#include "server/rtdtopics.h"

#include <cstdlib>
#include <cwctype>

#include "server/requestcode.h"

namespace {

constexpr int kFirstKbdSlot = 257;  // KBD1; COM ports are slots 1..256
// KBD1..KBD98 fill slots 257..354.
constexpr int kLastSlot = 354;

std::wstring Trimmed(const std::wstring& s) {
  size_t begin = 0, end = s.size();
  while (begin < end && std::iswspace(s[begin])) ++begin;
  while (end > begin && std::iswspace(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

std::wstring Upper(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

// "COM5" is slot 5, "KBD1" slot 257; 0 for anything else.
int SlotOf(const std::wstring& name) {
  const std::wstring upper = Upper(Trimmed(name));
  // Four to six characters allow at most three digits, so n cannot overflow ("COM999" is 999 and
  // is rejected below).
  if (upper.size() < 4 || upper.size() > 6) return 0;
  const std::wstring kind = upper.substr(0, 3);
  int n = 0;
  for (size_t i = 3; i < upper.size(); ++i) {
    if (upper[i] < L'0' || upper[i] > L'9') return 0;
    n = n * 10 + (upper[i] - L'0');
  }
  // Also rejects "COM0" and "KBD0" before the range checks.
  if (upper[3] == L'0') return 0;  // "COM05" is no port name
  if (kind == L"COM") return n >= 1 && n <= 256 ? n : 0;
  // "KBD98" is 257 + 98 - 1 = 354, the last slot; "KBD99" gives 0.
  if (kind == L"KBD") return n >= 1 && n <= kLastSlot - kFirstKbdSlot + 1 ? kFirstKbdSlot + n - 1 : 0;
  return 0;
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

RtdValue Text(std::wstring text) {
  RtdValue v;
  v.text = std::move(text);
  return v;
}

RtdValue Number(double number, RtdValue::Kind kind = RtdValue::Kind::kNumber) {
  RtdValue v;
  v.kind = kind;
  v.number = number;
  return v;
}

}  // namespace

RtdTopic ParseRtdTopic(const std::vector<std::wstring>& strings) {
  RtdTopic topic;
  // slot stays 0, so ValueOf shows the problem text in the cell.
  if (strings.empty() || Trimmed(strings[0]).empty()) {
    topic.problem = L"Serimux: name a port, such as \"COM5\" or \"KBD1\".";
    return topic;
  }
  const int slot = SlotOf(strings[0]);
  if (!slot) {
    topic.problem = L"Serimux: \"" + strings[0] + L"\" is no port; name one such as \"COM5\" or \"KBD1\".";
    return topic;
  }
  // A missing field is the empty string, which matches the first table entry and means DATA.
  const std::wstring field = strings.size() > 1 ? Upper(Trimmed(strings[1])) : std::wstring();
  static const struct {
    const wchar_t* name;
    RtdField field;
  } kFields[] = {{L"", RtdField::kData},         {L"DATA", RtdField::kData},
                 {L"TIME", RtdField::kTime},     {L"COUNT", RtdField::kCount},
                 {L"STATUS", RtdField::kStatus}, {L"NUMBER", RtdField::kNumber}};
  for (const auto& f : kFields) {
    if (field == f.name) {
      topic.slot = slot;
      topic.field = f.field;
      return topic;
    }
  }
  // NUMBER2 .. NUMBER99.
  if (field.size() > 6 && field.size() <= 8 && field.compare(0, 6, L"NUMBER") == 0 && field[6] >= L'1' &&
      field[6] <= L'9' && (field.size() == 7 || (field[7] >= L'0' && field[7] <= L'9'))) {
    topic.slot = slot;
    topic.field = RtdField::kNumber;
    // At most two digits, so stoi cannot fail here; "NUMBER1" also lands here and means the first
    // number.
    topic.number = std::stoi(field.substr(6));
    return topic;
  }
  topic.problem = L"Serimux: \"" + strings[1] + L"\" is no field; use DATA, TIME, COUNT, STATUS or NUMBER.";
  return topic;
}

// Each pass of the loop skips to the next digit run; while n is above 1 it steps past that number
// and its fraction. For "a1.5 b2" with n 2, it skips "1.5" and stops on '2'. Any n of 1 or less
// means the first number.
bool NthNumber(const std::wstring& record, int n, double* value) {
  const size_t size = record.size();
  size_t start = 0;
  for (;;) {
    while (start < size && !IsDigit(record[start])) ++start;
    if (start == size) return false;
    if (n <= 1) break;
    // Past this number: its digits, and a point with digits after it.
    while (start < size && IsDigit(record[start])) ++start;
    if (start + 1 < size && record[start] == L'.' && IsDigit(record[start + 1])) {
      ++start;
      while (start < size && IsDigit(record[start])) ++start;
    }
    --n;
  }
  // The numeral in ASCII, for strtod's rounding (serimuxsrv keeps the "C" locale).
  const bool leading_point = start > 0 && record[start - 1] == L'.';  // ".5"
  std::string numeral = leading_point ? "0." : "";
  size_t end = start;
  while (end < size && IsDigit(record[end])) numeral += static_cast<char>(record[end++]);
  if (!leading_point && end + 1 < size && record[end] == L'.' && IsDigit(record[end + 1])) {
    numeral += '.';
    for (++end; end < size && IsDigit(record[end]); ++end) numeral += static_cast<char>(record[end]);
  }
  // Start the sign search before the point of ".5", then skip blanks and tabs.
  size_t before = leading_point ? start - 1 : start;
  while (before > 0 && (record[before - 1] == L' ' || record[before - 1] == L'\t')) --before;
  bool negative = false;
  // In "5-3" the second number is 3, not -3, because a digit stands before the '-'.
  if (before > 0 && (record[before - 1] == L'-' || record[before - 1] == L'+') &&
      (before == 1 || !std::iswalnum(record[before - 2])))
    negative = record[before - 1] == L'-';
  // The numeral holds only ASCII digits and at most one point, so strtod reads all of it.
  const double number = std::strtod(numeral.c_str(), nullptr);
  *value = negative ? -number : number;
  return true;
}

void RtdPorts::Record(int slot, const std::wstring& text, double time) {
  // The first record of a slot creates its Port; count counts records since the last reset of the
  // RtdPorts.
  Port& p = ports_[slot];
  p.data = text;
  p.time = time;
  p.count += 1;
}

void RtdPorts::State(int slot, int32_t state) { ports_[slot].state = state; }

void RtdPorts::Linked(bool linked) { linked_ = linked; }

RtdValue RtdPorts::ValueOf(const RtdTopic& topic) const {
  if (!topic.slot) return Text(topic.problem);
  const auto it = ports_.find(topic.slot);
  // A slot never heard from reads as a default Port: empty data, no time, count 0, state closed.
  const Port none;
  const Port& p = it == ports_.end() ? none : it->second;
  switch (topic.field) {
    case RtdField::kData: return Text(p.data);
    // A time of 0 means no record yet, shown as an empty cell rather than the date 1899-12-30.
    case RtdField::kTime: return p.time > 0 ? Number(p.time, RtdValue::Kind::kTime) : Text(L"");
    case RtdField::kCount: return Number(p.count);
    case RtdField::kNumber: {
      double n = 0;
      return NthNumber(p.data, topic.number, &n) ? Number(n) : Text(L"");
    }
    case RtdField::kStatus:
      // While serimux is not linked, every STATUS topic reads "serimux is not running", whatever
      // the port's last state.
      if (!linked_) return Text(kRtdStatusNotRunning);
      if (p.state == kPortStateOpen) return Text(kRtdStatusOpen);
      if (p.state == kPortStateDeviceGone) return Text(kRtdStatusDeviceGone);
      return Text(kRtdStatusClosed);
  }
  return Text(L"");
}

void RtdTopicTable::Connect(long id, RtdTopic topic) {
  topics_[id] = std::move(topic);
  due_.erase(id);  // its value goes back with the connect
}

void RtdTopicTable::Disconnect(long id) {
  topics_.erase(id);
  due_.erase(id);
}

bool RtdTopicTable::Changed(int slot) {
  // Returns true only when the set goes from empty to not empty, so a client has at most one
  // notice outstanding until TakeDue empties the set. Topics with slot 0 never become due.
  const bool was_due = !due_.empty();
  for (const auto& entry : topics_)
    if (entry.second.slot && (slot == 0 || entry.second.slot == slot)) due_.insert(entry.first);
  return !was_due && !due_.empty();
}

std::vector<std::pair<long, RtdValue>> RtdTopicTable::TakeDue(const RtdPorts& ports) {
  std::vector<std::pair<long, RtdValue>> values;
  values.reserve(due_.size());
  // Ids come out in ascending order because due_ is a std::set.
  for (long id : due_) {
    const auto it = topics_.find(id);
    if (it != topics_.end()) values.emplace_back(id, ports.ValueOf(it->second));
  }
  due_.clear();
  return values;
}

double OleDate(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  // Days from 1899-12-30 by the civil calendar (days_from_civil, proleptic Gregorian).
  const int y = year - (month <= 2);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days_since_1970 = static_cast<long>(era) * 146097 + doe - 719468;
  // 1970-01-01 at noon gives 25569.5.
  const long days = days_since_1970 + 25569;  // 1970-01-01 is OLE day 25569
  const double fraction = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / 86400000.0;
  return static_cast<double>(days) + fraction;
}

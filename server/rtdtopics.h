// The real-time data server's model, portable: what a topic's strings mean, the newest
// of every port as the server has it, and the values Excel is given. Only the newest
// value of a port is kept, and a topic only remembers that it is due: a client that
// stops asking for its values costs nothing that grows.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

enum class RtdField { kData, kTime, kCount, kStatus, kNumber };

// One topic: =RTD("SERIMUX.RTD",,"COM5","NUMBER") is strings {"COM5", "NUMBER"}.
struct RtdTopic {
  int slot = 0;  // 0: the strings name no port; problem says why
  RtdField field = RtdField::kData;
  int number = 1;  // NUMBER: the first number of the record; NUMBER2: the second, ...
  std::wstring problem;
};

// The port ("COM5", "KBD1"; any letter case, blanks around it ignored) and the field
// (DATA when left out; NUMBER2 .. NUMBER99 pick a later number of the record).
RtdTopic ParseRtdTopic(const std::vector<std::wstring>& strings);

// The n-th decimal number in a record (n from 1), with its sign: the first of
// "ST,GS,+ 0012.41 kg" is 12.41, of "NT,-  1.5" -1.5. A sign counts only when blanks at
// most stand between it and the digits and no letter or digit stands before it ("ID-12"
// is 12). After a date stamp "2026-12-14 09:38:06 " a weight is the seventh. False when
// the record has fewer.
bool NthNumber(const std::wstring& record, int n, double* value);

// What Excel is given: a text (BSTR), a number (VT_R8) or a time (VT_DATE, local).
struct RtdValue {
  enum class Kind { kText, kNumber, kTime } kind = Kind::kText;
  std::wstring text;
  double number = 0;
  bool operator==(const RtdValue& o) const { return kind == o.kind && text == o.text && number == o.number; }
};

// The texts of a STATUS topic.
constexpr const wchar_t* kRtdStatusOpen = L"open";
constexpr const wchar_t* kRtdStatusClosed = L"closed";
constexpr const wchar_t* kRtdStatusDeviceGone = L"device gone";
constexpr const wchar_t* kRtdStatusNotRunning = L"serimux is not running";

// The newest of every port, as serimux told the server.
class RtdPorts {
 public:
  // A record of slot arrived at time (an OLE date, local time).
  void Record(int slot, const std::wstring& text, double time);
  // The port's state (kPortState* of requestcode.h).
  void State(int slot, int32_t state);
  // Whether serimux is linked to the server; without it every STATUS says so.
  void Linked(bool linked);
  bool linked() const { return linked_; }
  RtdValue ValueOf(const RtdTopic& topic) const;

 private:
  struct Port {
    std::wstring data;
    double time = 0;  // 0: no record yet
    double count = 0;
    int32_t state = 0;
  };
  std::map<int, Port> ports_;
  bool linked_ = false;
};

// One client's topics (Excel's topic ids), and which of them are due a new value.
class RtdTopicTable {
 public:
  void Connect(long id, RtdTopic topic);
  void Disconnect(long id);
  // Something of slot changed (0: of every port): its topics are due. True when nothing
  // was due before, so the client is to be told.
  bool Changed(int slot);
  // The due topics with their values now; none is due afterwards.
  std::vector<std::pair<long, RtdValue>> TakeDue(const RtdPorts& ports);
  size_t size() const { return topics_.size(); }

 private:
  std::map<long, RtdTopic> topics_;
  std::set<long> due_;
};

// An OLE automation date (days since 1899-12-30, the fraction the time of day) from a
// local calendar time with milliseconds.
double OleDate(int year, int month, int day, int hour, int minute, int second, int millisecond);

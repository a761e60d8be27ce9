// The filter dialogs of the terminal menu under Wine, as a user works with them: each
// is opened from the menu, typed into and closed with OK; what it saved is read back
// from velmora.db, from the dialog opened again, and from the log file that the next
// record from a COM port reaches.
#include <gtest/gtest.h>
#include <time.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "harness/wine_harness.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {

// Controls of the filter dialogs.
constexpr int kAllPorts = 700, kList = 701, kFind = 702, kReplace = 703, kScopeAll = 704,
              kScopeFirst = 705, kFirstBytes = 706, kScopeLast = 707, kLastBytes = 708, kAdd = 709,
              kDelete = 710, kFirstCaption = 711, kFirstN = 712, kLastCaption = 713, kLastN = 714,
              kText = 715;
constexpr int kOk = 1, kCancel = 2;

std::string Id(int id) { return std::to_string(id); }

void OpenFromMenu(int menu_id, const std::string& title) {
  EXPECT_EQ(Driver({"open", kTitle, Id(menu_id)})[0], "OPENED " + Id(menu_id));
  ASSERT_EQ(Driver({"wait", title, "20000"}), std::vector<std::string>{"WINDOW 1"}) << title;
}

void Close(const std::string& title, int button) {
  Driver({"click", title, Id(button)});
  EXPECT_EQ(Driver({"wait", title, "0"}), std::vector<std::string>{"WINDOW 0"}) << title;
}

// The lines the dialog's list shows.
std::vector<std::string> ListLines(const std::string& title) {
  std::vector<std::string> lines;
  for (const std::string& line : Driver({"items", title, Id(kList)}))
    if (line.rfind("ITEM ", 0) == 0) lines.push_back(line.substr(5));
  return lines;
}

void ExpectAllPortsNote(const std::string& title) {
  const Control note = Controls(title)[kAllPorts];
  EXPECT_TRUE(note.visible) << title;
  EXPECT_NE(note.text.find("applies to all ports"), std::string::npos) << title << ": " << note.text;
}

std::string Today(const char* format) {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char text[64];
  strftime(text, sizeof text, format, &local);
  return text;
}

std::string Replaced(std::string text, const std::string& token, const std::string& by) {
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + by.size()))
    text.replace(at, token.size(), by);
  return text;
}

// What COM5's log file holds so far, and the records that add to it.
class LogOfCom5 {
 public:
  explicit LogOfCom5(const Installation& inst) : path_(inst.logs() + "/SMX_LOG5.TXT") {}
  // The device sends record; the file must grow by logged ("{DAY}": the day of the month,
  // of the moment the record was filtered).
  void Expect(wine::VirtualComPort& port, const std::string& record, const std::string& logged) {
    const std::string day_before = Today("%d");
    port.Write(record);
    const std::string day_after = Today("%d");
    std::string seen;
    const bool grown = WaitUntil([&] {
      seen = wine::ReadFile(path_);
      return seen == log_ + Replaced(logged, "{DAY}", day_before) ||
             seen == log_ + Replaced(logged, "{DAY}", day_after);
    });
    EXPECT_TRUE(grown) << "record " << record << "\nlog so far: " << log_ << "\nlog now: " << seen;
    log_ = seen;
  }

 private:
  std::string path_;
  std::string log_;
};

}  // namespace

// Remove and replace lists: the dialog lists what is stored ("Not defined." when
// nothing is), adds what the user types with its scope, refuses a 21st entry with the
// "Max (20)" box, deletes the chosen line; OK stores the list in velmora.db for every
// port, apostrophes included, and the next record is filtered by it.
TEST(FilterDialogs, RemoveAndReplaceListsFilterTheNextRecord) {
  struct Typed {
    std::string find, replace;
    int scope;  // radio button
    std::string n;
  };
  struct Case {
    int menu;
    std::string title;
    int filtertype;
    int seeded;                       // stored "#k" entries before the start
    std::vector<Typed> typed;         // then typed by the user, in this order
    std::vector<std::string> lines;   // what the list shows for the typed ones
    std::string max_box;
    int delete_index;                 // the line deleted after the 21st was refused
    std::string stored;               // the typed ones' rows: texts and scope
    std::string record, logged;
  } cases[] = {
      {5550, "Serimux <REMOVE> Filter", 50, 0,
       {{"O'Brien", "", kScopeAll, ""}, {"0", "", kScopeFirst, "2"}, {"Z", "", kScopeLast, "4"}},
       {"Remove: [O'Brien] from input data.", "Remove: [0] from input data.",
        "Remove: [Z] from input data."},
       "BOX Error|Max (20) number of remove filters reached. Unable to add new filter.", 19,
       "O'Brien||0,0||2,Z||-4", "0010 O'Brien Z ZZ\r\n", "10  Z \r\n"},
      // The remove filters above still apply; none of them finds anything here.
      {5551, "Serimux <REPLACE> Filter", 60, 17,
       {{"kg", "lb's", kScopeAll, ""}, {"1", "I", kScopeFirst, "1"}, {"5", "V", kScopeLast, "3"}},
       {"Replace: [kg] with: [lb's] from input data.", "Replace: [1] with: [I] from input data.",
        "Replace: [5] with: [V] from input data."},
       "BOX Error|Max (20) number of Replace filters reached. Unable to add new filter.", 0,
       "kg|lb's|0,1|I|1,5|V|-3", "15 kg 15\r\n", "I5 lb's 1V\r\n"},
  };

  Installation inst("textfilters", {5});
  for (const Case& c : cases)
    for (int k = 0; k < c.seeded; ++k)
      inst.Sql("insert into SMX_COM_PORT_FILTERS (filtertype, comport, filterdatas1, filterdatas2, "
               "filterdatai1, filterdatai2, raw_device_name) values (" +
               Id(c.filtertype) + ", 5, '#" + Id(k) + "', '?', 0, " + Id(21 + k) + ", 'COM5')");
  wine::VirtualComPort com5(5);
  auto serimux = inst.Start();
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
  EXPECT_FALSE(Menu(inst.trace())[5550].grayed);
  LogOfCom5 log(inst);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const bool replace = c.filtertype == 60;
    auto line_of = [&](const std::string& find) {
      return replace ? "Replace: [" + find + "] with: [?] from input data."
                     : "Remove: [" + find + "] from input data.";
    };
    OpenFromMenu(c.menu, c.title);
    ExpectAllPortsNote(c.title);
    std::vector<std::string> expected;
    for (int k = 0; k < c.seeded; ++k) expected.push_back(line_of("#" + Id(k)));
    EXPECT_EQ(ListLines(c.title),
              expected.empty() ? std::vector<std::string>{"Not defined."} : expected);
    EXPECT_FALSE(Controls(c.title)[kDelete].enabled) << "nothing chosen to delete";

    auto add = [&](const Typed& t) {
      Driver({"type", c.title, Id(kFind), t.find});
      if (replace) Driver({"type", c.title, Id(kReplace), t.replace});
      Driver({"click", c.title, Id(t.scope)});
      if (t.scope != kScopeAll)
        Driver({"type", c.title, Id(t.scope == kScopeFirst ? kFirstBytes : kLastBytes), t.n});
      EXPECT_EQ(Driver({"click", c.title, Id(kAdd)})[0], "CLICKED " + Id(kAdd));
    };
    for (const Typed& t : c.typed) add(t);
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(ListLines(c.title), expected);
    EXPECT_EQ(Controls(c.title)[kFind].text, "") << "the field is ready for the next one";
    // Up to twenty of a kind; the twenty-first is refused and the list stays.
    for (int k = c.seeded; static_cast<int>(expected.size()) < 20; ++k) {
      add({"#" + Id(k), "?", kScopeAll, ""});
      expected.push_back(line_of("#" + Id(k)));
    }
    EXPECT_EQ(ListLines(c.title), expected);
    add({"one too many", "?", kScopeAll, ""});
    EXPECT_TRUE(inst.trace().WaitFor(c.max_box, kStepMs));
    EXPECT_EQ(ListLines(c.title), expected);

    EXPECT_EQ(Driver({"pick", c.title, Id(kList), Id(c.delete_index)})[0],
              "PICKED " + Id(c.delete_index));
    EXPECT_TRUE(Controls(c.title)[kDelete].enabled);
    Driver({"click", c.title, Id(kDelete)});
    expected.erase(expected.begin() + c.delete_index);
    EXPECT_EQ(ListLines(c.title), expected) << "the lines below move up";
    Close(c.title, kOk);

    // Stored for every port, in list order, positions from 1 (remove) or 21 (replace).
    const std::string rows = " from SMX_COM_PORT_FILTERS where filtertype = " + Id(c.filtertype);
    EXPECT_EQ(inst.Query("select filterdatas1 || '|' || ifnull(filterdatas2, '') || '|' || "
                         "filterdatai1" + rows + " and filterdatas1 not like '#%' order by "
                         "filterdatai2"),
              c.stored);
    std::string positions;
    for (int p = 0; p < 19; ++p)
      positions += (p ? "," : "") + Id((replace ? 21 : 1) + p);
    EXPECT_EQ(inst.Query("select filterdatai2" + rows + " order by filterdatai2"), positions);
    EXPECT_EQ(inst.Query("select distinct comport" + rows), "0") << "no port in particular";

    log.Expect(com5, c.record, c.logged);

    // Opened again, the dialog shows what was stored, apostrophes included; Cancel
    // changes nothing.
    OpenFromMenu(c.menu, c.title);
    EXPECT_EQ(ListLines(c.title), expected);
    add({"not kept", "?", kScopeAll, ""});
    Close(c.title, kCancel);
    EXPECT_EQ(inst.Query("select count(*)" + rows), "19");
  }
  inst.Exit(*serimux);
}

// Remove first/last n, prefix and suffix: each dialog shows what is in force, OK stores
// what the user typed (an empty field removes the row) and the next record shows it;
// Cancel keeps what was there.
TEST(FilterDialogs, FirstLastPrefixAndSuffixShapeTheNextRecord) {
  const std::string cut = "Serimux Remove First / Last n Bytes";
  const std::string prefix = "Serimux Prefix", suffix = "Serimux Suffix";
  struct Step {
    int menu;
    const std::string& title;
    std::map<int, std::string> shown;  // fields and captions as the dialog opens
    std::vector<std::pair<int, std::string>> typed;
    int button;
    std::vector<std::pair<std::string, std::string>> stored;  // query, result
    std::string logged;  // from the record ABCD CR LF
  } steps[] = {
      {5552, cut, {{kFirstCaption, "Remove first n: "}, {kLastCaption, "Remove Last n:  "},
                   {kFirstN, "5"}, {kLastN, ""}},
       {{kFirstN, "3"}, {kLastN, ""}}, kOk,
       {{"select comport || ':' || filterdatai1 from SMX_COM_PORT_FILTERS where filtertype = 21",
         "0:3"},
        {"select count(*) from SMX_COM_PORT_FILTERS where filtertype = 22", "0"}},
       "D\r\n"},
      {5553, prefix, {{kText, ""}}, {{kText, "{DAY}'s "}}, kOk,
       {{"select filterdatas1 from SMX_COM_PORT_FILTERS where filtertype = 13", "{DAY}'s "}},
       "{DAY}'s D\r\n"},
      {5554, suffix, {{kText, ""}}, {{kText, "|O'K"}}, kOk,
       {{"select filterdatas1 from SMX_COM_PORT_FILTERS where filtertype = 14", "|O'K"}},
       "{DAY}'s D\r\n|O'K"},
      // An empty first-n field removes the cut and its row.
      {5552, cut, {{kFirstN, "3"}, {kLastN, ""}}, {{kFirstN, ""}, {kLastN, "2"}}, kOk,
       {{"select count(*) from SMX_COM_PORT_FILTERS where filtertype = 21", "0"},
        {"select filterdatai1 from SMX_COM_PORT_FILTERS where filtertype = 22", "2"}},
       "{DAY}'s ABCD|O'K"},
      {5553, prefix, {{kText, "{DAY}'s "}}, {{kText, "[not kept]"}}, kCancel,
       {{"select filterdatas1 from SMX_COM_PORT_FILTERS where filtertype = 13", "{DAY}'s "}},
       "{DAY}'s ABCD|O'K"},
      {5553, prefix, {{kText, "{DAY}'s "}}, {{kText, ""}}, kOk,
       {{"select count(*) from SMX_COM_PORT_FILTERS where filtertype = 13", "0"}}, "ABCD|O'K"},
      {5552, cut, {{kFirstN, ""}, {kLastN, "2"}}, {{kLastN, ""}}, kOk,
       {{"select count(*) from SMX_COM_PORT_FILTERS where filtertype in (21, 22)", "0"}},
       "ABCD\r\n|O'K"},
  };

  Installation inst("cutandaffix", {5});
  // A cut saved earlier for another port is in force for COM5 too, and is replaced.
  inst.Sql("insert into SMX_COM_PORT_FILTERS (filtertype, comport, filterdatai1, raw_device_name) "
           "values (21, 7, 5, 'COM7')");
  wine::VirtualComPort com5(5);
  auto serimux = inst.Start();
  ASSERT_TRUE(inst.trace().WaitFor("STATUS + Connection to COM5 : Connected", kStepMs));
  LogOfCom5 log(inst);
  log.Expect(com5, "ABCDEFG\r\n", "FG\r\n");
  const int boxes = inst.trace().Count("BOX ");  // those of the start

  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + Id(++n) + ": " + s.title);
    OpenFromMenu(s.menu, s.title);
    ExpectAllPortsNote(s.title);
    std::map<int, Control> controls = Controls(s.title);
    for (const auto& [id, text] : s.shown) EXPECT_EQ(controls[id].text, text) << id;
    for (const auto& [id, text] : s.typed) Driver({"type", s.title, Id(id), text});
    Close(s.title, s.button);
    for (const auto& [query, result] : s.stored) EXPECT_EQ(inst.Query(query), result) << query;
    log.Expect(com5, "ABCD\r\n", s.logged);
  }
  EXPECT_EQ(inst.trace().Count("BOX "), boxes) << "nothing went wrong on the way";
  inst.Exit(*serimux);
}

// Command-line switches and the terminal's status log.
#include <gtest/gtest.h>

#include "core/cmdline.h"
#include "core/text.h"
#include "ui/statuslog.h"

// WildcardMatch treats '*' as any run of characters, empty included, and '?' as exactly one
// character, and letter case counts, so "minimize" does not meet "*MINIMIZE*". In "xxaxxbxb" the
// first b after the a is not at the end, so "*a*b" has to move on to the last b; "xxaxxbxc" ends
// in c, so it fails.
TEST(CommandLine, WildcardPatternsAreCaseSensitive) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*MINIMIZE*", "\"C:\\Serimux\\serimux.exe\" MINIMIZE", true},
      {"*MINIMIZE*", "serimux.exe minimize", false},
      {"*uninstall*", "serimux.exe /uninstall", true},
      {"*uninstall*", "serimux.exe /UNINSTALL", false},
      {"*UNLOAD*", "serimux.exe UNLOAD", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*", "", true},
      {"*a*b", "xxaxxbxb", true},
      {"*a*b", "xxaxxbxc", false},
  };
  // Each failing case prints its pattern and text, so the message shows which pair broke.
  for (const Case& c : cases)
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// The switches are found anywhere in the whole line, the quoted program path included: "MINIMIZE"
// sets only minimize, "/uninstall" sets only uninstall, and a bare program name sets neither.
TEST(CommandLine, SwitchesComeFromTheWholeLine) {
  CommandLineSwitches s = ParseCommandLine("\"C:\\Program Files\\Serimux\\serimux.exe\" MINIMIZE");
  EXPECT_TRUE(s.minimize);
  EXPECT_FALSE(s.uninstall);
  s = ParseCommandLine("serimux.exe /uninstall");
  EXPECT_TRUE(s.uninstall);
  EXPECT_FALSE(s.minimize);
  s = ParseCommandLine("serimux.exe");
  EXPECT_FALSE(s.uninstall || s.minimize);
}

TEST(StatusLogModel, KeepsTheLastEightyLines) {
  StatusLogModel log;
  for (int i = 1; i <= 100; ++i) log.Add("line " + std::to_string(i));
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 80u);
  EXPECT_EQ(lines.front(), "line 21");
  EXPECT_EQ(lines.back(), "line 100");
}

// The window adds only what is new; it starts afresh when it fell more than 80 lines
// behind or the log was cleared.
TEST(StatusLogModel, AViewGetsOnlyTheLinesItHasNotShown) {
  StatusLogModel log;
  // seen is the view's cursor into the log; Since moves it on, so the caller keeps it from one
  // call to the next.
  unsigned long long seen = 0;
  bool replace = false;
  for (int i = 1; i <= 3; ++i) log.Add("line " + std::to_string(i));
  EXPECT_EQ(log.Since(seen, replace), (std::deque<std::string>{"line 1", "line 2", "line 3"}));
  EXPECT_FALSE(replace);
  EXPECT_TRUE(log.Since(seen, replace).empty()) << "nothing new";
  log.Add("line 4");
  log.Add("");
  // An empty line that follows an empty line is folded into it, so Add returns false and Since
  // reports only one "".
  EXPECT_FALSE(log.Add("")) << "a folded line is not new";
  EXPECT_EQ(log.Since(seen, replace), (std::deque<std::string>{"line 4", ""}));
  EXPECT_FALSE(replace);
  for (int i = 5; i <= 100; ++i) log.Add("line " + std::to_string(i));
  std::deque<std::string> lines = log.Since(seen, replace);
  EXPECT_TRUE(replace) << "96 new lines: more than are kept";
  ASSERT_EQ(lines.size(), 80u);
  EXPECT_EQ(lines.back(), "line 100");
  // After Clear, the old cursor points past lines that are gone, so Since sets replace.
  log.Clear();
  log.Add("after");
  EXPECT_EQ(log.Since(seen, replace), std::deque<std::string>{"after"});
  EXPECT_TRUE(replace) << "the log was cleared";
  // A zero cursor has shown nothing yet and gets every kept line.
  unsigned long long fresh_view = 0;
  EXPECT_EQ(log.Since(fresh_view, replace), std::deque<std::string>{"after"});
}

TEST(StatusLogModel, RunsOfEmptyLinesFoldToOne) {
  StatusLogModel log;
  log.Add("a");
  EXPECT_TRUE(log.Add(""));
  EXPECT_FALSE(log.Add(""));
  log.Add("b");
  EXPECT_TRUE(log.Add(""));
  // "a", "", "", "b", "" folds to four lines: a, "", b, "".
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "b");
}

TEST(StatusLogModel, LongLinesAreCut) {
  StatusLogModel log;
  log.Add(std::string(3000, 'x'));
  EXPECT_EQ(log.Lines().front().size(), kStatusLineMax);
}

// Mode 0 writes control characters as names in angle brackets. Mode 1 writes hex ("0x41 "), mode 2
// decimal, and mode 3 octal (65 is 101 in octal). A leading tag up to '>' is kept as text, as in
// "COM5>" and "COMMAND>". In "COM12345678>" the '>' is at index 11, too far in, so every byte is
// rendered, the tag included.
TEST(StatusLogModel, DataRenderingFollowsCharTranslation) {
  struct Case {
    std::string data;
    int mode;
    std::string shown;
  } cases[] = {
      {"AB\r\n", 0, "AB<CR><LF>"},
      {"a\tb\x1b", 0, "a<TAB>b<ESC>"},
      {"AB", 1, "0x41 0x42 "},
      {"AB", 2, "65 66 "},
      {"AB", 3, "101 102 "},
      {"COM5>AB", 1, "COM5>0x41 0x42 "},
      {"COMMAND>A", 1, "COMMAND>0x41 "},
      {"COM12345678>A", 2, "67 79 77 49 50 51 52 53 54 55 56 62 65 "},  // ">" too far: no tag
  };
  for (const Case& c : cases) EXPECT_EQ(RenderDataForLog(c.data, c.mode), c.shown) << c.data;
}

// The filter dialogs' list editing: what Add and Delete do to the list the dialog shows
// before OK saves it, the lines it shows, and the remove-first/last-n fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/testkit.h"
#include "pipeline/filters.h"
#include "ui/filterdialogs.h"

namespace {

// Builds a list of count entries whose find texts are "#0", "#1", and so on, each with replace
// text "?" and scope 0, so a case can tell by name which entries are left after a delete.
std::vector<TextFilterEntry> Filled(int count) {
  std::vector<TextFilterEntry> entries;
  for (int i = 0; i < count; ++i)
    entries.push_back(MakeTextFilterEntry("#" + std::to_string(i), "?", 0));
  return entries;
}

// An empty box means AddTextFilterToList must return true and append exactly one entry; any other
// box means it returns false, leaves the list as it was and shows that one system-modal box. Scope
// numbers: "4.9" under LastBytes is stored as -4 (fraction dropped, sign from the choice), "-3"
// under LastBytes stays -3, "2" under FirstBytes is 2, and AllBytes or an empty number gives 0.
// Twenty listed entries of either kind is the refusal point, as is an empty find text.
TEST(FilterDialogRules, AddPutsTheTypedFilterAtTheEndOrSaysWhyNot) {
  struct Case {
    TextFilterKind kind;
    int listed;
    std::string find, replace;
    ScopeChoice scope;
    std::string number;
    int stored_scope;               // of the added entry
    std::string box;                // "" when added
  } cases[] = {
      {TextFilterKind::Remove, 0, "O'Brien", "ignored", ScopeChoice::AllBytes, "7", 0, ""},
      {TextFilterKind::Remove, 3, "0", "", ScopeChoice::FirstBytes, "2", 2, ""},
      {TextFilterKind::Remove, 19, "kg", "", ScopeChoice::LastBytes, "4.9", -4, ""},
      {TextFilterKind::Replace, 0, "kg", "lb's", ScopeChoice::LastBytes, "-3", -3, ""},
      {TextFilterKind::Replace, 5, "{13}", "{10}", ScopeChoice::FirstBytes, "", 0, ""},
      {TextFilterKind::Remove, 20, "x", "", ScopeChoice::AllBytes, "",
       0, "Error|Max (20) number of remove filters reached. Unable to add new filter."},
      {TextFilterKind::Replace, 20, "x", "y", ScopeChoice::AllBytes, "",
       0, "Error|Max (20) number of Replace filters reached. Unable to add new filter."},
      {TextFilterKind::Replace, 2, "", "y", ScopeChoice::AllBytes, "",
       0, "Error|Error, unable to add filter! "},
  };
  for (const Case& c : cases) {
    // Several cases share a find text, so the trace adds the list length to tell failures apart.
    SCOPED_TRACE(c.find + " after " + std::to_string(c.listed));
    // A fresh sink for each case keeps the boxes of one case from being counted in the next.
    RecordingSink sink;
    std::vector<TextFilterEntry> entries = Filled(c.listed);
    const bool added =
        AddTextFilterToList(c.kind, entries, c.find, c.replace, c.scope, c.number);
    EXPECT_EQ(added, c.box.empty());
    if (!added) {
      EXPECT_EQ(entries.size(), static_cast<size_t>(c.listed)) << "the list stays as it was";
      ASSERT_EQ(sink.boxes.size(), 1u);
      // Caption and text are joined with "|" so they can be compared against the table's single
      // expected string.
      EXPECT_EQ(sink.boxes[0].caption + "|" + sink.boxes[0].text, c.box);
      EXPECT_TRUE(sink.boxes[0].style & kBoxSystemModal);
      continue;
    }
    EXPECT_TRUE(sink.boxes.empty());
    ASSERT_EQ(entries.size(), static_cast<size_t>(c.listed) + 1);
    const TextFilterEntry& e = entries.back();
    EXPECT_EQ(e.find_display, c.find);
    EXPECT_EQ(e.replace_display, c.kind == TextFilterKind::Replace ? c.replace : "")
        << "a remove filter has no replacement";
    EXPECT_EQ(e.scope, c.stored_scope);
    // A newly added entry is marked in use with the value 1.
    EXPECT_EQ(e.in_use, 1);
  }
}

// "{13}" and "{9}" are decoded to CR and TAB in the texts the chain searches and writes, while the
// displayed list line keeps the braces exactly as typed.
TEST(FilterDialogRules, ByteCodesAreSearchedDecodedAndShownAsTyped) {
  RecordingSink sink;
  std::vector<TextFilterEntry> entries;
  ASSERT_TRUE(AddTextFilterToList(TextFilterKind::Replace, entries, "{13}", "{9}",
                                  ScopeChoice::AllBytes, ""));
  EXPECT_EQ(entries[0].find_text, "\r");
  EXPECT_EQ(entries[0].replace_text, "\t");
  EXPECT_EQ(TextFilterListLines(TextFilterKind::Replace, entries),
            std::vector<std::string>{"Replace: [{13}] with: [{9}] from input data."});
}

// An index from 0 to size-1 removes that entry and moves the later ones up by one. An index equal
// to the size, a negative index, or any index into an empty list is refused with an "err" box, and
// the list is left unchanged.
TEST(FilterDialogRules, DeleteMovesTheRestUpAndRefusesWhatIsNotListed) {
  struct Case {
    int listed, index;
    std::vector<std::string> left;  // find texts after the delete
    bool refused;
  } cases[] = {
      {3, 0, {"#1", "#2"}, false},
      {3, 1, {"#0", "#2"}, false},
      {3, 2, {"#0", "#1"}, false},
      {3, 3, {"#0", "#1", "#2"}, true},
      {3, -1, {"#0", "#1", "#2"}, true},
      {0, 0, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " of " + std::to_string(c.listed));
    RecordingSink sink;
    std::vector<TextFilterEntry> entries = Filled(c.listed);
    // The return value is true exactly when the case is not refused.
    EXPECT_EQ(DeleteTextFilterFromList(entries, c.index), !c.refused);
    std::vector<std::string> left;
    for (const TextFilterEntry& e : entries) left.push_back(e.find_display);
    EXPECT_EQ(left, c.left);
    if (c.refused) {
      ASSERT_EQ(sink.boxes.size(), 1u);
      EXPECT_EQ(sink.boxes[0].caption, "err");
      EXPECT_EQ(sink.boxes[0].text, "Error deleting filter");
    } else {
      EXPECT_TRUE(sink.boxes.empty());
    }
  }
}

// Remove entries are read from index 0 and Replace entries from index 20, each stopping at the
// first unused entry. That is why the entry at index 3, placed after the unused index 2, never
// appears. A kind with no entries gives the single line "Not defined.".
TEST(FilterDialogRules, ListShowsTheEntriesOfItsKindOrNotDefined) {
  FilterSettings s;
  s.text_filters[0] = MakeTextFilterEntry("a'b", "", 0);
  s.text_filters[1] = MakeTextFilterEntry("kg", "", -2);
  s.text_filters[3] = MakeTextFilterEntry("after a gap", "", 0);  // not reached
  s.text_filters[20] = MakeTextFilterEntry("kg", "lb's", 0);
  struct Case {
    TextFilterKind kind;
    FilterSettings settings;
    std::vector<std::string> lines;
  } cases[] = {
      {TextFilterKind::Remove, s,
       {"Remove: [a'b] from input data.", "Remove: [kg] from input data."}},
      {TextFilterKind::Replace, s, {"Replace: [kg] with: [lb's] from input data."}},
      {TextFilterKind::Remove, FilterSettings(), {"Not defined."}},
      {TextFilterKind::Replace, FilterSettings(), {"Not defined."}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TextFilterListLines(c.kind, TextFiltersOfKind(c.settings, c.kind)), c.lines);
  // The scope travels with the entry into the per-kind list: the -2 set on index 1 is still there.
  EXPECT_EQ(TextFiltersOfKind(s, TextFilterKind::Remove)[1].scope, -2);
}

// A negative count means the cut is off and shows as an empty field; 0 and positive counts are
// shown as their digits.
TEST(FilterDialogRules, FirstLastFieldIsEmptyWhileTheCutIsOff) {
  EXPECT_EQ(RemoveFirstLastFieldText(-1), "");
  EXPECT_EQ(RemoveFirstLastFieldText(-7), "");
  EXPECT_EQ(RemoveFirstLastFieldText(0), "0");
  EXPECT_EQ(RemoveFirstLastFieldText(3), "3");
}

}  // namespace

// The manual's pages that the windows open: each topic names a page of manual/ that has
// the anchor it asks for, and the viewer's caption carries the page's own title.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "ui/helptopics.h"

namespace {

// Page reads a file under manual/ of the source tree as raw bytes. A file that cannot be opened
// yields an empty string, which the test below reports as a missing page.
std::string Page(const std::string& file) {
  std::ifstream in(std::string(SMX_SOURCE_DIR) + "/manual/" + file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// TitleOf gives the text of the first title element, or an empty string when there is none. The
// pattern stops at the first '<', so a title that holds markup does not match.
std::string TitleOf(const std::string& page) {
  std::smatch m;
  return std::regex_search(page, m, std::regex("<title>([^<]*)</title>")) ? m[1].str() : "";
}

}  // namespace

TEST(HelpTopics, EveryTopicOpensAPageWithItsAnchorAndTitle) {
  for (const char* topic : {kOverviewTopic, kPortSettingsHelpTopic, kDdeSetupHelpTopic,
                            kWizardHelpTopic, kSendTextHelpTopic}) {
    SCOPED_TRACE(topic);
    const std::string t = topic;
    // If a topic had no '#', find would give npos, and adding one would wrap to zero, making the
    // whole topic the anchor.
    ASSERT_EQ(t.rfind("manual.chm::/", 0), 0u);
    const std::string file = HelpTopicPage(t);
    const std::string page = Page(file);
    ASSERT_FALSE(page.empty()) << "manual/" << file << " is missing";
    const std::string anchor = t.substr(t.find('#') + 1);
    EXPECT_NE(page.find("<a name=\"" + anchor + "\""), std::string::npos) << anchor;
    EXPECT_EQ(HelpViewerCaption(t), std::string(kHelpViewerTitle) + " - " + TitleOf(page));
  }
  // The help project's default topic must be the overview topic's page.
  EXPECT_NE(Page("manual.hhp").find("Default topic=" + HelpTopicPage(kOverviewTopic)),
            std::string::npos);
}

TEST(HelpTopics, CaptionOfTheFileAloneOrAnUnknownPageIsTheManualsTitle) {
  const struct {
    const char* topic;
    const char* page;
  } cases[] = {
      {"manual.chm", ""},
      {"manual.chm::/no_such_page.htm#x", "no_such_page.htm"},
      {"manual.chm::/7_ChangingTheCommunicationPortSettings.htm",
       "7_ChangingTheCommunicationPortSettings.htm"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HelpTopicPage(c.topic), c.page) << c.topic;
  }
  // For the file alone, or for a page missing from manual/, the caption is the bare viewer title
  // with no " - " part.
  EXPECT_EQ(HelpViewerCaption("manual.chm"), "Serimux Help");
  EXPECT_EQ(HelpViewerCaption("manual.chm::/no_such_page.htm#x"), "Serimux Help");
  // A topic without an anchor still names its page, and the caption carries that page's title.
  EXPECT_EQ(HelpViewerCaption("manual.chm::/7_ChangingTheCommunicationPortSettings.htm"),
            "Serimux Help - Changing the port settings");
}

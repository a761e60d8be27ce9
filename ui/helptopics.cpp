#include "ui/helptopics.h"

#include <cstring>

// Titles as the pages in manual/ have them.
const HelpPage kHelpPages[] = {
    {"2_Overview.htm", "Serimux overview"},
    {"7_ChangingTheCommunicationPortSettings.htm", "Changing the port settings"},
    {"32_SendCOMportdatatoDDEtargetExcelAccess.htm", "Sending data to Excel and other programs with DDE"},
    {"43_WritingdatatoRS232COMportscontrollingdevices.htm", "Sending commands to devices"},
    {"44_SendTextDatatoComPortTosendCommandonetimeonly.htm", "Sending text to a port once"},
};
const int kHelpPageCount = sizeof kHelpPages / sizeof kHelpPages[0];

std::string HelpTopicPage(const std::string& topic) {
  const size_t at = topic.find("::/");
  if (at == std::string::npos) return "";
  const std::string page = topic.substr(at + 3);
  return page.substr(0, page.find('#'));
}

std::string HelpViewerCaption(const std::string& topic) {
  const std::string page = HelpTopicPage(topic);
  for (int i = 0; i < kHelpPageCount; ++i)
    if (page == kHelpPages[i].file) return std::string(kHelpViewerTitle) + " - " + kHelpPages[i].title;
  return kHelpViewerTitle;
}

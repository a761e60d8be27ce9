// The manual's pages that the windows open, and the caption the help viewer shows for
// each. Portable; ui/help_win32.cpp opens the viewer.
#pragma once
#include <string>

// The topics the windows open: Help > Help Topics, the port settings, DDE setup, the
// command wizard and send text windows.
constexpr const char* kOverviewTopic = "manual.chm::/2_Overview.htm#_Toc277165783";
constexpr const char* kPortSettingsHelpTopic =
    "manual.chm::/7_ChangingTheCommunicationPortSettings.htm#_Toc277165788";
constexpr const char* kDdeSetupHelpTopic =
    "manual.chm::/32_SendCOMportdatatoDDEtargetExcelAccess.htm#_Toc277165814";
constexpr const char* kWizardHelpTopic =
    "manual.chm::/43_WritingdatatoRS232COMportscontrollingdevices.htm#_Toc277165824";
constexpr const char* kSendTextHelpTopic =
    "manual.chm::/44_SendTextDatatoComPortTosendCommandonetimeonly.htm#_Toc277165825";

struct HelpPage {
  const char* file;   // page of manual.chm, as the topics name it
  const char* title;  // the page's own <title>
};

// The pages the windows ask for (a native test holds them to the manual's sources).
extern const HelpPage kHelpPages[];
extern const int kHelpPageCount;

constexpr const char* kHelpViewerTitle = "Serimux Help";

// The page file of a topic: "manual.chm::/7_x.htm#anchor" gives "7_x.htm"; a topic
// without a page (the file alone) gives "".
std::string HelpTopicPage(const std::string& topic);
// "Serimux Help - <page title>" for a page of the table; "Serimux Help" for the file
// alone or a page the table does not know.
std::string HelpViewerCaption(const std::string& topic);

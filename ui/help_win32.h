// The help file: a topic of manual.chm in the program folder, opened in the HTML Help
// viewer (hh.exe, a process of its own, so a viewer that fails never takes the program
// with it), or a box that says why it could not be shown.
#pragma once

// topic: "manual.chm" or "manual.chm::/page.htm#anchor". The viewer's caption names the
// page (ui/helptopics.h).
void OpenHelpTopic(const char* topic);

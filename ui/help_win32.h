// The help file: a topic of manual.chm in the program folder, or a box that says it is
// missing (instead of doing nothing).
#pragma once

void OpenHelpTopic(const char* topic);

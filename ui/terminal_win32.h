// The terminal window: the status log, shown while the user keeps it open.
#pragma once
#include <string>

#include "ui/statuslog.h"

constexpr const char* kTerminalTitle = "Serimux Terminal";

// Adds a line to the log (any thread) and refreshes the list box on the UI thread.
void TerminalAddStatusLine(const std::string& text);
StatusLogModel& TerminalStatusLog();

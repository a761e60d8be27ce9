// The terminal window: the status log, shown while the user keeps it open.
#pragma once
#include <string>

#include "ui/statuslog.h"

constexpr const char* kTerminalTitle = "Serimux Terminal";

// Adds a line to the log (any thread) and refreshes the list box on the UI thread.
void TerminalAddStatusLine(const std::string& text);
// A port opened or closed (any thread): its row is redrawn on the UI thread.
void TerminalShowPortState(int slot, bool open);
// The port list was rebuilt (detect, device change): the pages are drawn again.
void TerminalPortListChanged();
// The manual commands changed: the command items of the menu are rebuilt.
void TerminalCommandsChanged();

// The send-text dialog's rules. Portable; ui/sendtext_win32.cpp is the dialog.
#pragma once
#include <string>
#include <vector>

#include "serial/portlist.h"

constexpr const char* kNoOpenPortText =
    "No connection to COM port. Please go to terminal window and create connection to COM port.";
// "COM%d" for every COM entry of the list whose slot is open, in list order.
std::vector<std::string> SendTextPorts(const std::vector<PortListEntry>& list);
// The most characters the text field takes: what one write request holds, less the
// CR LF when it is appended.
int SendTextLimit(bool append_crlf);
// What Send writes: the text without leading and trailing blanks, cut to the limit.
std::string SendTextToWrite(const std::string& typed, bool append_crlf);

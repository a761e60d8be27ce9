/*
 * Decides which open COM ports the send-text dialog lists and cuts typed text to what one write
 * request holds.
 */
#include "ui/sendtext.h"

#include "core/text.h"
#include "serial/porttable.h"
#include "serial/writerequest.h"

std::vector<std::string> SendTextPorts(const std::vector<PortListEntry>& list) {
  std::vector<std::string> ports;
  for (const PortListEntry& e : list)
    if (e.isCom && IsComSlot(e.slot) && PortTable[e.slot].active.load() == 1)
      ports.push_back("COM" + std::to_string(e.slot));
  return ports;
}

// With CR LF the limit is kWriteRequestSize - 3; without it, kWriteRequestSize - 1.
int SendTextLimit(bool append_crlf) { return kWriteRequestSize - 1 - (append_crlf ? 2 : 0); }

std::string SendTextToWrite(const std::string& typed, bool append_crlf) {
  std::string text = TrimText(typed, " ");
  const size_t limit = static_cast<size_t>(SendTextLimit(append_crlf));
  // The text is cut after trimming, so blanks removed from the ends do not count toward the limit.
  if (text.size() > limit) text.resize(limit);
  return text;
}

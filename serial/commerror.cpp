#include "serial/commerror.h"

#include <mutex>
#include <set>
#include <utility>

#include "core/notify.h"
#include "errors/errorlist.h"

namespace {
struct FlagText {
  uint32_t flag;
  const char* text;
};
const FlagText kTexts[] = {
    {kCommDns, "A parallel device is not selected. "},
    {kCommIoe, "An I/O error occurred during communications with the device."},
    {kCommOop, "A parallel device signaled that it is out of paper. "},
    {kCommPto, "A time-out occurred on a parallel device. "},
    {kCommMode, "The requested mode is not supported, or the COM parameter is invalid. "},
    {kCommBreak, "The hardware detected a break condition.   "},
    {kCommFrame,
     "The hardware detected a framing error (usually caused by incorrect baud rate settings).  "},
    {kCommRxOver,
     "An input buffer overflow has occurred. \nThere is either no room in the input buffer, or a "
     "character was received after the end-of-file (EOF) character. "},
    {kCommTxFull,
     "The application tried to transmit a character, but the output buffer was full. "},
    {kCommOverrun, "A character-buffer overrun has occurred. The next character is lost. "},
    {kCommRxParity, "The hardware detected a parity error.  "},
};

std::mutex g_mutex;
int g_last_slot = 0;
uint32_t g_last_flags = 0;
// The (slot, text) pairs already put on the error list this run. Two ports taking turns
// with a line error change the slot at every report, and each change would add an
// entry. Only unknown flag bits make new texts, so the bound is never reached in
// practice; past it, reports still reach the status log.
std::set<std::pair<int, std::string>> g_listed;
constexpr size_t kMaxListedReports = 4096;
}  // namespace

std::string CommErrorText(uint32_t flags) {
  for (const FlagText& t : kTexts)
    if (flags & t.flag) return t.text;
  return "Communication error: " + std::to_string(static_cast<int>(flags));
}

bool ReportCommError(int slot, uint32_t flags) {
  if (flags == 0) return false;
  const std::string text = CommErrorText(flags);
  bool list_it = false;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (slot == g_last_slot && flags == g_last_flags) return false;
    const bool new_slot = slot != g_last_slot;
    g_last_slot = slot;
    g_last_flags = flags;
    list_it = new_slot && g_listed.size() < kMaxListedReports &&
              g_listed.emplace(slot, text).second;
  }
  AddConfigError(text.c_str(), ("COM" + std::to_string(slot)).c_str());
  if (list_it) {
    const std::string title = "Serimux Error Report On COM" + std::to_string(slot);
    ReportError(title.c_str(), text.c_str(), 0, 0);
  }
  StatusLog(text.c_str());
  StatusLog(
      "Select the same communication parameters that the serial device uses, otherwise data "
      "will not download correctly.");
  StatusLog(("Click on COM" + std::to_string(slot) +
             " - 'COM Settings' and re-check communication parameters.")
                .c_str());
  StatusLog("You may check device OEM documentation for more information.");
  return true;
}

void ResetCommErrorReports() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_last_slot = 0;
  g_last_flags = 0;
  g_listed.clear();
}

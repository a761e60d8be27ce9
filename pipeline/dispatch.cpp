#include "pipeline/dispatch.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "core/globals.h"
#include "core/notify.h"
#include "core/porttable.h"
#include "errors/errorlist.h"
#include "outputs/dde.h"
#include "outputs/logfile.h"
#include "pipeline/filters.h"
#include "pipeline/placeholders.h"
#include "store/settings.h"
#include "ui/statuslog.h"

std::atomic<int> terminal_log_open{0};
std::atomic<int> dde_sample_active{0};

namespace {

// The pipeline lock: one record at a time, whatever slot it comes from. The hooks
// are swapped under it too, so a record never sees half an installation.
std::mutex g_pipeline_lock;
RecordObserver g_observer;
DispatchNotifier g_notifier;
KeystrokeDelivery g_keystrokes;
GoodReadBeep g_beep;

// Texts posted with kCmdFireDataEvent and not yet taken by the main thread. Its own
// lock, because the main thread must never wait for the pipeline.
std::mutex g_delivered_lock;
std::deque<std::string> g_delivered[kSlotCount];
// A main thread that stopped taking them must not make the readers grow memory.
constexpr size_t kMaxWaitingTexts = 256;

// Clears the slot's working buffer however the record's processing ends.
class WorkingBufferReset {
 public:
  explicit WorkingBufferReset(char (&buffer)[2048]) : buffer_(buffer) {}
  ~WorkingBufferReset() { memset(buffer_, 0, sizeof buffer_); }
  WorkingBufferReset(const WorkingBufferReset&) = delete;
  WorkingBufferReset& operator=(const WorkingBufferReset&) = delete;

 private:
  char (&buffer_)[2048];
};

void Beep() {
  if (g_program_settings.beep_on_good_read == 1 && g_beep) g_beep();
}

// One notification stands for every text waiting for the slot: the handler takes them
// all, so a busy line costs the main thread one message per batch, not per record.
void PostDataEvent(int slot, const char* text) {
  if (!g_notifier) return;
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(g_delivered_lock);
    std::deque<std::string>& waiting = g_delivered[slot];
    first = waiting.empty();
    if (waiting.size() >= kMaxWaitingTexts) waiting.pop_front();
    waiting.emplace_back(text);
  }
  if (!first || g_notifier(kCmdFireDataEvent, slot)) return;
  // Not posted: nobody will take this text, and leaving it would hand every later
  // notification of the slot the text of the record before.
  std::lock_guard<std::mutex> lock(g_delivered_lock);
  if (!g_delivered[slot].empty()) g_delivered[slot].pop_back();
}

void DeliverToLogFile(int slot, const char* filtered, PortRecord& record) {
  std::string folder, file_name;
  ReadLogTemplates(folder, file_name);
  CopyText(record.logfilename, file_name);
  CopyText(record.logdirname, folder);
  if (strlen(record.logfilename) < 2) CopyText(record.logfilename, kDefaultLogFileName);
  if (strlen(record.logdirname) < 3) CopyText(record.logdirname, kDefaultLogFolder);
  std::string expanded_folder;
  const std::string path = FormLogFilePath(record.logdirname, record.logfilename, slot, &expanded_folder);
  // The zero tokens become real zero bytes in a copy: turning them in the working
  // buffer would cut the record short for every channel that runs after this one.
  char bytes[2048];
  const int length = static_cast<int>(strnlen(filtered, kDispatchRecordMax));
  memcpy(bytes, filtered, length);
  AppendToLogFile(path.c_str(), bytes, ExpandZeroTokens(bytes, length), expanded_folder.c_str());
}

}  // namespace

void SetRecordObserver(RecordObserver observer) {
  std::lock_guard<std::mutex> lock(g_pipeline_lock);
  g_observer = std::move(observer);
}

void SetDispatchNotifier(DispatchNotifier notifier) {
  std::lock_guard<std::mutex> lock(g_pipeline_lock);
  g_notifier = std::move(notifier);
}

void SetKeystrokeDelivery(KeystrokeDelivery delivery) {
  std::lock_guard<std::mutex> lock(g_pipeline_lock);
  g_keystrokes = std::move(delivery);
}

void SetGoodReadBeep(GoodReadBeep beep) {
  std::lock_guard<std::mutex> lock(g_pipeline_lock);
  g_beep = std::move(beep);
}

bool TakeDeliveredRecord(int slot, std::string& text) {
  if (slot < 0 || slot >= kSlotCount) return false;
  std::lock_guard<std::mutex> lock(g_delivered_lock);
  std::deque<std::string>& waiting = g_delivered[slot];
  if (waiting.empty()) return false;
  text = std::move(waiting.front());
  waiting.pop_front();
  return true;
}

void DispatchBlock(int slot, char* text, int length, PortRecord& record) {
  if (!text || length < 0) return;
  try {
    std::lock_guard<std::mutex> lock(g_pipeline_lock);
    if (g_observer) g_observer(slot, text, length);
    if (!IsValidSlot(slot)) return;

    if (length > kDispatchRecordMax) {
      StatusLog(kTooBigDataBlock);
      length = kDispatchRecordMax;
    }
    text[length] = '\0';

    PortSlot& port = PortTable[slot];
    WorkingBufferReset reset(port.current_record);
    if (port.active != 1 || exit_flag) return;

    // A record that starts with a zero byte is as empty as one of length 0: it must
    // neither count as a duplicate of an empty previous record nor be delivered.
    const size_t raw_length = strnlen(text, length);
    if (raw_length == 0) return;
    memcpy(port.current_record, text, raw_length);
    port.current_record[raw_length] = '\0';

    const std::string label = GetDeviceDisplayName(slot);
    if (DuplicateSuppressionOn() && strcmp(port.current_record, port.previous_record) == 0) {
      if (terminal_log_open) {
        char line[256];
        snprintf(line, sizeof line, kDuplicateInputFormat, label.c_str());
        StatusLog(line);
      }
      Beep();
      return;
    }
    memcpy(port.previous_record, port.current_record, raw_length + 1);
    DdeNoteRawRecord(slot, port.current_record);

    ApplyFilters(slot);
    if (port.current_record[0] == '\0') {
      char line[256];
      snprintf(line, sizeof line, kAllFilteredOutFormat, label.c_str());
      StatusLog(line);
      return;
    }

    // Only the data is rendered: in a hexadecimal or decimal view the label must stay
    // readable.
    const std::string echo =
        label + "> " +
        RenderDataForLog(port.current_record, g_program_settings.char_translation);
    StatusLog(echo.c_str());

    ++record_counter[slot];
    ++records_total;
    dde_topics[slot].publishing = 1;
    PostDataEvent(slot, port.current_record);

    const int mode = read_mode_global;
    record.enabled_mode_file = mode == 1;
    record.enabled_mode_dde = mode == 2;
    record.enabled_mode_keyboard = mode != 1 && mode != 2;
    record.enabled_mode_odbc = 0;
    // A record caught by shutdown while it was being filtered goes nowhere.
    if (!exit_flag) {
      if (record.enabled_mode_file) DeliverToLogFile(slot, port.current_record, record);
      if (record.enabled_mode_dde || dde_sample_active.load())
        DdePublishRecord(slot, port.current_record);
      if (record.enabled_mode_keyboard && g_keystrokes)
        g_keystrokes(slot, port.current_record,
                     static_cast<int>(strnlen(port.current_record, kDispatchRecordMax)));
    }
    Beep();
  } catch (...) {
    ReportCaught("DispatchBlock");
  }
}

#include "pipeline/dispatch.h"

#include <mutex>
#include <string>
#include <utility>

#include "core/notify.h"
#include "errors/errorlist.h"
#include "ui/statuslog.h"

namespace {
// The pipeline lock: one record at a time, whatever slot it comes from.
std::mutex g_pipeline_lock;
RecordObserver g_observer;
}  // namespace

void SetRecordObserver(RecordObserver observer) {
  std::lock_guard<std::mutex> lock(g_pipeline_lock);
  g_observer = std::move(observer);
}

void DispatchBlock(int slot, char* text, int length, PortRecord& record) {
  (void)record;
  if (!text || length < 0) return;
  try {
    std::lock_guard<std::mutex> lock(g_pipeline_lock);
    StatusLog(RenderDataForLog(std::string(text, length), 0).c_str());
    if (g_observer) g_observer(slot, text, length);
  } catch (...) {
    ReportCaught("DispatchBlock");
  }
}

/*
 * A mutex-guarded list of the newest status lines, each numbered by a running count, so a view can
 * ask Since for only the lines it lacks; Clear records that count so an older view starts afresh.
 */
#include "ui/statuslog.h"

#include <cstdio>
#include <cstring>

bool StatusLogModel::Add(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (text.empty()) {
    if (last_empty_) return false;
    last_empty_ = true;
  } else {
    last_empty_ = false;
  }
  lines_.push_back(text.substr(0, kStatusLineMax));
  ++added_;
  while (lines_.size() > kStatusLogLines) lines_.pop_front();
  return true;
}

std::deque<std::string> StatusLogModel::Since(unsigned long long& seen, bool& replace) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const unsigned long long oldest = added_ - lines_.size();  // the number before the first kept
  // Example: with added_ 100 and 80 lines kept, oldest is 20. A view at 95 gets the last 5 lines,
  // while a view at 10 gets all 80 with replace set. Any view at or below a nonzero clear also
  // gets replace.
  replace = seen < oldest || seen > added_ || (cleared_ > 0 && seen <= cleared_);
  const size_t fresh = replace ? lines_.size() : static_cast<size_t>(added_ - seen);
  seen = added_;
  return std::deque<std::string>(lines_.end() - static_cast<std::ptrdiff_t>(fresh), lines_.end());
}

std::deque<std::string> StatusLogModel::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void StatusLogModel::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
  cleared_ = added_;
  last_empty_ = false;
}

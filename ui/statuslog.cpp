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

std::string RenderDataForLog(const std::string& data, int char_translation) {
  std::string out;
  if (char_translation < 1 || char_translation > 3) {
    for (char c : data) {
      switch (c) {
        case '\r': out += "<CR>"; break;
        case '\n': out += "<LF>"; break;
        case '\t': out += "<TAB>"; break;
        case 27: out += "<ESC>"; break;
        default: out += c;
      }
    }
    return out;
  }
  // A leading port tag such as "COM5>" stays readable.
  size_t start = 0;
  if (data.compare(0, 3, "COM") == 0) {
    size_t gt = data.find('>');
    if (gt != std::string::npos && gt >= 3 && gt <= 9) {
      start = gt + 1;
      out = data.substr(0, start);
    }
  }
  const char* fmt = char_translation == 1 ? "0x%0X " : char_translation == 2 ? "%d " : "%o ";
  size_t end = data.size() < 2047 ? data.size() : 2047;
  for (size_t i = start; i < end; ++i) {
    char item[16];
    snprintf(item, sizeof item, fmt, static_cast<unsigned char>(data[i]));
    out += item;
  }
  return out;
}

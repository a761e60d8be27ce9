// The terminal's status log: the last 80 lines, runs of empty lines folded to one.
#pragma once
#include <deque>
#include <mutex>
#include <string>

constexpr size_t kStatusLogLines = 80;
constexpr size_t kStatusLineMax = 2047;

class StatusLogModel {
 public:
  // Adds a line under the folding and trimming rules; false when it was folded away.
  bool Add(const std::string& text);
  std::deque<std::string> Lines() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
  bool last_empty_ = false;
};

// CHAR_TRANSLATION: 0 text, 1 hexadecimal, 2 decimal, 3 octal.
std::string RenderDataForLog(const std::string& data, int char_translation);

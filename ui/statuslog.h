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
  // What a view that has shown every line up to number seen (0: none) must add: the
  // lines after it, at most the 80 kept. replace: the view must start afresh (the log
  // was cleared, or more lines came than are kept). seen becomes the newest number.
  std::deque<std::string> Since(unsigned long long& seen, bool& replace) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
  unsigned long long added_ = 0;    // lines added since the start (the newest one's number)
  unsigned long long cleared_ = 0;  // added_ when the log was last cleared
  bool last_empty_ = false;
};

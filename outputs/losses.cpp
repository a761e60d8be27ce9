/*
 * Tells loss episodes as lines: Lost adds n to a running count and returns a line only when that
 * count was zero; Passed returns the total and resets the count.
 */
#include "outputs/losses.h"

std::string LossEpisodes::Lost(unsigned long n) {
  if (n == 0) return std::string();
  const bool starts = in_episode_count_ == 0;
  in_episode_count_ += n;
  if (!starts) return std::string();
  return "Automation clients lose records: " + stage_ +
         " is full, and records are not passed on while it stays full.";
}

std::string LossEpisodes::Passed() {
  if (in_episode_count_ == 0) return std::string();
  const std::string line = "Automation clients missed " + std::to_string(in_episode_count_) +
                           " record(s): " + stage_ + " was full.";
  // The count is reset only after the line is built, so the next loss starts a new episode:
  // Lost(3), then Lost(2), makes Passed report 5.
  in_episode_count_ = 0;
  return line;
}

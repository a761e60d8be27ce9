// Records lost on their way to automation clients, counted at the stage that lost them
// and told per episode: when the first record of an episode is lost, and again, with the
// count, when records go through once more (or the program ends). Portable; the caller
// holds whatever lock guards the stage and tells the lines outside it.
#pragma once
#include <string>

class LossEpisodes {
 public:
  // stage: where the records wait and are lost, as the lines name it.
  explicit LossEpisodes(std::string stage) : stage_(std::move(stage)) {}

  // n records were lost: the line that starts an episode, or empty within one.
  std::string Lost(unsigned long n = 1);
  // A record went through: the line that ends an episode, with its count, or empty.
  std::string Passed();
  // The program ends: the line of an episode still open, or empty.
  std::string End() { return Passed(); }

 private:
  std::string stage_;
  unsigned long in_episode_count_ = 0;
};

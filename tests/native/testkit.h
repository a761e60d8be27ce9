// Shared fixtures of the native unit tests.
#pragma once
#include <string>
#include <vector>

#include "core/notify.h"

// Records every notification so a test can assert on what the user would have seen.
class RecordingSink : public NotifySink {
 public:
  struct Box {
    std::string caption, text;
    unsigned style;
  };
  struct BalloonShown {
    std::string title, text;
  };
  RecordingSink();
  ~RecordingSink() override;
  void StatusLine(const std::string& text) override;
  int Box(const std::string& caption, const std::string& text, unsigned style) override;
  void Balloon(const std::string& title, const std::string& text, unsigned timeout_ms,
               BalloonIcon icon) override;

  // True when some status line contains needle.
  bool LogContains(const std::string& needle) const;
  int answer = 0;  // 0: the box's default button
  std::vector<std::string> status;
  std::vector<struct Box> boxes;
  std::vector<BalloonShown> balloons;
};

// A fresh, empty folder under the system temp folder, removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadWholeFile(const std::string& path);

// Readable failure output for texts with control bytes: "<0D>" for CR and so on.
std::string Shown(const std::string& text);

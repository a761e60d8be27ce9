/*
 * Test fixtures: a notification sink that installs itself as the global sink on construction and
 * records every status line, box and balloon; a temporary folder made with mkdtemp and removed
 * with its contents on destruction; and two text helpers, one reading a whole file as bytes, one
 * rewriting control bytes for failure output.
 */
#include "native/testkit.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

RecordingSink::RecordingSink() { SetNotifySink(this); }
// Clears the global sink only while it is still this one, so a sink installed later in the test
// stays in place.
RecordingSink::~RecordingSink() {
  if (GetNotifySink() == this) SetNotifySink(nullptr);
}

void RecordingSink::StatusLine(const std::string& text) { status.push_back(text); }

int RecordingSink::Box(const std::string& caption, const std::string& text, unsigned style) {
  boxes.push_back({caption, text, style});
  // A nonzero answer set by the test wins; 0 falls back to DefaultBoxAnswer for the box's style.
  return answer ? answer : DefaultBoxAnswer(style);
}

void RecordingSink::Balloon(const std::string& title, const std::string& text, unsigned,
                            BalloonIcon) {
  balloons.push_back({title, text});
}

bool RecordingSink::LogContains(const std::string& needle) const {
  for (const auto& s : status)
    if (s.find(needle) != std::string::npos) return true;
  return false;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "smxtestXXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  path_ = made ? made : tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char code[8];
      snprintf(code, sizeof code, "<%02X>", c);
      out += code;
    }
  }
  return out;
}

/*
 * Checks the notification layer in three parts. First, which button a message box answers by
 * default, given its style flags. Second, a trace file that records status lines, boxes, balloons
 * and error entries as one escaped line each. Third, what reaches RecordingSink: while unattended
 * is set, a box is answered by its default without reaching the sink, while status lines and
 * balloons still do. OpenTrace must come before the events and CloseTrace before the file is read.
 */
#include <gtest/gtest.h>

#include "core/notify.h"
#include "native/testkit.h"
#include "store/portrows.h"

// The first button answers unless a DefButton flag picks the second or third. Icon and modality
// flags do not change the answer.
TEST(Notify, DefaultAnswerFollowsButtonsAndDefaultButton) {
  struct Case {
    unsigned style;
    int answer;
  } cases[] = {
      {kBoxOk, kIdOk},
      {kBoxOkCancel | kBoxDefButton2, kIdCancel},
      {kBoxYesNoCancel, kIdYes},
      {kBoxYesNoCancel | kBoxDefButton2, kIdNo},
      {kBoxYesNoCancel | kBoxDefButton3, kIdCancel},
      {kBoxYesNo | kBoxIconError | kBoxSystemModal, kIdYes},
      {kBoxYesNo | kBoxDefButton2, kIdNo},
      {kBoxRetryCancel, kIdRetry},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultBoxAnswer(c.style), c.answer) << std::hex << c.style;
}

TEST(Notify, TraceWritesOneEscapedLinePerEvent) {
  TempDir dir;
  RecordingSink sink;
  ASSERT_TRUE(OpenTrace(dir.File("trace.txt")));
  SetUnattended(true);
  StatusLog("+ Connection to COM5 : Connected");
  EXPECT_EQ(ShowBox("WinMain", "line one\nline two", kBoxYesNo | kBoxDefButton2), kIdNo);
  ShowBalloon("Serimux Vidozive", "a\\b", 10000, BalloonIcon::Error);
  TraceErrorEntry("GetRawDeviceNameAtIndex", "Function - crash - catch block");
  SetUnattended(false);
  CloseTrace();
  EXPECT_EQ(ReadWholeFile(dir.File("trace.txt")),
            "STATUS + Connection to COM5 : Connected\n"
            "BOX WinMain|line one\\nline two\n"
            "BALLOON Serimux Vidozive|a\\\\b\n"
            "ERROR GetRawDeviceNameAtIndex|Function - crash - catch block\n");
  // Unattended: the box never reached the desktop, the status line and balloon did.
  EXPECT_TRUE(sink.boxes.empty());
  EXPECT_EQ(sink.status.size(), 1u);
  EXPECT_EQ(sink.balloons.size(), 1u);
}

TEST(Notify, AttendedBoxIsAnsweredByTheSink) {
  RecordingSink sink;
  sink.answer = kIdNo;
  EXPECT_EQ(ShowBox("Unhandled exception", "Try to continue Ececution", kBoxYesNoCancel), kIdNo);
  ASSERT_EQ(sink.boxes.size(), 1u);
  EXPECT_EQ(sink.boxes[0].caption, "Unhandled exception");
}

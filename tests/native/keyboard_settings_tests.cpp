// The keyboard dialog's rules: which handler a list choice means, and what OK stores.
#include <gtest/gtest.h>

#include "native/store_fixture.h"
#include "outputs/keys.h"
#include "store/settings.h"

using KeyboardSettings = StoreTest;

TEST(KeyboardHandlerChoice, TheListNamesTheThreeHandlers) {
  struct Case {
    const char* choice;
    int handler;
  } cases[] = {
      {"Direct Insert (keybd_event)", 99},
      {"Default keyboard handler.", 0},
      {"WScript.Shell->SendKeys", 1},
      {"direct", 99},  // matched upper-cased
      {"wscript", 1},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyboardHandlerFromChoice(c.choice), c.handler) << c.choice;
  // Each stored handler is shown by its own entry; an unknown one as the default.
  EXPECT_EQ(KeyboardChoiceOfHandler(99), 0);
  EXPECT_EQ(KeyboardChoiceOfHandler(0), 1);
  EXPECT_EQ(KeyboardChoiceOfHandler(1), 2);
  EXPECT_EQ(KeyboardChoiceOfHandler(7), 1);
}

// Every choice survives a restart, the delay held to what a key may take.
TEST_F(KeyboardSettings, OkStoresEveryChoice) {
  struct Case {
    KeyboardChoice choice;
    int stored_delay;
  } cases[] = {
      {{150, false, true, 99}, 150},
      {{5000, true, false, 1}, 2000},
      {{-3, false, false, 0}, 0},
  };
  for (const Case& c : cases) {
    ProgramSettings shown;
    SaveKeyboardSettings(c.choice, shown);
    ProgramSettings loaded;
    LoadProgramSettings(loaded);
    EXPECT_EQ(loaded.in_char_delay, c.stored_delay);
    EXPECT_EQ(shown.in_char_delay, c.stored_delay) << "the program's copy follows";
    EXPECT_EQ(loaded.check_caps, c.choice.check_caps ? 1 : 0);
    EXPECT_EQ(loaded.check_keys, c.choice.check_keys ? 1 : 0);
    EXPECT_EQ(loaded.keyb_handler, c.choice.handler);
  }
}

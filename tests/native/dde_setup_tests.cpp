// The rules of the DDE setup: what OK refuses and what it stores.
#include <gtest/gtest.h>

#include "native/store_fixture.h"
#include "outputs/dde.h"
#include "store/settings.h"

using DdeSetup = StoreTest;

// Each case sets mode, application and topic and expects the refusal text, with empty meaning
// accepted. Server mode accepts empty fields. In client mode with both fields empty the
// application is named, so it is checked before the topic.
TEST_F(DdeSetup, ClientModeNeedsApplicationAndTopic) {
  struct Case {
    bool client;
    const char* application;
    const char* topic;
    const char* refusal;
  } cases[] = {
      {false, "", "", ""},
      {true, "", "COM$COMPORT", "Please Enter Value For: DDE Client Application"},
      {true, "EXCEL", "", "Please Enter Value For: DDE Topic"},
      {true, "", "", "Please Enter Value For: DDE Client Application"},
      {true, "EXCEL", "[Book1]Sheet1", ""},
  };
  for (const Case& c : cases) {
    DdeSetupChoice choice;
    choice.client_mode = c.client;
    choice.application = c.application;
    choice.topic = c.topic;
    EXPECT_EQ(ValidateDdeSetup(choice), c.refusal) << c.application << "|" << c.topic;
  }
}

// The transaction index 2 is stored as the text "2" and turns back into 2 through
// DdeSetupFromSettings. The shown settings handed to SaveDdeSetup receive the same value as the
// store.
TEST_F(DdeSetup, ClientModeStoresEverySetting) {
  DdeSetupChoice choice;
  choice.client_mode = true;
  choice.application = "EXCEL";
  choice.topic = "Book$COMPORT";
  choice.command = "[Run(\"Fetch\",$COMPORT)]";
  choice.transaction = 2;
  choice.replace_crlf_with_tab = 0;
  ProgramSettings shown;
  ASSERT_TRUE(SaveDdeSetup(choice, shown));

  ProgramSettings loaded;
  LoadProgramSettings(loaded);
  EXPECT_EQ(loaded.replace_crlf_with_tab, 0);
  EXPECT_EQ(loaded.dde_client_enabled, 1);
  EXPECT_EQ(loaded.dde_client_application, "EXCEL");
  EXPECT_EQ(loaded.dde_client_topic, "Book$COMPORT");
  EXPECT_EQ(loaded.dde_client_command, "[Run(\"Fetch\",$COMPORT)]");
  EXPECT_EQ(loaded.dde_client_transaction, "2");
  EXPECT_EQ(shown.dde_client_transaction, "2") << "the program's copy follows";
  EXPECT_EQ(DdeSetupFromSettings(loaded).transaction, 2);
}

// Three client rows are stored beforehand. Saving server mode turns dde_client_enabled to 0 but
// leaves the stored application and transaction in place, although the choice holds an empty
// application.
TEST_F(DdeSetup, ServerOnlyKeepsTheClientSettings) {
  Sql("insert into SMX_SETTINGS (setttype, settdatai1) values (14, 1)");
  Sql("insert into SMX_SETTINGS (setttype, settdatas1) values (15, 'EXCEL')");
  Sql("insert into SMX_SETTINGS (setttype, settdatas1) values (201, '1')");
  DdeSetupChoice choice;
  choice.client_mode = false;
  choice.application = "";  // what an emptied, disabled field would hold
  ProgramSettings shown;
  ASSERT_TRUE(SaveDdeSetup(choice, shown));

  ProgramSettings loaded;
  LoadProgramSettings(loaded);
  EXPECT_EQ(loaded.dde_client_enabled, 0);
  EXPECT_EQ(loaded.replace_crlf_with_tab, 1);
  EXPECT_EQ(loaded.dde_client_application, "EXCEL");
  EXPECT_EQ(loaded.dde_client_transaction, "1");
}

// A client choice without an application is refused, and the settings table is still empty
// afterwards, so validation happens before anything is written.
TEST_F(DdeSetup, RefusedChoiceStoresNothing) {
  DdeSetupChoice choice;
  choice.client_mode = true;
  choice.topic = "T";
  ProgramSettings shown;
  EXPECT_FALSE(SaveDdeSetup(choice, shown));
  EXPECT_EQ(Scalar("select count(*) from SMX_SETTINGS"), 0);
}

// Stored text other than "1" and "2" maps to index 0, whether it is empty, zero, out of range,
// non-numeric or negative.
TEST_F(DdeSetup, UnknownTransactionTypeShowsExecute) {
  for (const char* stored : {"", "0", "3", "x", "-1"})
    EXPECT_EQ(DdeTransactionIndex(stored), 0) << stored;
  EXPECT_EQ(DdeTransactionIndex("1"), 1);
  EXPECT_EQ(DdeTransactionIndex("2"), 2);
}

// The numbered lines that carry a reason read as they always have: users' scripts match
// them byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "core/messages.h"

namespace {

TEST(NumberedMessages, ReasonGoesInsideTheLastBracketsAndTheRestStaysAsItWas) {
  struct Case {
    NumberedMessage message;
    std::string detail;
    std::string line;
  } cases[] = {
      {kErrCommandDelete, "database is locked", "Err -1031 command delete failed: [database is locked]"},
      {kErrFilterDelete, "no such table: SMX_FILTERS", "Err -1044 SetDBIntSetting Failed [no such table: SMX_FILTERS]"},
      {kErrFilterCaught, "13", "Err -1046 SetDBIntSetting Failed [GetLastError:13]"},
      {kErrPortStringCaught, "2", "Err -1041  COMPort_GetStringDatabaseSetting crashed [GetLastError:2]"},
      {kErrGlobalFilterCaught, "5", "Err -1037 updating program settings [GetLastError:5]"},
      {kErrCommandInsert, "", "Err -2114 updating command properties []"},
      // Without brackets there is no place for a reason: the line is left as it is.
      {kErrGlobalFilterInsert, "ignored", "Err -1038 updating program settings"},
      {kErrIniCaught, "ignored", "Err -7034 update program settings failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithDetail(c.message, c.detail), c.line) << c.message.text;
}

TEST(NumberedMessages, EachCarriesTheNumberItIsKnownBy) {
  struct Case {
    NumberedMessage message;
    int number;
  } cases[] = {{kErrPortRowDelete, -1805}, {kErrPortRowInsert, -1005}, {kErrIniInsert, -7337},
               {kProgramSettingFailed, -1040}, {kErrCommandEdit, -2115}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.message.number, c.number) << c.message.text;
    EXPECT_NE(std::string(c.message.text).find(std::to_string(c.number)), std::string::npos)
        << c.message.text;
  }
}

}  // namespace

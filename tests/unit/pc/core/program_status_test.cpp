// The program's status record: fields in the order first set, text quoted
// and escaped, the version moving only when something changed.
#include "pc/core/program_status.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ProgramStatusTest, FieldsKeepTheirOrderAndTextIsQuoted) {
  // The record is shared by the whole process, so each test clears it at the start and again at
  // the end.
  pc::ClearStatus();
  pc::SetStatusNumber("node", 3);
  pc::SetStatusText("caller", "Jane \"JD\" \\ Doe\r\n\x82");
  pc::SetStatusNumber("bytes", -1);
  // Setting a field again changes it in place: node stays first with its new value 4.
  pc::SetStatusNumber("node", 4);
  EXPECT_EQ(pc::StatusLine(), "node=4 caller=\"Jane \\\"JD\\\" \\\\ Doe\\x0D\\x0A\x82\" bytes=-1");
  pc::ClearStatus();
  EXPECT_EQ(pc::StatusLine(), "");
}

TEST(ProgramStatusTest, TheVersionMovesOnlyOnAChange) {
  pc::ClearStatus();
  pc::SetStatusNumber("messages", 1);
  // The checks ask only for equal or greater, so a change may move the version by any amount.
  const uint64_t before = pc::StatusVersion();
  pc::SetStatusNumber("messages", 1);
  pc::SetStatusText("state", "pause");
  const uint64_t after_state = pc::StatusVersion();
  EXPECT_GT(after_state, before);
  pc::SetStatusText("state", "pause");
  EXPECT_EQ(pc::StatusVersion(), after_state);
  pc::SetStatusNumber("messages", 2);
  EXPECT_GT(pc::StatusVersion(), after_state);
  pc::ClearStatus();
}

TEST(ProgramStatusTest, BadNamesExtraFieldsAndLongTextsAreBounded) {
  pc::ClearStatus();
  // Refused are an empty name, a capital, a space, an equals sign and a name of sixteen
  // characters; each is dropped without leaving a field.
  for (const char* bad : {"", "Caller", "with space", "a=b", "sixteen_letters_"}) {
    pc::SetStatusNumber(bad, 1);
  }
  EXPECT_EQ(pc::StatusLine(), "");
  // Tries three fields too many. The first sixteen, f0 to f15, stay and later ones are dropped,
  // not swapped in.
  for (std::size_t i = 0; i < pc::kMaxStatusFields + 3; ++i) {
    const std::string name = std::to_string(i);
    pc::SetStatusNumber("f" + name, static_cast<int64_t>(i));
  }
  EXPECT_EQ(pc::StatusLine().find("f16="), std::string::npos);
  EXPECT_NE(pc::StatusLine().find("f15=15"), std::string::npos);
  pc::ClearStatus();
  // Text that is too long is cut, not refused, and the quotes do not count towards the limit.
  pc::SetStatusText("name", std::string(300, 'x'));
  EXPECT_EQ(pc::StatusLine(), "name=\"" + std::string(pc::kMaxStatusTextBytes, 'x') + "\"");
  pc::ClearStatus();
}

}  // namespace

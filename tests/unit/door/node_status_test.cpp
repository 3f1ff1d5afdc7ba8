// What the door tells its watchers: the node, caller and time left from
// start-up, the state as the door's steps set it, a pause and a chat over
// it and the state again after them.
#include "door/node_status.h"

#include <gtest/gtest.h>

#include <string>

#include "door/chat_pause.h"
#include "door/door_board_fixture.h"
#include "door/door_state.h"
#include "pc/core/program_status.h"

namespace {

using qs_test::LocalDoorTest;

// Checks the one-line status text that the door publishes for its watchers, read back through
// pc::StatusLine. Two tests use a started local door; the one between them calls the Report
// functions directly, without a board. Quotes inside the caller's name must come out with a
// backslash before them, so that the quoted field does not end early.
TEST_F(LocalDoorTest, StartUpTellsTheNodeTheCallerAndTheTimeLeft) {
  StartDoor(R"("user_name": "Jane \"JD\" Doe", "time_left_secs": 1234)");
  EXPECT_EQ(pc::StatusLine(),
            "node=3 caller=\"Jane \\\"JD\\\" Doe\" state=\"starting\" conference=\"\" messages=0 "
            "bytes=0 time_left=1234");
}

TEST(NodeStatusTest, PauseAndChatShowOverTheActivityAndGiveItBack) {
  // There is no fixture here to reset the status, so the test clears it itself, now and at the
  // end.
  pc::ClearStatus();
  ReportDoorStarted();
  const auto state = [] {
    const std::string line = pc::StatusLine();
    const std::size_t at = line.find("state=");
    // Keeps the text from state= up to time_left, leaving out node and caller.
    return line.substr(at, line.find(" time_left") - at);
  };
  ReportActivity(NodeActivity::kSifting, "Main");
  EXPECT_EQ(state(), "state=\"sifting\" conference=\"Main\" messages=0 bytes=0");
  ReportPause(true);
  EXPECT_EQ(state(), "state=\"pause\" conference=\"Main\" messages=0 bytes=0");
  // Chat is raised while the pause is still on, and it is chat that shows.
  ReportChat(true);
  EXPECT_EQ(state(), "state=\"chat\" conference=\"Main\" messages=0 bytes=0");
  ReportChat(false);
  ReportPause(false);
  EXPECT_EQ(state(), "state=\"sifting\" conference=\"Main\" messages=0 bytes=0");
  // The conference passed here does not appear: the field is empty for compression.
  ReportActivity(NodeActivity::kCompression, "ignored");
  ReportPacket(5, 3456);
  ReportTimeLeft(-1);
  EXPECT_EQ(state(), "state=\"compression\" conference=\"\" messages=5 bytes=3456");
  EXPECT_NE(pc::StatusLine().find(" time_left=-1"), std::string::npos);
  pc::ClearStatus();
}

void RunPause() {
  Pause();
}

TEST_F(LocalDoorTest, AFinishedPauseGivesTheStateBack) {
  StartDoor(R"("status_line_on": 0)");
  ReportActivity(NodeActivity::kDownloadKey);
  // Queued beforehand, because nobody can press a key once Pause is waiting.
  Keys(" ");
  EXPECT_EQ(pc::RunUntilHalt(RunPause), -1);
  EXPECT_NE(pc::StatusLine().find("state=\"download-key\""), std::string::npos);
}

}  // namespace

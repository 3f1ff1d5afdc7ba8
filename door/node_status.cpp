/*
 * Keeps activity, pause and chat apart in one shared record and derives a single state word from
 * them. Counts and time go straight to the machine's status record. ReportDoorStarted has to run
 * first, once DoorState holds the node and drop file, because it resets the shared record.
 */
#include "door/node_status.h"

#include "door/door_state.h"
#include "pc/core/program_status.h"

namespace {

struct NodeReport {
  NodeActivity activity = NodeActivity::kStarting;
  bool pause = false;
  bool chat = false;
};

NodeReport g_report;

const char* StateWord() {
  // Chat is tested before pause, and both before the activity they cover.
  if (g_report.chat) return "chat";
  if (g_report.pause) return "pause";
  switch (g_report.activity) {
    case NodeActivity::kStarting:
      return "starting";
    case NodeActivity::kSifting:
      return "sifting";
    case NodeActivity::kCompression:
      return "compression";
    case NodeActivity::kPacking:
      return "packing";
    case NodeActivity::kDownloadKey:
      return "download-key";
    case NodeActivity::kDownloading:
      return "downloading";
  }
  return "starting";
}

}  // namespace

void ReportDoorStarted() {
  g_report = NodeReport{};
  // The fields are set in the order the line shows them.
  pc::SetStatusNumber("node", DoorState.NodeNumber);
  pc::SetStatusText("caller", DoorState.Drop.Get(Drop::UserName).view());
  pc::SetStatusText("state", StateWord());
  pc::SetStatusText("conference", "");
  pc::SetStatusNumber("messages", 0);
  pc::SetStatusNumber("bytes", 0);
  pc::SetStatusNumber("time_left", DoorState.Drop.Get(Drop::TimeLeftSecs));
}

void ReportActivity(NodeActivity activity, std::string_view conference) {
  // Stored even while covered: packing reported during a chat still shows "chat", and "packing"
  // appears once chat and pause are both off.
  g_report.activity = activity;
  pc::SetStatusText("state", StateWord());
  pc::SetStatusText("conference", activity == NodeActivity::kSifting ? conference : "");
}

// The conference field is left as it was, so a pause while sifting still shows its name.
void ReportPause(bool active) {
  g_report.pause = active;
  pc::SetStatusText("state", StateWord());
}

void ReportChat(bool active) {
  g_report.chat = active;
  pc::SetStatusText("state", StateWord());
}

void ReportPacket(int32_t messages, int32_t bytes) {
  pc::SetStatusNumber("messages", messages);
  pc::SetStatusNumber("bytes", bytes);
}

void ReportTimeLeft(int32_t seconds) {
  pc::SetStatusNumber("time_left", seconds);
}

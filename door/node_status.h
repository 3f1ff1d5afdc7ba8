// What the door tells those who watch its node (the sysop's web view),
// through the machine's status record (pc/core/program_status.h): the node, the
// caller, what the door is doing, the mail packet so far and the time left.
// The fields, in this order:
//
//   node=3 caller="Jane Doe" state="sifting" conference="Main" messages=5
//   bytes=3456 time_left=3540
//
// state is one of starting, sifting (conference names the conference),
// compression (the compression prompt), packing (the packing batch file
// runs), download-key (the key that starts the download), downloading (the
// sending batch file runs), pause and chat; conference is empty but while
// sifting. messages and bytes are the packet's entries and size so far;
// time_left is the caller's seconds as the status line last showed them.
#pragma once

#include <cstdint>
#include <string_view>

enum class NodeActivity : uint8_t {
  kStarting,
  kSifting,
  kCompression,
  kPacking,
  kDownloadKey,
  kDownloading,
};

// The node and caller from DoorState, the state starting, the time left.
void ReportDoorStarted();
// What the door does now; conference: the one being sifted.
void ReportActivity(NodeActivity activity, std::string_view conference = {});
// A pause, and a chat, show as the state while they last (a chat over a
// pause), then the activity again.
void ReportPause(bool active);
void ReportChat(bool active);
void ReportPacket(int32_t messages, int32_t bytes);
void ReportTimeLeft(int32_t seconds);

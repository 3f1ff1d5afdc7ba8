// The program entry: the machine boots, the program runs on it, and the
// machine's end becomes the process's exit status. --help and --version
// are answered on the Linux side, before the machine boots: the door itself
// knows only its DOS command line.
#include <cstdio>
#include <string_view>

#include "packer/program_driver.h"
#include "pc/machine.h"

namespace {

constexpr const char* kUsage =
    "Usage: quicksift NODE [PACKET [y]]\n"
    "\n"
    "QuickSift, the offline-mail door: it packs the caller's new messages into\n"
    "PACKET.msg (the first 8 characters of PACKET) in the node's packet directory,\n"
    "has the board's batch files pack and send it, and with y moves the caller's\n"
    "last-read pointers. NODE is the node number, 1 to 255.\n"
    "\n"
    "Environment:\n"
    "  SYSTEM                     the board's directory (C:\\BBS, or a host path)\n"
    "  COMSPEC                    the batch interpreter (quicksift-cmd)\n"
    "  QUICKSIFT_DRIVE_A..Z       the host directory of a DOS drive\n"
    "  QUICKSIFT_COM1..8          the caller's line: stdio, fd:N, tcp:HOST:PORT,\n"
    "                             tty:/dev/DEVICE or none, options after commas\n"
    "  QUICKSIFT_CONSOLE          the sysop's screen: auto, tty, a device, unix:PATH, none\n"
    "  QUICKSIFT_LOG              a directory for the session log quicksift.log\n"
    "  QUICKSIFT_SCREEN_DUMP      a file for the local screen when the door ends\n"
    "  QUICKSIFT_VIDEO, QUICKSIFT_ROWS, QUICKSIFT_MACHINE   the emulated PC\n"
    "\n"
    "Exit status: 0 for a visit that ended (normally or early) and for the start-up\n"
    "errors shown on the screen, 1 for a QWK caller, 2 for a bad setting, the error\n"
    "number of a run-time error, 128 + N after signal N.\n"
    "\n"
    "The manual: man quicksift (and man quicksift-cmd, man quicksift-monitor). The\n"
    "sysop's guide is README.md in share/doc/quicksift under the installation's\n"
    "prefix (/usr/share/doc/quicksift for the Debian package).\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    const std::string_view option = argv[1];
    if (option == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (option == "--version") {
      std::printf("quicksift %s\n\n", QUICKSIFT_VERSION);
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  return pc::RunProgram(argc, argv, ProgramMain);
}

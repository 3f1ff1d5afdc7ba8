// The node configuration CONFIG.<node> and the drop file SXDOOR.<node> as
// the board leaves them, and the door's command line, through the real
// start-up: DoorStartUp, then the packer's ReadSetup, then the drop file
// written back, on a fresh machine with UARTs at COM1-COM4 for a caller
// who is not local.
//
// Input: CONFIG bytes %% SXDOOR bytes %% argument 1 %% argument 2 %%
// argument 3 %% machine byte (UART kind, carrier). Each file is written
// exactly as given, so short and long files are read too. The directory
// fields the door writes into (DropDir, CaptureDir) are pinned to the
// scratch board when the record is whole, so a fuzzed record never makes
// the door create a file elsewhere; the rest of those fields stays fuzzed.
//
// Proves: no crash, hang or undefined behaviour on any records and
// arguments; the run ends by Halt or a run-time error, or gets through; a
// door that got through writes back a drop file that differs from the one
// it read only in TimeLeftSecs; the packet name is PacketDir, a separator,
// a base without separators, colons, spaces or control bytes, and ".msg".
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/door_startup.h"
#include "door/door_utils.h"
#include "fuzz_support.h"
#include "packer/board_files.h"
#include "pc/bios/bios_keyboard.h"
#include "pc/dos/dos_record_files.h"
#include "pc/serial/serial_devices.h"
#include "serial/port_procs.h"
#include "serial/uart_setup.h"

namespace {

enum class Stage { kStarting, kStarted, kSetUp, kSaved };
Stage g_stage = Stage::kStarting;

void Body() {
  DoorInitialisation();
  g_stage = Stage::kStarted;
  ReadSetup(pc::Text255(pc::dos::GetEnv("SYSTEM")));
  g_stage = Stage::kSetUp;
  SaveDropFile();
  g_stage = Stage::kSaved;
}

// Puts the scratch board's directory at the start of a text field, leaving
// the field's other bytes as the input had them.
void Pin(std::string& record, std::size_t offset, std::size_t width, const std::string& dir) {
  if (record.size() < offset + width || dir.size() >= width) return;
  record[offset] = static_cast<char>(dir.size());
  record.replace(offset + 1, dir.size(), dir);
}

// Argument text that is safe as the end of a file name in the scratch board.
bool PlainName(std::string_view text) {
  if (text.empty() || text.size() > 16) return false;
  for (char c : text) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              c == '$' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool SafeBaseCharacter(char c) {
  auto u = static_cast<unsigned char>(c);
  return c != '\\' && c != '/' && c != ':' && c != ' ' && u >= 0x20 && u != 0x7F;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qs_fuzz::Scratch().MakeDir("BBS");
  setenv("SYSTEM", qs_fuzz::Scratch().Path("BBS").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string_view> in = qs_fuzz::Sections(data, size, 6);
  const qs_fuzz::ScratchDir& board = qs_fuzz::Scratch();
  const std::string bbs = board.Path("BBS");

  std::string config(in[0]);
  Pin(config, HostConfig::DropDir.offset, HostConfig::DropDir.width, bbs);
  Pin(config, HostConfig::CaptureDir.offset, HostConfig::CaptureDir.width, bbs);
  std::string drop(in[1]);
  std::string argument1 = in[2].empty() ? std::string("3") : std::string(in[2]);
  const uint8_t machine = in[5].empty() ? 0 : static_cast<uint8_t>(in[5][0]);

  // The files under the names the door will look for: the node number it
  // reads from argument 1, and argument 1 as typed for the packer.
  board.Clear("BBS");
  std::vector<std::string> nodes;
  int32_t node = 0;
  if (ParseNumber(argument1, node) && node >= 1 && node <= 255) {
    nodes.push_back(std::to_string(node));
  }
  if (PlainName(argument1)) nodes.push_back(argument1);
  for (const std::string& n : nodes) {
    board.Write("BBS/CONFIG." + n, config);
    board.Write("BBS/SXDOOR." + n, drop);
  }

  {
    qs_fuzz::FreshMachine fresh;
    // A millisecond passes at every look at the clock: a record can leave
    // the port on an IRQ its UART is not wired to, and then the door's
    // waits for the output to drain end only by their time-outs, as they
    // would on a real machine.
    fresh.Clock().step_nanos = 1'000'000;
    qs_fuzz::FuzzLine line;
    if ((machine & 0x80) != 0) line.modem_inputs = 0;  // no carrier
    std::vector<pc::SerialPortSetting> ports;
    for (std::size_t i = 0; i < 4; ++i) {
      pc::SerialPortSetting port = pc::StandardComPort(i, &line);
      port.kind = static_cast<pc::UartKind>(machine & 3);
      ports.push_back(port);
    }
    std::unique_ptr<pc::SerialDevices> devices = pc::InstallSerialDevices(fresh.Clock(), ports);
    PortProcsStartUp();
    UartDriverStartUp();
    qs_fuzz::Arguments arguments({argument1, std::string(in[3]), std::string(in[4])});
    // The refusal of a QWK caller pauses for a key.
    for (int i = 0; i < 4; ++i) pc::bios::PushKey(' ');

    g_stage = Stage::kStarting;
    const int status = pc::RunUntilHalt(Body);
    QS_FUZZ_CHECK((status == -1) == (g_stage == Stage::kSaved));

    if (g_stage >= Stage::kSetUp) {
      std::string_view name = Packer.PacketName.view();
      std::string_view dir = Packer.PacketDir.view();
      QS_FUZZ_CHECK(name.size() >= dir.size() + 5);
      QS_FUZZ_CHECK(name.substr(0, dir.size()) == dir);
      QS_FUZZ_CHECK(name[dir.size()] == '\\');
      QS_FUZZ_CHECK(name.substr(name.size() - 4) == ".msg");
      std::string_view base = name.substr(dir.size() + 1, name.size() - dir.size() - 5);
      QS_FUZZ_CHECK(base.size() <= 8);
      for (char c : base) QS_FUZZ_CHECK(SafeBaseCharacter(c));
    }
    if (g_stage == Stage::kSaved) {
      std::string written(Drop::kSize, '\0');
      {
        pc::dos::RecordFile file;
        QS_FUZZ_CHECK(
            pc::dos::ResetRecordFile(file, (bbs + "/SXDOOR." + nodes.front()), Drop::kSize) == 0);
        QS_FUZZ_CHECK(pc::dos::ReadRecord(file, reinterpret_cast<uint8_t*>(written.data())) == 0);
        (void)pc::dos::CloseRecordFile(file);
      }
      const std::size_t time_left = Drop::TimeLeftSecs.offset;
      for (std::size_t i = 0; i < Drop::kSize; ++i) {
        if (i >= time_left && i < time_left + 4) continue;
        QS_FUZZ_CHECK(written[i] == drop[i]);
      }
    }
    pc::UninstallSerialDevices(*devices);
  }
  return 0;
}

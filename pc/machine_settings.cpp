#include "pc/machine_settings.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "pc/host/environment.h"
#include "pc/host/host_fs.h"

namespace pc {
namespace {

const char* EnvValue(const char* name) {
  return host::EnvironmentValue(name);
}

// Every QUICKSIFT_ variable the machine reads, and the two the sample batch
// files read (QUICKSIFT_LOG, QUICKSIFT_DOWNLOADS): any other is a typo that
// would otherwise leave a setting silently at its default.
constexpr const char* kAcceptedSettings =
    "QUICKSIFT_COM1..QUICKSIFT_COM8, QUICKSIFT_CONSOLE, QUICKSIFT_SCREEN_DUMP, "
    "QUICKSIFT_DRIVE_A..QUICKSIFT_DRIVE_Z, QUICKSIFT_VIDEO, QUICKSIFT_ROWS, QUICKSIFT_MACHINE, "
    "QUICKSIFT_LOG, QUICKSIFT_DOWNLOADS";

bool KnownSetting(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "QUICKSIFT_CONSOLE", "QUICKSIFT_SCREEN_DUMP", "QUICKSIFT_VIDEO",    "QUICKSIFT_ROWS",
      "QUICKSIFT_MACHINE", "QUICKSIFT_LOG",         "QUICKSIFT_DOWNLOADS"};
  if (std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames)) return true;
  auto suffix_after = [&](std::string_view prefix, std::string_view& rest) {
    if (name.substr(0, prefix.size()) != prefix) return false;
    rest = name.substr(prefix.size());
    return true;
  };
  std::string_view rest;
  if (suffix_after("QUICKSIFT_COM", rest))
    return rest.size() == 1 && rest[0] >= '1' && rest[0] <= '8';
  if (suffix_after("QUICKSIFT_DRIVE_", rest)) {
    return rest.size() == 1 && rest[0] >= 'A' && rest[0] <= 'Z';
  }
  return false;
}

bool CheckSettingNames(std::string& error) {
  for (const std::string& name : host::EnvironmentNames("QUICKSIFT_")) {
    if (KnownSetting(name)) continue;
    error = name + ": unknown setting (accepted: " + kAcceptedSettings + ")";
    return false;
  }
  return true;
}

bool IsDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool ParseOptions(const std::string& text, LineSetting& setting, std::string& error) {
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t comma = text.find(',', at);
    std::string option = Lower(text.substr(at, comma == std::string::npos ? comma : comma - at));
    at = comma == std::string::npos ? text.size() + 1 : comma + 1;
    if (option == "telnet") {
      setting.options.telnet = true;
    } else if (option == "pace") {
      setting.options.pace = true;
    } else if (option.rfind("uart=", 0) == 0) {
      std::string kind = option.substr(5);
      if (kind == "8250b") {
        setting.uart = UartKind::k8250B;
      } else if (kind == "16450" || kind == "8250a") {
        setting.uart = UartKind::k16450;
      } else if (kind == "16550") {
        setting.uart = UartKind::k16550;
      } else if (kind == "16550a") {
        setting.uart = UartKind::k16550A;
      } else {
        error = "unknown UART '" + kind + "': expected 8250b, 16450, 16550 or 16550a";
        return false;
      }
    } else {
      error = "unknown line option '" + option + "': expected uart=KIND, pace or telnet";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ParseLineSetting(std::string_view text, LineSetting& setting, std::string& error) {
  setting = LineSetting{};
  setting.text = text;
  const std::string all(text);
  std::size_t comma = all.find(',');
  std::string head = all.substr(0, comma);
  if (comma != std::string::npos && !ParseOptions(all.substr(comma + 1), setting, error)) {
    return false;
  }
  host::LineEndpoint& parsed = setting.endpoint;
  if (head == "stdio") {
    parsed.kind = host::LineKind::kStdio;
  } else if (head == "none") {
    parsed.kind = host::LineKind::kNone;
  } else if (head.rfind("fd:", 0) == 0) {
    std::string number = head.substr(3);
    if (!IsDigits(number) || number.size() > 9) {
      error = "fd:N needs a descriptor number";
      return false;
    }
    parsed.kind = host::LineKind::kFd;
    parsed.fd = std::stoi(number);
  } else if (head.rfind("tcp:", 0) == 0) {
    std::string rest = head.substr(4);
    std::size_t colon = rest.rfind(':');
    std::string port = colon == std::string::npos ? "" : rest.substr(colon + 1);
    std::string host = colon == std::string::npos ? "" : rest.substr(0, colon);
    // An IPv6 address comes in brackets: tcp:[::1]:2323.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    if (host.empty() || !IsDigits(port) || port.size() > 5 || std::stoi(port) > 65535) {
      error = "tcp:HOST:PORT needs an address and a port number up to 65535";
      return false;
    }
    parsed.kind = host::LineKind::kTcp;
    parsed.host = host;
    parsed.port = static_cast<uint16_t>(std::stoi(port));
  } else if (head.rfind("tty:", 0) == 0 && head.size() > 4) {
    parsed.kind = host::LineKind::kTty;
    parsed.path = head.substr(4);
  } else {
    error =
        "unknown line '" + head + "': expected stdio, fd:N, tcp:HOST:PORT, tty:/dev/DEVICE or none";
    return false;
  }
  return true;
}

LineSetting NoLine() {
  LineSetting setting;
  setting.text = "none";
  setting.endpoint.kind = host::LineKind::kNone;
  return setting;
}

bool ReadMachineOptions(MachineOptions& options, std::string& error) {
  options = MachineOptions{};
  if (!CheckSettingNames(error)) return false;
  if (const char* v = EnvValue("QUICKSIFT_VIDEO")) {
    std::string s = v;
    if (s == "vga")
      options.bios.video = bios::VideoAdapter::kVga;
    else if (s == "mcga")
      options.bios.video = bios::VideoAdapter::kMcga;
    else if (s == "ega")
      options.bios.video = bios::VideoAdapter::kEga;
    else if (s == "cga")
      options.bios.video = bios::VideoAdapter::kCga;
    else if (s == "mono")
      options.bios.video = bios::VideoAdapter::kMono;
    else {
      error = "QUICKSIFT_VIDEO=" + s + ": expected vga, mcga, ega, cga or mono";
      return false;
    }
  }
  if (const char* v = EnvValue("QUICKSIFT_ROWS")) {
    std::string s = v;
    bool digits = !s.empty() && s.size() <= 2 &&
                  std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    int rows = digits ? std::atoi(s.c_str()) : 0;
    if (rows < 25 || rows > 50) {
      error = "QUICKSIFT_ROWS=" + s + ": expected a number of screen rows from 25 to 50";
      return false;
    }
    options.bios.screen_rows = static_cast<uint8_t>(rows);
  }
  if (const char* v = EnvValue("QUICKSIFT_MACHINE")) {
    std::string s = v;
    if (s == "at")
      options.bios.model = bios::MachineModel::kAt;
    else if (s == "ps2")
      options.bios.model = bios::MachineModel::kPs2;
    else {
      error = "QUICKSIFT_MACHINE=" + s + ": expected at or ps2";
      return false;
    }
  }
  if (const char* v = EnvValue("QUICKSIFT_CONSOLE")) {
    std::string s = v;
    if (s == "auto")
      options.console.kind = ConsoleKind::kAuto;
    else if (s == "tty")
      options.console.kind = ConsoleKind::kTty;
    else if (s == "none")
      options.console.kind = ConsoleKind::kNone;
    else if (s.rfind("unix:", 0) == 0 && s.size() > 5) {
      options.console.kind = ConsoleKind::kUnix;
      options.console.path = s.substr(5);
    } else if (s.rfind("/", 0) == 0) {
      options.console.kind = ConsoleKind::kDevice;
      options.console.path = s;
    } else {
      error = "QUICKSIFT_CONSOLE=" + s +
              ": expected auto, tty, none, unix:PATH or a terminal device path";
      return false;
    }
  }
  if (const char* v = EnvValue("QUICKSIFT_SCREEN_DUMP")) {
    if (*v == '\0') {
      error = "QUICKSIFT_SCREEN_DUMP is empty: expected a file name";
      return false;
    }
    options.screen_dump_path = v;
  }
  for (int i = 0; i < 8; ++i) {
    std::string name = "QUICKSIFT_COM" + std::to_string(i + 1);
    if (const char* v = EnvValue(name.c_str())) {
      std::string why;
      if (!ParseLineSetting(v, options.lines[static_cast<std::size_t>(i)], why)) {
        error = name + "=" + v + ": " + why +
                " (expected stdio, fd:N, tcp:HOST:PORT, tty:/dev/DEVICE or none, with options "
                "uart=8250b|16450|16550|16550a, pace, telnet after commas)";
        return false;
      }
      options.lines[static_cast<std::size_t>(i)].given = true;
    }
  }
  // Not a machine setting: where the door's session log and the sample
  // sending batch file's log go. A directory that is not there would lose
  // both without a word.
  if (const char* v = EnvValue("QUICKSIFT_LOG")) {
    host::FileStatus status;
    if (*v == '\0' || host::StatPath(v, status) != host::FileError::kNone || !status.is_directory) {
      error = "QUICKSIFT_LOG=" + std::string(v) +
              ": expected an existing directory (for quicksift.log and sift-send.log)";
      return false;
    }
  }
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    std::string name = std::string("QUICKSIFT_DRIVE_") + drive;
    if (const char* v = EnvValue(name.c_str()); v != nullptr && *v == '\0') {
      error = name + " is empty: expected the host directory of drive " + drive + ":";
      return false;
    }
  }
  return true;
}

}  // namespace pc

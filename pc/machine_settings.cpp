/*
 * Turns the QUICKSIFT_ environment variables into a MachineOptions. ReadMachineOptions resets the
 * options, has the variables copied into one shared list and their names checked, then runs the
 * steps in order and stops at the first that fails, with its reason in error. Each step looks its
 * variables up in that list, and an unset one leaves the default standing. The last two steps only
 * check values and store nothing. After a failure the options may be partly filled.
 */
#include "pc/machine_settings.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <vector>

#include "pc/host/environment.h"
#include "pc/host/fs/host_fs.h"

namespace pc {
namespace {

// The QUICKSIFT_ variables, taken from the environment in one pass as the
// settings are read (CheckSettingNames, the first step); every setting is
// then looked up here rather than by a scan of the whole environment each.
std::vector<host::EnvironmentEntry>& SettingEntries() {
  static std::vector<host::EnvironmentEntry> entries;
  return entries;
}

// The first variable of that name, as getenv finds it; nullptr when unset.
const char* EnvValue(std::string_view name) {
  for (const host::EnvironmentEntry& entry : SettingEntries()) {
    // The first match wins over later duplicates, and an entry without a value is passed over. An
    // empty value is still returned, so callers must tell "" from nullptr.
    if (entry.value != nullptr && entry.name == name) return entry.value;
  }
  return nullptr;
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
  // Puts what follows the prefix into rest. A name shorter than the prefix is no match, because
  // substr stops at the end of the name.
  auto suffix_after = [&](std::string_view prefix, std::string_view& rest) {
    if (name.substr(0, prefix.size()) != prefix) return false;
    rest = name.substr(prefix.size());
    return true;
  };
  std::string_view rest;
  // Exactly one digit may follow: QUICKSIFT_COM8 is known, while QUICKSIFT_COM9, QUICKSIFT_COM10
  // and a bare QUICKSIFT_COM are not.
  if (suffix_after("QUICKSIFT_COM", rest))
    return rest.size() == 1 && rest[0] >= '1' && rest[0] <= '8';
  // The letter must be upper case: QUICKSIFT_DRIVE_C is known, QUICKSIFT_DRIVE_c is not.
  if (suffix_after("QUICKSIFT_DRIVE_", rest)) {
    return rest.size() == 1 && rest[0] >= 'A' && rest[0] <= 'Z';
  }
  return false;
}

bool CheckSettingNames(std::string& error) {
  // Replaces the whole list, so a second read of the settings sees the environment as it is then.
  SettingEntries() = host::EnvironmentEntries("QUICKSIFT_");
  for (const host::EnvironmentEntry& entry : SettingEntries()) {
    if (KnownSetting(entry.name)) continue;
    error = std::string(entry.name) + ": unknown setting (accepted: " + kAcceptedSettings + ")";
    return false;
  }
  return true;
}

// A setting that is one of a few words.
template <typename T>
struct Choice {
  std::string_view word;
  T value;
};

// Leaves value alone when the variable is unset, so the default must already be in it. The
// comparison is exact: "vga" is accepted for the video adapter, "VGA" is an error. The expected
// text is only shown to the user and has to be kept in step with choices by hand.
template <typename T, std::size_t N>
bool ReadChoice(const char* name, const Choice<T> (&choices)[N], const char* expected, T& value,
                std::string& error) {
  const char* v = EnvValue(name);
  if (v == nullptr) return true;
  for (const Choice<T>& choice : choices) {
    if (choice.word != v) continue;
    value = choice.value;
    return true;
  }
  error = std::string(name) + "=" + v + ": expected " + expected;
  return false;
}

bool ReadVideo(MachineOptions& options, std::string& error) {
  using bios::VideoAdapter;
  static constexpr Choice<VideoAdapter> kAdapters[] = {{"vga", VideoAdapter::kVga},
                                                       {"mcga", VideoAdapter::kMcga},
                                                       {"ega", VideoAdapter::kEga},
                                                       {"cga", VideoAdapter::kCga},
                                                       {"mono", VideoAdapter::kMono}};
  return ReadChoice("QUICKSIFT_VIDEO", kAdapters, "vga, mcga, ega, cga or mono", options.bios.video,
                    error);
}

bool ReadRows(MachineOptions& options, std::string& error) {
  const char* v = EnvValue("QUICKSIFT_ROWS");
  if (v == nullptr) return true;
  std::string s = v;
  // Two digits at most keep atoi within range. Anything else counts as 0, which the range check
  // below refuses: "43" gives 43, but "043", "+30" and "" all give 0 and the error.
  bool digits = !s.empty() && s.size() <= 2 &&
                std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  int rows = digits ? std::atoi(s.c_str()) : 0;
  if (rows < 25 || rows > 50) {
    error = "QUICKSIFT_ROWS=" + s + ": expected a number of screen rows from 25 to 50";
    return false;
  }
  options.bios.screen_rows = static_cast<uint8_t>(rows);
  return true;
}

bool ReadModel(MachineOptions& options, std::string& error) {
  using bios::MachineModel;
  static constexpr Choice<MachineModel> kModels[] = {{"at", MachineModel::kAt},
                                                     {"ps2", MachineModel::kPs2}};
  return ReadChoice("QUICKSIFT_MACHINE", kModels, "at or ps2", options.bios.model, error);
}

bool ReadConsole(MachineOptions& options, std::string& error) {
  const char* v = EnvValue("QUICKSIFT_CONSOLE");
  if (v == nullptr) return true;
  std::string s = v;
  if (s == "auto") {
    options.console.kind = ConsoleKind::kAuto;
  } else if (s == "tty") {
    options.console.kind = ConsoleKind::kTty;
  } else if (s == "none") {
    options.console.kind = ConsoleKind::kNone;
  } else if (s.rfind("unix:", 0) == 0 && s.size() > 5) {
    options.console.kind = ConsoleKind::kUnix;
    // Skips the five characters of "unix:", so "unix:/run/con" gives "/run/con". A bare "unix:"
    // fails the size test above and, as it does not start with a slash, ends in the error.
    options.console.path = s.substr(5);
  } else if (s.rfind("/", 0) == 0) {
    options.console.kind = ConsoleKind::kDevice;
    options.console.path = s;
  } else {
    error = "QUICKSIFT_CONSOLE=" + s +
            ": expected auto, tty, none, unix:PATH or a terminal device path";
    return false;
  }
  return true;
}

bool ReadScreenDump(MachineOptions& options, std::string& error) {
  const char* v = EnvValue("QUICKSIFT_SCREEN_DUMP");
  if (v == nullptr) return true;
  // Set but empty is refused rather than treated as unset.
  if (*v == '\0') {
    error = "QUICKSIFT_SCREEN_DUMP is empty: expected a file name";
    return false;
  }
  options.screen_dump_path = v;
  return true;
}

bool ReadLines(MachineOptions& options, std::string& error) {
  for (std::size_t i = 0; i < options.lines.size(); ++i) {
    // Ports count from 1 and the array from 0, so QUICKSIFT_COM1 fills lines[0].
    std::string name = "QUICKSIFT_COM" + std::to_string(i + 1);
    const char* v = EnvValue(name);
    if (v == nullptr) continue;
    std::string why;
    if (!ParseLineSetting(v, options.lines[i], why)) {
      error = name + "=" + v + ": " + why + " (expected " + LineSettingForms() + ")";
      return false;
    }
    // Set only after the value parsed, so it marks a port the user named, whatever the value was.
    options.lines[i].given = true;
  }
  return true;
}

// Not a machine setting: where the door's session log and the sample
// sending batch file's log go. A directory that is not there would lose
// both without a word.
bool CheckLogDirectory(MachineOptions& options, std::string& error) {
  (void)options;
  const char* v = EnvValue("QUICKSIFT_LOG");
  if (v == nullptr) return true;
  host::FileStatus status;
  // The order matters: status is looked at only once StatPath has succeeded.
  if (*v == '\0' || host::StatPath(v, status) != host::FileError::kNone || !status.is_directory) {
    error = "QUICKSIFT_LOG=" + std::string(v) +
            ": expected an existing directory (for quicksift.log and sift-send.log)";
    return false;
  }
  return true;
}

bool CheckDriveMappings(MachineOptions& options, std::string& error) {
  (void)options;
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    char name_text[] = "QUICKSIFT_DRIVE_?";
    // sizeof counts the closing NUL, so the question mark sits at sizeof minus 2, and the view
    // below leaves the NUL out.
    name_text[sizeof name_text - 2] = drive;
    const std::string_view name(name_text, sizeof name_text - 1);
    // Only an empty value is refused here; whether the directory exists is not checked.
    if (const char* v = EnvValue(name); v != nullptr && *v == '\0') {
      error = std::string(name) + " is empty: expected the host directory of drive " + drive + ":";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ReadMachineOptions(MachineOptions& options, std::string& error) {
  options = MachineOptions{};
  // Must come before the steps: it fills the list EnvValue searches, and without it every setting
  // would look unset.
  if (!CheckSettingNames(error)) return false;
  // In this order, so that the first bad setting is the one reported.
  using Step = bool (*)(MachineOptions&, std::string&);
  static constexpr Step kSteps[] = {&ReadVideo,         &ReadRows,          &ReadModel,
                                    &ReadConsole,       &ReadScreenDump,    &ReadLines,
                                    &CheckLogDirectory, &CheckDriveMappings};
  for (Step step : kSteps) {
    if (!step(options, error)) return false;
  }
  return true;
}

}  // namespace pc

/*
 * Takes a COM port's setting text apart: the endpoint before the first comma goes to the host's
 * parser, each piece after it is looked up in kLineOptions. The matching row's apply function
 * stores the option in the LineSetting or words the error. The same table supplies the option
 * lists in the notes, so parser and notes stay in step.
 */
#include "pc/serial/line_setting.h"

#include <iterator>

namespace pc {
namespace {

// One option of a line setting: its name, whether it takes a value
// (name=VALUE), how the sysop writes it in the two lists of a bad setting's
// note, what it sets, and whether it may also stand alone (name, for which
// apply gets an empty value).
struct LineOption {
  std::string_view name;
  bool takes_value = false;
  std::string_view short_form;  // "uart=KIND"
  std::string_view long_form;   // "uart=8250b|16450|16550|16550a"
  bool (*apply)(std::string_view value, LineSetting& setting, std::string& error);
  bool value_optional = false;
};

bool ApplyUart(std::string_view kind, LineSetting& setting, std::string& error) {
  if (kind == "8250b") {
    setting.uart = UartKind::k8250B;
  } else if (kind == "16450" || kind == "8250a") {
    setting.uart = UartKind::k16450;
  } else if (kind == "16550") {
    setting.uart = UartKind::k16550;
  } else if (kind == "16550a") {
    setting.uart = UartKind::k16550A;
  } else {
    error = "unknown UART '" + std::string(kind) + "': expected 8250b, 16450, 16550 or 16550a";
    return false;
  }
  return true;
}

bool ApplyPace(std::string_view, LineSetting& setting, std::string&) {
  setting.options.pace = true;
  return true;
}

bool ApplyTelnet(std::string_view, LineSetting& setting, std::string&) {
  setting.options.telnet = true;
  return true;
}

// An empty value means the option stood alone, since ParseOption turns "utf8=" away before it gets
// here.
bool ApplyUtf8(std::string_view value, LineSetting& setting, std::string& error) {
  if (value.empty()) {
    setting.options.utf8 = host::LineUtf8Option::kAlways;
  } else if (value == "auto") {
    setting.options.utf8 = host::LineUtf8Option::kAuto;
  } else {
    error = "unknown utf8 setting '" + std::string(value) + "': expected utf8 or utf8=auto";
    return false;
  }
  return true;
}

// Row order is also the order in which the notes list the options.
constexpr LineOption kLineOptions[] = {
    {"uart", true, "uart=KIND", "uart=8250b|16450|16550|16550a", &ApplyUart},
    {"pace", false, "pace", "pace", &ApplyPace},
    {"telnet", false, "telnet", "telnet", &ApplyTelnet},
    {"utf8", true, "utf8[=auto]", "utf8[=auto]", &ApplyUtf8, true},
};

// Changes ASCII letters only, so the result does not depend on the host's locale.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// "a, b or c" (last_joint " or ") or "a, b, c" (", ").
template <typename Form>
std::string OptionList(Form form, std::string_view last_joint) {
  // With short forms and " or " this gives "uart=KIND, pace, telnet or utf8[=auto]".
  std::string list;
  for (std::size_t i = 0; i < std::size(kLineOptions); ++i) {
    if (i > 0) list += i + 1 == std::size(kLineOptions) ? last_joint : ", ";
    list += form(kLineOptions[i]);
  }
  return list;
}

bool ParseOption(std::string_view text, LineSetting& setting, std::string& error) {
  const std::string option = Lower(text);
  for (const LineOption& row : kLineOptions) {
    std::string_view value;
    if (row.value_optional && option == row.name) {
      // The option alone: value stays empty.
    } else if (row.takes_value) {
      // The name is compared first: once it matches, the option is at least that long, so the
      // second compare's start position is valid and can't throw. A bare "uart" has nothing at
      // that position and falls through to the error.
      if (option.compare(0, row.name.size(), row.name) != 0 ||
          option.compare(row.name.size(), 1, "=") != 0) {
        continue;
      }
      // The value is a view into option, the lowered local copy, so apply must copy whatever it
      // keeps beyond the call.
      value = std::string_view(option).substr(row.name.size() + 1);
      // "name=" with nothing after it is no form of an option that may stand alone.
      if (row.value_optional && value.empty()) break;
    } else if (option != row.name) {
      continue;
    }
    return row.apply(value, setting, error);
  }
  // Reached when no row matched or after the break for "utf8=". A bad value such as "uart=" is
  // worded by the row's own apply instead.
  error = "unknown line option '" + option + "': expected " +
          OptionList([](const LineOption& row) { return row.short_form; }, " or ");
  return false;
}

bool ParseOptions(std::string_view text, LineSetting& setting, std::string& error) {
  std::size_t at = 0;
  // The test is <= so that an empty last piece is still parsed: "stdio," passes an empty text,
  // which runs the loop once and is refused as an unknown option. Options apply from left to
  // right, so of two uart= the later one wins.
  while (at <= text.size()) {
    const std::size_t comma = text.find(',', at);
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    if (!ParseOption(text.substr(at, end - at), setting, error)) return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

bool ParseLineSetting(std::string_view text, LineSetting& setting, std::string& error) {
  // Starts again from the defaults, which also clears given; a caller that sets given must do so
  // after this call. On failure, setting may hold the options read so far.
  setting = LineSetting{};
  setting.text = text;
  const std::size_t comma = text.find(',');
  if (comma != std::string_view::npos && !ParseOptions(text.substr(comma + 1), setting, error)) {
    return false;
  }
  // The endpoint is parsed last, so a bad option is reported ahead of a bad endpoint. Its text
  // keeps its case, unlike the options, as a device path may depend on it. Without a comma, substr
  // takes the whole text.
  return host::ParseLineEndpoint(text.substr(0, comma), setting.endpoint, error);
}

std::string LineSettingForms() {
  return host::LineForms() + ", with options " +
         OptionList([](const LineOption& row) { return row.long_form; }, ", ") + " after commas";
}

LineSetting NoLine() {
  LineSetting setting;
  // Set by hand because the default text is "stdio" and the endpoint parser is handed only the
  // endpoint.
  setting.text = "none";
  std::string error;
  host::ParseLineEndpoint("none", setting.endpoint, error);
  return setting;
}

}  // namespace pc

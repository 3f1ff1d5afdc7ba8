// The sysop's keys as the web page names them, and their way to a door: a
// keyboard connection on its console socket (pc/host/console/console_socket.h),
// made for the keys of one request and closed after them, so the web view
// holds the door's one keyboard only for that moment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace web {

inline constexpr std::size_t kMaxKeysPerRequest = 64;

// The PC key word for a key name: a single character (UTF-8; code page 437
// has it) or one of F1..F10, PgUp, PgDn, Home, End, Up, Down, Left, Right,
// Ins, Del, Esc, Enter, Backspace, Tab and Space, each function key also
// after "Shift-", "Ctrl-" or "Alt-", and "Alt-" or "Ctrl-" before a letter
// (Alt- before any ASCII character a PC has an Alt key for). 0 for a name
// that is none of these.
uint16_t KeyWordForName(std::string_view name);

enum class KeysResult : uint8_t { kTyped, kInUse, kNoDoor, kFailed };

// Types the key words on the door listening at socket_path: connects,
// greets as a keyboard, sends them and closes. kInUse when another
// connection (a quicksift-monitor) has the keyboard; kNoDoor when nothing
// listens; kFailed when the door does not answer in time (it runs a batch
// file) or the answer is no answer; why says what happened.
KeysResult TypeKeys(const std::string& socket_path, const std::vector<uint16_t>& words,
                    std::string& why);

}  // namespace web

/*
 * Turns key names into 16-bit key words and delivers such words to a door over its Unix socket.
 * KeyWordForName tries function keys first, then named keys and single characters, or the Alt and
 * Ctrl combinations, and gives 0 when nothing fits. TypeKeys sends the words it is given without
 * checking them, so zeros have to be sorted out before the call. It opens a connection of its own
 * each time and keeps no state between calls.
 */
#include "web/web_keys.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>

#include "pc/host/console/console_socket.h"
#include "pc/host/console/key_decoder.h"
#include "pc/host/cp437.h"

namespace web {
namespace {

// How long a door may take to answer the keyboard's greeting. A door runs
// no machine step while a batch file runs, so it answers once that is over:
// the keys are not held back that long.
constexpr int kAnswerTimeoutMs = 2000;

// The high byte of word is the scan code and the low byte the character, as in 0x1C0D for Enter;
// keys without a character, such as PgUp, have 0 there.
struct NamedKey {
  std::string_view name;
  uint16_t word;
};

// These names are matched exactly, case included, and only without a modifier: "Shift-Up" yields
// 0.
constexpr std::array<NamedKey, 14> kNamedKeys = {{
    {"PgUp", 0x4900},
    {"PgDn", 0x5100},
    {"Home", 0x4700},
    {"End", 0x4F00},
    {"Up", 0x4800},
    {"Down", 0x5000},
    {"Left", 0x4B00},
    {"Right", 0x4D00},
    {"Ins", 0x5200},
    {"Del", 0x5300},
    {"Esc", 0x011B},
    {"Enter", 0x1C0D},
    {"Backspace", 0x0E08},
    {"Tab", 0x0F09},
}};

// F1..F10 alone and with Shift, Ctrl and Alt: the scan codes' four runs.
constexpr uint8_t kFunctionScan[4] = {0x3B, 0x54, 0x5E, 0x68};

// Gives 1 to 10, or 0 when the name is no function key. "F10" gives 10, while "F01" and "F11" give
// 0, and a lone "F" is left to be taken as a character.
int FunctionNumber(std::string_view name) {
  if (name.size() < 2 || name.size() > 3 || name[0] != 'F') return 0;
  int number = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number >= 1 && number <= 10 && name[1] != '0' ? number : 0;
}

// One character of UTF-8 as its code page 437 byte; 0 when it is no single
// character or code page 437 has none.
uint8_t Cp437Character(std::string_view text) {
  // text must not be empty, since its first byte is read below; KeyWordForName sees to that.
  // Control characters and DEL are refused here.
  if (text.size() == 1) {
    const auto c = static_cast<unsigned char>(text[0]);
    return c >= 0x20 && c < 0x7F ? c : 0;
  }
  const auto lead = static_cast<unsigned char>(text[0]);
  // The lead byte tells the length of the sequence, which must be the whole text. A stray
  // continuation byte gets length 0 and so fails the test.
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length != text.size()) return 0;
  // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three. For the bytes
  // C3 A9 this gives 3, and the loop makes 3 << 6 | 0x29 = 0xE9.
  char32_t code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) return 0;
    code_point = code_point << 6 | (c & 0x3F);
  }
  return pc::host::Cp437UpperByteFor(code_point);
}

}  // namespace

uint16_t KeyWordForName(std::string_view name) {
  if (name.empty()) return 0;
  if (name == "Space") return pc::host::CharacterKeyWord(' ');
  int modifier = 0;  // 0 none, 1 Shift, 2 Ctrl, 3 Alt
  std::string_view key = name;
  for (const auto& [prefix, value] :
       {std::pair<std::string_view, int>{"Shift-", 1}, {"Ctrl-", 2}, {"Alt-", 3}}) {
    // Something must follow the prefix, and only one prefix is taken off: "Ctrl-Alt-x" leaves
    // "Alt-x" as the key, which ends as 0.
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) {
      modifier = value;
      key = name.substr(prefix.size());
      break;
    }
  }
  if (const int number = FunctionNumber(key); number != 0) {
    // The modifier picks the run and the number the place in it: Ctrl-F3 is 0x5E + 3 - 1 = 0x60,
    // so the word is 0x6000.
    return static_cast<uint16_t>((kFunctionScan[modifier] + number - 1) << 8);
  }
  if (modifier == 0) {
    for (const NamedKey& named : kNamedKeys) {
      if (named.name == key) return named.word;
    }
    const uint8_t character = Cp437Character(key);
    return character != 0 ? pc::host::CharacterKeyWord(character) : 0;
  }
  if (key.size() != 1) return 0;
  const auto c = static_cast<unsigned char>(key[0]);
  if (modifier == 3) return pc::host::AltCharacterKeyWord(c);
  if (modifier == 2 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
    // Setting bit 0x20 folds capitals to small letters, so Ctrl-C and Ctrl-c both give character
    // 3.
    return pc::host::CharacterKeyWord(static_cast<uint8_t>((c | 0x20) - 'a' + 1));
  }
  return 0;
}

KeysResult TypeKeys(const std::string& socket_path, const std::vector<uint16_t>& words,
                    std::string& why) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The length must stay below the array's size so that the zeroed address keeps a terminating
  // zero after the path.
  if (socket_path.empty() || socket_path.size() >= sizeof address.sun_path) {
    why = "no such door";
    return KeysResult::kNoDoor;
  }
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::string("cannot make a socket: ") + strerror(errno);
    return KeysResult::kFailed;
  }
  // Whatever makes connect fail is reported as kNoDoor, with the system's reason in why.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    why = std::string("the door does not listen: ") + strerror(errno);
    close(fd);
    return KeysResult::kNoDoor;
  }
  // The greeting and the keys in one write: the door types them once it
  // has taken the greeting, and throws them away if it refuses it.
  std::string out = pc::host::kKeyboardGreeting;
  for (uint16_t word : words) {
    // High byte first, whatever the machine's own byte order: 0x1C0D goes out as 1C, then 0D.
    out += static_cast<char>(word >> 8);
    out += static_cast<char>(word & 0xFF);
  }
  std::size_t sent = 0;
  while (sent < out.size()) {
    // MSG_NOSIGNAL turns a connection closed by the door into an error here instead of a SIGPIPE,
    // which by default ends the process. A partial send is continued from sent.
    const ssize_t count = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      why = std::string("the door's socket failed: ") + strerror(errno);
      close(fd);
      return KeysResult::kFailed;
    }
    sent += static_cast<std::size_t>(count);
  }
  std::string answer;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
  // One deadline covers the whole answer, so neither a signal nor an answer arriving in pieces
  // extends the wait. The 512-byte limit ends the loop for a peer that sends no newline.
  while (answer.find('\n') == std::string::npos && answer.size() < 512) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    const int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      why = "the door does not answer (it may be running a batch file)";
      close(fd);
      return KeysResult::kFailed;
    }
    char bytes[256];
    const ssize_t count = recv(fd, bytes, sizeof bytes, 0);
    if (count < 0 && errno == EINTR) continue;
    // A closed or failed connection only ends the reading; what has arrived by then is still
    // judged below.
    if (count <= 0) break;
    answer.append(bytes, static_cast<std::size_t>(count));
  }
  close(fd);
  answer = answer.substr(0, answer.find('\n'));
  // The newline was cut off above and is put back because kMonitorAccepted includes it. why is
  // left untouched on this path.
  if (answer + "\n" == pc::host::kMonitorAccepted) return KeysResult::kTyped;
  const std::string refused = pc::host::kMonitorRefusedPrefix;
  if (answer.compare(0, refused.size(), refused) == 0) {
    why = answer.substr(refused.size());
    // The text after the prefix is the door's own reason; only an exact match with kMonitorInUse
    // is told apart from other refusals.
    return why == pc::host::kMonitorInUse ? KeysResult::kInUse : KeysResult::kFailed;
  }
  why = "the door's answer is no answer";
  return KeysResult::kFailed;
}

}  // namespace web

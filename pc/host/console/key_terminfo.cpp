#include "pc/host/console/key_terminfo.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include "base/ascii.h"

namespace pc::host::keys {
namespace {

using ascii::kEsc;

// The terminfo reader (libtinfo), loaded when a terminal's entry is first
// asked for: a door on a caller's line with no sysop's terminal never needs
// it, and loading it at every start would cost each door that time. Without
// it the built-in xterm-style table serves alone.
struct TerminfoLibrary {
  using Terminal = void;  // the library's TERMINAL, only passed back to it
  int (*setupterm)(const char* term, int fd, int* error) = nullptr;
  char* (*tigetstr)(const char* name) = nullptr;
  Terminal* (*set_curterm)(Terminal* terminal) = nullptr;
  int (*del_curterm)(Terminal* terminal) = nullptr;
  Terminal** cur_term = nullptr;  // the library's current terminal
};

const TerminfoLibrary* Terminfo() {
  static TerminfoLibrary library;
  static bool tried = false;
  static bool loaded = false;
  if (tried) return loaded ? &library : nullptr;
  tried = true;
  void* handle = nullptr;
  for (const char* name : {"libtinfo.so.6", "libtinfo.so", "libncursesw.so.6"}) {
    handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) break;
  }
  if (handle == nullptr) return nullptr;
  library.setupterm = reinterpret_cast<decltype(library.setupterm)>(dlsym(handle, "setupterm"));
  library.tigetstr = reinterpret_cast<decltype(library.tigetstr)>(dlsym(handle, "tigetstr"));
  library.set_curterm =
      reinterpret_cast<decltype(library.set_curterm)>(dlsym(handle, "set_curterm"));
  library.del_curterm =
      reinterpret_cast<decltype(library.del_curterm)>(dlsym(handle, "del_curterm"));
  library.cur_term = static_cast<TerminfoLibrary::Terminal**>(dlsym(handle, "cur_term"));
  loaded = library.setupterm != nullptr && library.tigetstr != nullptr &&
           library.set_curterm != nullptr && library.del_curterm != nullptr &&
           library.cur_term != nullptr;
  return loaded ? &library : nullptr;
}

// How the entry numbers its shifted function keys. xterm's way: kf13-kf24
// Shift-F1..F12, kf25-kf36 Ctrl, kf49-kf60 Alt. The VT220's way (Linux
// console, rxvt): kf11-kf20 are what Shift-F1..F10 send (F11 and Shift-F1
// send the same bytes there).
void AddFunctionKeys(std::vector<std::pair<std::string, uint16_t>>& caps, bool vt220_numbering) {
  auto add_range = [&caps](int first_cap, int first_key, int count, unsigned modifiers) {
    for (int i = 0; i < count; ++i) {
      caps.emplace_back("kf" + std::to_string(first_cap + i),
                        NamedKey(FunctionKey(first_key + i), modifiers));
    }
  };
  add_range(1, 1, 10, 0);
  if (vt220_numbering) {
    add_range(11, 1, 10, kShiftBit);
    return;
  }
  add_range(11, 11, 2, 0);
  add_range(13, 1, 12, kShiftBit);
  add_range(25, 1, 12, kCtrlBit);
  add_range(49, 1, 12, kAltBit);
}

// A terminfo string capability, or empty.
std::string StringCapability(const TerminfoLibrary& library, const char* name) {
  char* value = library.tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return value;
}

}  // namespace

bool LoadTerminfoKeys(const char* term, std::vector<SequenceKey>& keys) {
  if (term == nullptr || *term == '\0') return false;
  const TerminfoLibrary* library = Terminfo();
  if (library == nullptr) return false;
  // setupterm wants a descriptor to look at; the console's own must not be
  // touched here.
  const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  TerminfoLibrary::Terminal* previous = *library->cur_term;
  int error = 0;
  if (library->setupterm(term, fd, &error) != 0) {  // 0 is curses' OK
    library->set_curterm(previous);
    close(fd);
    return false;
  }
  TerminfoLibrary::Terminal* ours = *library->cur_term;

  const std::string kf13 = StringCapability(*library, "kf13");
  const bool vt220_numbering = !kf13.empty() && kf13.find(';') == std::string::npos;
  std::vector<std::pair<std::string, uint16_t>> caps = {
      {"kpp", NamedKey(Named::kPageUp, 0)},   {"knp", NamedKey(Named::kPageDown, 0)},
      {"kcuu1", NamedKey(Named::kUp, 0)},     {"kcud1", NamedKey(Named::kDown, 0)},
      {"kcub1", NamedKey(Named::kLeft, 0)},   {"kcuf1", NamedKey(Named::kRight, 0)},
      {"khome", NamedKey(Named::kHome, 0)},   {"kend", NamedKey(Named::kEnd, 0)},
      {"kich1", NamedKey(Named::kInsert, 0)}, {"kdch1", NamedKey(Named::kDelete, 0)},
      {"kcbt", ExtendedKey(kTabScan)},
  };
  AddFunctionKeys(caps, vt220_numbering);
  for (const auto& [name, key] : caps) {
    std::string bytes = StringCapability(*library, name.c_str());
    // Single bytes (kbs is ^? or ^H) are ordinary keys already.
    if (bytes.size() < 2 || bytes.size() > kMaxSequenceBytes ||
        static_cast<uint8_t>(bytes[0]) != kEsc) {
      continue;
    }
    const bool known = std::any_of(keys.begin(), keys.end(),
                                   [&bytes](const SequenceKey& k) { return k.bytes == bytes; });
    if (!known) keys.push_back({std::move(bytes), key});
  }

  library->set_curterm(previous);
  library->del_curterm(ours);
  close(fd);
  return true;
}

}  // namespace pc::host::keys

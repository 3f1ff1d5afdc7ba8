/*
 * Writes and reads both directions of the console socket's protocol, and makes and removes the
 * socket file. A connection opens with one greeting line, which ParseConsoleGreeting sorts into
 * watcher, keyboard or monitor. After it a monitor sends key bytes mixed with escaped size
 * changes, and a watcher is sent SCREEN and STATUS messages. The Append functions produce these
 * streams and the two decoders take them apart, keeping their state between calls because a read
 * may end inside a message. ListenConsoleSocket records the path and identity of the file it made,
 * and removal works from that record alone.
 */
#include "pc/host/console/console_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace pc::host {
namespace {

// The socket file we made, for removal on every way out (also from a signal
// handler, hence a fixed buffer).
char g_socket_path[sizeof(sockaddr_un::sun_path)] = {};
volatile bool g_socket_made = false;
// Device and inode of the file bind made. Removal compares them, so a file that another program
// has since put at the same path stays.
dev_t g_socket_device = 0;
ino_t g_socket_inode = 0;

bool TermCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '+' || c == '-';
}

// "NAME=<decimal>" with the value in 0..kMaxMonitorDimension.
bool ReadDimension(std::string_view field, std::string_view name, int& value) {
  // The field must be longer than the name and its '=', so "ROWS=" without a digit is refused and
  // the index below stays inside the field.
  if (field.size() <= name.size() + 1 || field.substr(0, name.size()) != name ||
      field[name.size()] != '=') {
    return false;
  }
  const std::string_view digits = field.substr(name.size() + 1);
  // Four digits give at most 9999, so the conversion below cannot overflow and its result needs no
  // check.
  if (digits.size() > 4) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return true;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too: one byte must remain for the terminating NUL, which
  // the zeroed address supplies. g_socket_path is copied from here and relies on it.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

enum class Probe { kLive, kStale, kGone, kError };

// Whether a program accepts on the socket file at path.
Probe ProbeSocket(const sockaddr_un& address, int& error_number) {
  // Non-blocking, so that probing a busy program cannot stall the start.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_number = errno;
    return Probe::kError;
  }
  const int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Kept before close, which may change errno.
  error_number = result == 0 ? 0 : errno;
  close(fd);
  // EAGAIN on a Unix socket means the listener's queue is full, so somebody does listen there.
  // ECONNREFUSED means the file exists but no socket listens behind it.
  if (result == 0 || error_number == EAGAIN || error_number == EINPROGRESS) return Probe::kLive;
  if (error_number == ECONNREFUSED) return Probe::kStale;
  if (error_number == ENOENT) return Probe::kGone;
  return Probe::kError;
}

}  // namespace

bool ValidMonitorTerm(std::string_view term) {
  if (term.empty() || term.size() > static_cast<std::size_t>(kMaxMonitorTermLength)) return false;
  // TERM names a terminfo file: nothing that could climb out of the
  // terminfo directories or read as an option.
  if (term[0] == '.' || term[0] == '-') return false;
  for (char c : term) {
    if (!TermCharacter(c)) return false;
  }
  return true;
}

// Takes the line without its line end, for example "QSMON 1 TERM=vt100 ROWS=25 COLS=80
// KEYS=UTF-8". The fields must come in this order; KEYS may be left out, and then the default in
// MonitorGreeting stands. On failure why holds the reason, which the connection is told, and
// greeting is left as it was.
bool ParseMonitorGreeting(std::string_view line, MonitorGreeting& greeting, std::string& why) {
  constexpr std::string_view kIntro = "QSMON 1 ";
  // Checked apart from the version, so that "QSMON 2 ..." is answered with the version as the
  // reason and not as a foreign greeting.
  if (line.substr(0, 6) != "QSMON ") {
    why = "not a monitor greeting";
    return false;
  }
  if (line.substr(0, kIntro.size()) != kIntro) {
    why = "unsupported protocol version";
    return false;
  }
  std::string_view rest = line.substr(kIntro.size());
  std::string_view fields[4];
  int count = 0;
  // Two spaces in a row give an empty field, which fails the check for whichever field belongs in
  // that place. Whatever is left after four fields stays in rest and is refused below as extra.
  while (!rest.empty() && count < 4) {
    const std::size_t space = rest.find(' ');
    fields[count++] = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
  }
  if (count < 3) {
    why = "greeting needs TERM, ROWS and COLS";
    return false;
  }
  if (!rest.empty()) {
    why = "greeting has extra fields";
    return false;
  }
  MonitorGreeting parsed;
  if (fields[0].substr(0, 5) != "TERM=" || !ValidMonitorTerm(fields[0].substr(5))) {
    why = "bad TERM in greeting";
    return false;
  }
  parsed.term = std::string(fields[0].substr(5));
  if (!ReadDimension(fields[1], "ROWS", parsed.rows) ||
      !ReadDimension(fields[2], "COLS", parsed.columns)) {
    why = "bad ROWS or COLS in greeting";
    return false;
  }
  if (count == 4) {
    if (fields[3] != "KEYS=UTF-8" && fields[3] != "KEYS=CP437") {
      why = "bad KEYS in greeting";
      return false;
    }
    parsed.utf8_keys = fields[3] == "KEYS=UTF-8";
  }
  // Assigned only once every field has passed, so a caller never sees half a greeting.
  greeting = parsed;
  return true;
}

bool ParseConsoleGreeting(std::string_view line, ConsoleRole& role, MonitorGreeting& monitor,
                          std::string& why) {
  // sizeof counts the terminating NUL, so subtracting 2 also leaves off the constant's last
  // character, the line end; the line compared here comes without one.
  const std::string_view watch(kWatchGreeting, sizeof kWatchGreeting - 2);
  const std::string_view keyboard(kKeyboardGreeting, sizeof kKeyboardGreeting - 2);
  if (line == watch) {
    role = ConsoleRole::kWatcher;
    return true;
  }
  if (line == keyboard) {
    role = ConsoleRole::kKeyboard;
    return true;
  }
  if (!ParseMonitorGreeting(line, monitor, why)) return false;
  role = ConsoleRole::kMonitor;
  return true;
}

// The counterpart of ParseMonitorGreeting. A TERM that the parser would refuse is sent as
// "unknown", and sizes are clamped, so an odd local terminal does not cost the monitor its
// connection.
std::string MonitorGreetingLine(std::string_view term, int rows, int columns, bool utf8_keys) {
  const auto clamp = [](int value) {
    return value < 0 ? 0 : value > kMaxMonitorDimension ? kMaxMonitorDimension : value;
  };
  std::string line = "QSMON 1 TERM=";
  line += ValidMonitorTerm(term) ? term : std::string_view("unknown");
  line += " ROWS=" + std::to_string(clamp(rows));
  line += " COLS=" + std::to_string(clamp(columns));
  line += utf8_keys ? " KEYS=UTF-8" : " KEYS=CP437";
  line += '\n';
  return line;
}

// An escape byte among the keys is doubled, which the decoder turns back into one. Undoubled, it
// would be taken for the start of a control frame.
void AppendMonitorKeys(const uint8_t* bytes, std::size_t count, std::string& out) {
  for (std::size_t i = 0; i < count; ++i) {
    out += static_cast<char>(bytes[i]);
    if (bytes[i] == kMonitorEscape) out += static_cast<char>(kMonitorEscape);
  }
}

void AppendMonitorResize(int rows, int columns, std::string& out) {
  const auto clamp = [](int value) {
    return value < 0 ? 0 : value > kMaxMonitorDimension ? kMaxMonitorDimension : value;
  };
  rows = clamp(rows);
  columns = clamp(columns);
  // Six bytes: escape, the resize code, then rows and columns, each high byte first. 25 rows and
  // 80 columns end in 0, 25, 0, 80. Size bytes are not escaped, since the decoder takes four of
  // them by count.
  out += static_cast<char>(kMonitorEscape);
  out += static_cast<char>(kMonitorResize);
  out += static_cast<char>(rows >> 8);
  out += static_cast<char>(rows & 0xFF);
  out += static_cast<char>(columns >> 8);
  out += static_cast<char>(columns & 0xFF);
}

// state_ is 0 among plain keys, 1 after an escape, and 2 to 5 while the four size bytes are
// awaited. It lasts between calls, so a frame may be cut anywhere. On false, out still holds the
// keys decoded before the bad frame, and the stream cannot be resumed. When one call contains
// several size changes, the last one stands.
bool MonitorStreamDecoder::Feed(const uint8_t* bytes, std::size_t count, Output& out) {
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t byte = bytes[i];
    switch (state_) {
      case 0:
        if (byte == kMonitorEscape) {
          state_ = 1;
        } else {
          out.keys += static_cast<char>(byte);
        }
        break;
      case 1:
        if (byte == kMonitorEscape) {
          out.keys += static_cast<char>(byte);
          state_ = 0;
        } else if (byte == kMonitorResize) {
          state_ = 2;
        } else {
          return false;
        }
        break;
      default:
        // States 2 to 5 fill places 0 to 3; the fourth byte brings state_ to 6 and completes the
        // frame. Bytes 0, 25, 0, 80 give 25 rows and 80 columns.
        size_bytes_[state_ - 2] = byte;
        if (++state_ == 6) {
          out.resized = true;
          out.rows = std::min(size_bytes_[0] << 8 | size_bytes_[1], kMaxMonitorDimension);
          out.columns = std::min(size_bytes_[2] << 8 | size_bytes_[3], kMaxMonitorDimension);
          state_ = 0;
        }
        break;
    }
  }
  return true;
}

// cells is the whole screen, not just the rows sent, and must reach at least to row first + count.
// A count of 0 sends the header alone, as when only the cursor has moved.
void AppendWatchScreen(std::span<const uint8_t> cells, int rows, int first, int count,
                       const ScreenCursor& cursor, std::string& out) {
  out += "SCREEN " + std::to_string(rows) + ' ' + std::to_string(first) + ' ' +
         std::to_string(count) + ' ' + std::to_string(cursor.row) + ' ' +
         std::to_string(cursor.column) + ' ' + std::to_string(cursor.start_line) + ' ' +
         std::to_string(cursor.end_line) + '\n';
  const auto from = static_cast<std::size_t>(first) * kWatchRowBytes;
  const auto length = static_cast<std::size_t>(count) * kWatchRowBytes;
  out.append(reinterpret_cast<const char*>(cells.data()) + from, length);
}

void AppendWatchStatus(std::string_view fields, std::string& out) {
  out += "STATUS ";
  for (char c : fields) {
    // A line end inside the text would end the message early, and the reader would take the
    // remainder for a new header.
    if (c != '\n' && c != '\r') out += c;
  }
  out += '\n';
}

// Handles one header line without its line end. After a SCREEN header, payload_at_ and
// payload_left_ tell Feed where the raw row bytes that follow belong.
bool WatchStreamDecoder::ReadHeader(std::string_view line, WatchedScreen& screen,
                                    Changes& changes) {
  if (line.substr(0, 7) == "STATUS ") {
    screen.status = std::string(line.substr(7));
    changes.status = true;
    return true;
  }
  if (line.substr(0, 7) != "SCREEN ") return false;
  int values[7] = {};
  std::string_view rest = line.substr(7);
  for (int& value : values) {
    const std::size_t space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    if (word.empty() || word.size() > 4) return false;
    const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
    // The whole word must be a number: "12a" stops the conversion early and is refused.
    if (result.ec != std::errc{} || result.ptr != word.data() + word.size()) return false;
    rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
  }
  if (!rest.empty()) return false;
  const int rows = values[0];
  const int first = values[1];
  const int count = values[2];
  // first + count <= rows keeps the payload inside screen.cells, which Feed relies on when it
  // copies without further checks. The cursor values must fit the bytes they are stored in.
  if (rows < 1 || rows > kMaxWatchedRows || first < 0 || count < 0 || first + count > rows ||
      values[3] > 255 || values[4] > 255 || values[5] > 255 || values[6] > 255) {
    return false;
  }
  // A screen of another height starts afresh (its rows all follow).
  if (rows != screen.rows) {
    screen.rows = rows;
    screen.cells.assign(static_cast<std::size_t>(rows) * kWatchRowBytes, 0);
  }
  screen.cursor.row = static_cast<uint8_t>(values[3]);
  screen.cursor.column = static_cast<uint8_t>(values[4]);
  screen.cursor.start_line = static_cast<uint8_t>(values[5]);
  screen.cursor.end_line = static_cast<uint8_t>(values[6]);
  changes.screen = true;
  // With first 3 and count 2, the next 2 * kWatchRowBytes bytes go to the cells from row 3 on.
  payload_at_ = static_cast<std::size_t>(first) * kWatchRowBytes;
  payload_left_ = static_cast<std::size_t>(count) * kWatchRowBytes;
  return true;
}

// Alternates between header lines and raw row bytes. The caller must pass the same screen each
// time, because payload_at_ is an offset into its cells that outlives the call. After false the
// position in the stream is lost.
bool WatchStreamDecoder::Feed(const uint8_t* bytes, std::size_t count, WatchedScreen& screen,
                              Changes& changes) {
  std::size_t i = 0;
  while (i < count) {
    // Row bytes are taken by count and not searched for a line end, since a cell may hold the
    // value of '\n'.
    if (payload_left_ > 0) {
      const std::size_t taken = std::min(payload_left_, count - i);
      std::memcpy(screen.cells.data() + payload_at_, bytes + i, taken);
      payload_at_ += taken;
      payload_left_ -= taken;
      i += taken;
      continue;
    }
    const auto* end = static_cast<const uint8_t*>(std::memchr(bytes + i, '\n', count - i));
    const std::size_t taken =
        end == nullptr ? count - i : static_cast<std::size_t>(end - bytes) - i;
    header_.append(reinterpret_cast<const char*>(bytes + i), taken);
    i += taken;
    // Counts the line end as well. It also bounds header_ when the line end does not come.
    if (header_.size() + 1 > kMaxWatchHeaderBytes) return false;
    if (end == nullptr) break;
    ++i;  // the line end
    const bool good = ReadHeader(header_, screen, changes);
    header_.clear();
    if (!good) return false;
  }
  return true;
}

// Splits NAME=value pairs, where a value may stand in quotes with backslash escapes:
// name="a\x41\"" n=5 gives name as aA" and n as 5. A malformed field is left out and the scan goes
// on behind it.
std::vector<std::pair<std::string, std::string>> SplitStatusFields(std::string_view line) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t equals = line.find('=', i);
    if (equals == std::string_view::npos) break;
    std::string name(line.substr(i, equals - i));
    std::string value;
    i = equals + 1;
    // The name is everything up to the next '=', so a stray word spoils the field after it: "junk
    // a=1" gives the name "junk a", and the pair is dropped.
    bool good = name.find(' ') == std::string::npos && !name.empty();
    if (i < line.size() && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c != '\\' || i >= line.size()) {
          value += c;
          continue;
        }
        const char escaped = line[i++];
        if (escaped == 'x' && i + 2 <= line.size()) {
          int code = 0;
          const auto result = std::from_chars(line.data() + i, line.data() + i + 2, code, 16);
          if (result.ptr != line.data() + i + 2) good = false;
          value += static_cast<char>(code);
          i += 2;
        } else {
          value += escaped;
        }
      }
      good = good && closed;
    } else {
      const std::size_t space = line.find(' ', i);
      value = std::string(
          line.substr(i, space == std::string_view::npos ? line.size() - i : space - i));
      i = space == std::string_view::npos ? line.size() : space;
    }
    if (good) fields.emplace_back(std::move(name), std::move(value));
  }
  return fields;
}

// Returns a non-blocking listening descriptor that the caller owns, or -1 with the reason in
// error.
int ListenConsoleSocket(const std::string& path, std::string& error) {
  sockaddr_un address;
  if (!FillAddress(path, address)) {
    error = path.empty() ? "no socket path"
                         : "socket path longer than " +
                               std::to_string(sizeof address.sun_path - 1) + " bytes";
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("cannot make a socket: ") + strerror(errno);
    return -1;
  }
  // bind creates the file with the umask applied: a umask of 0177 gives
  // 0600 from the start, with no moment at which others may connect. The
  // machine runs no threads, so changing the process's umask is safe.
  bool replaced = false;
  // The first bind normally succeeds. If the path is taken, the file there is examined, a stale
  // socket is removed, and bind is tried again.
  for (;;) {
    const mode_t old_mask = umask(0177);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bind_errno = errno;
    umask(old_mask);
    if (bound == 0) break;
    // After one stale or vanished socket, a second EADDRINUSE means someone else was quicker.
    // Giving up then keeps two starting programs from removing each other's files in turn.
    if (bind_errno != EADDRINUSE || replaced) {
      error = bind_errno == EADDRINUSE
                  ? "another program took the socket path meanwhile"
                  : std::string("cannot create the socket: ") + strerror(bind_errno);
      close(fd);
      return -1;
    }
    struct stat existing {};
    if (lstat(path.c_str(), &existing) != 0) {
      if (errno == ENOENT) continue;  // removed meanwhile: bind again
      error = std::string("cannot examine the existing file: ") + strerror(errno);
      close(fd);
      return -1;
    }
    if (!S_ISSOCK(existing.st_mode)) {
      error = "exists and is not a socket";
      close(fd);
      return -1;
    }
    int probe_errno = 0;
    switch (ProbeSocket(address, probe_errno)) {
      case Probe::kLive:
        error = "another running program listens there (its console is in use)";
        close(fd);
        return -1;
      case Probe::kGone:
        break;
      case Probe::kError:
        error = std::string("cannot examine the existing socket: ") + strerror(probe_errno);
        close(fd);
        return -1;
      case Probe::kStale: {
        // Left by a program that is gone. Remove it only if it is still the
        // file we probed: a program that has just replaced it keeps its own.
        struct stat again {};
        // If the file is no longer the probed one, nothing is unlinked; the next bind then fails
        // and reports that the path was taken. ENOENT is no error, because the file is gone as
        // wanted.
        if (lstat(path.c_str(), &again) == 0 && again.st_dev == existing.st_dev &&
            again.st_ino == existing.st_ino && unlink(path.c_str()) != 0 && errno != ENOENT) {
          error = std::string("cannot remove the stale socket: ") + strerror(errno);
          close(fd);
          return -1;
        }
        break;
      }
    }
    replaced = true;
  }
  struct stat made {};
  if (lstat(path.c_str(), &made) != 0 || listen(fd, 4) != 0) {
    error = std::string("cannot listen: ") + strerror(errno);
    unlink(path.c_str());
    close(fd);
    return -1;
  }
  // A directory with a default ACL ignores the umask: make sure of the mode.
  // Connections from other users are closed anyway (PeerIsTrusted).
  if ((made.st_mode & 07777) != 0600) chmod(path.c_str(), 0600);
  std::memcpy(g_socket_path, address.sun_path, sizeof g_socket_path);
  g_socket_device = made.st_dev;
  g_socket_inode = made.st_ino;
  // Set after the path and identity are filled in, since the signal handler uses them as soon as
  // it finds this true.
  g_socket_made = true;
  return fd;
}

// Uses only lstat and unlink, which POSIX allows in a signal handler.
void RemoveConsoleSocketFromSignal() {
  if (!g_socket_made) return;
  // Cleared first, so that a signal arriving during an ordinary removal finds nothing left to do,
  // and a second call returns at once.
  g_socket_made = false;
  struct stat status {};
  if (lstat(g_socket_path, &status) == 0 && status.st_dev == g_socket_device &&
      status.st_ino == g_socket_inode) {
    unlink(g_socket_path);
  }
}

void RemoveConsoleSocket() {
  RemoveConsoleSocketFromSignal();
}

// The kernel supplies the peer's user as it was when the peer connected. Only this process's
// effective user and root pass, and a failed query counts as a refusal. OnConnect asks before the
// connection gets a place or a byte of it is read.
bool PeerIsTrusted(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == geteuid() || credentials.uid == 0;
}

}  // namespace pc::host

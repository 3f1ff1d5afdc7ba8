// quicksift-monitor PATH: the sysop's screen for a door that runs with
// QUICKSIFT_CONSOLE=unix:PATH. Attaches this terminal to the door's local
// screen and keyboard: the door draws its screen here, and what is typed
// here reaches the door as the sysop's keys (the protocol is described in
// pc/host/console/console_socket.h).
//
// The terminal is put in raw mode and shown the door on its alternate
// screen; Ctrl-] (which the door never sees) detaches. The terminal is put
// back when the sysop detaches, when the door ends (the socket closes) and
// on SIGINT, SIGTERM or SIGHUP. Exit status: 0 after a detach or the door's
// end, 128 + the signal number after a signal, 1 when the door cannot be
// reached or refuses (another sysop is attached), 2 for a wrong use.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/host/console/console_socket.h"
#include "pc/host/console/key_decoder.h"

namespace {

constexpr char kProgram[] = "quicksift-monitor";
constexpr uint8_t kDetachKey = 0x1D;  // Ctrl-], as telnet has it
constexpr std::size_t kMaxAnswerBytes = 512;

int g_wake_pipe[2] = {-1, -1};
volatile sig_atomic_t g_ending_signal = 0;
volatile sig_atomic_t g_resized = 0;

void OnSignal(int signal_number) {
  const int saved_errno = errno;
  if (signal_number == SIGWINCH) {
    g_resized = 1;
  } else if (g_ending_signal == 0) {
    g_ending_signal = signal_number;
  }
  const char byte = 0;
  const ssize_t ignored = write(g_wake_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved_errno;
}

bool WriteAllTo(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    // The terminal's descriptors take write; the socket takes send, so that
    // a door gone meanwhile is an error rather than a SIGPIPE.
    const ssize_t written =
        fd <= STDERR_FILENO ? write(fd, data, length) : send(fd, data, length, MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

void Say(const std::string& line) {
  const std::string text = std::string(kProgram) + ": " + line + "\n";
  WriteAllTo(STDERR_FILENO, text.data(), text.size());
}

void TerminalSize(int& rows, int& columns) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  } else {
    rows = columns = 0;  // unknown: the door draws regardless
  }
}

int Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int saved_errno = errno;
    close(fd);
    errno = saved_errno;
    return -1;
  }
  return fd;
}

// Reads the door's answer line; what came after it stays in rest. False
// when the connection ends first (why says how).
bool ReadAnswer(int fd, std::string& answer, std::string& rest, std::string& why) {
  std::string received;
  for (;;) {
    const std::size_t end = received.find('\n');
    if (end != std::string::npos) {
      answer = received.substr(0, end);
      rest = received.substr(end + 1);
      return true;
    }
    if (received.size() > kMaxAnswerBytes) {
      why = "the door's answer is not a monitor answer";
      return false;
    }
    char bytes[1024];
    const ssize_t count = recv(fd, bytes, sizeof bytes, 0);
    if (count > 0) {
      received.append(bytes, static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    why = count == 0 ? "the door closed the connection" : strerror(errno);
    return false;
  }
}

void Handle(int signal_number) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns
  sigaction(signal_number, &action, nullptr);
}

enum class Ending { kDetached, kDoorEnded, kSignal, kTerminalGone, kFailed };

// What a monitor run holds from the attach to the end.
struct Session {
  std::string path;
  std::string term;
  int fd = -1;
  int rows = 0;
  int columns = 0;
  std::string rest;  // what the door sent after its answer
  termios saved{};   // the terminal's own modes
  Ending ending = Ending::kFailed;
  std::string failure;
};

// Connects, greets the door and reads its answer. 0 when the door took this
// terminal on, else the exit status.
int Attach(Session& s) {
  signal(SIGPIPE, SIG_IGN);
  s.fd = Connect(s.path);
  if (s.fd < 0) {
    Say(s.path + ": " + strerror(errno));
    return 1;
  }
  const char* term_variable = std::getenv("TERM");
  s.term = term_variable != nullptr ? term_variable : "";
  TerminalSize(s.rows, s.columns);
  // Whether the keys typed here come as UTF-8 the door decodes.
  const std::string greeting =
      pc::host::MonitorGreetingLine(s.term, s.rows, s.columns, pc::host::EnvironmentSendsUtf8());
  std::string answer;
  std::string why;
  // A door that refuses may answer and close before the greeting is even
  // sent: its answer is read all the same.
  const bool greeted = WriteAllTo(s.fd, greeting.data(), greeting.size());
  const int greeting_errno = errno;
  if (!ReadAnswer(s.fd, answer, s.rest, why)) {
    Say(s.path + ": " + (greeted ? why : strerror(greeting_errno)));
    return 1;
  }
  const std::string refused = pc::host::kMonitorRefusedPrefix;
  if (answer.compare(0, refused.size(), refused) == 0) {
    Say(s.path + ": refused: " + answer.substr(refused.size()));
    return 1;
  }
  if (answer + "\n" != pc::host::kMonitorAccepted) {
    Say(s.path + ": the door's answer is not a monitor answer");
    return 1;
  }
  return 0;
}

// The signals' wake-up pipe and handlers, and the terminal in raw mode.
// 0, or the exit status when the terminal cannot be taken over.
int TakeTerminal(Session& s) {
  if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    Say(std::string("cannot make a pipe: ") + strerror(errno));
    return 1;
  }
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) Handle(signal_number);
  if (tcgetattr(STDIN_FILENO, &s.saved) != 0) {
    Say(std::string("cannot read the terminal's modes: ") + strerror(errno));
    return 1;
  }
  termios raw = s.saved;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    Say(std::string("cannot set raw mode: ") + strerror(errno));
    return 1;
  }
  // The banner stays on the normal screen; the door is drawn on the
  // alternate one, so the sysop's shell screen comes back afterwards.
  const std::string banner =
      std::string(kProgram) + ": attached to " + s.path + "; Ctrl-] detaches\r\n\x1b[?1049h";
  WriteAllTo(STDOUT_FILENO, banner.data(), banner.size());
  WriteAllTo(STDOUT_FILENO, s.rest.data(), s.rest.size());
  return 0;
}

// A resize or an ending signal woke the loop: a resize goes to the door.
void TakeWakeUp(Session& s) {
  char drained[64];
  while (read(g_wake_pipe[0], drained, sizeof drained) > 0) {
  }
  if (g_resized) {
    g_resized = 0;
    TerminalSize(s.rows, s.columns);
    std::string frame;
    pc::host::AppendMonitorResize(s.rows, s.columns, frame);
    if (!WriteAllTo(s.fd, frame.data(), frame.size())) s.ending = Ending::kDoorEnded;
  }
}

// The door's screen to the terminal.
void TakeScreen(Session& s) {
  char bytes[16384];
  const ssize_t count = recv(s.fd, bytes, sizeof bytes, 0);
  if (count > 0) {
    WriteAllTo(STDOUT_FILENO, bytes, static_cast<std::size_t>(count));
  } else if (count == 0 || errno == ECONNRESET) {
    s.ending = Ending::kDoorEnded;
  } else if (errno != EINTR && errno != EAGAIN) {
    s.failure = std::string("the connection failed: ") + strerror(errno);
  }
}

// The terminal's keys to the door, up to Ctrl-], which detaches.
void TakeKeys(Session& s) {
  uint8_t bytes[4096];
  const ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
  if (count > 0) {
    const auto* detach = static_cast<const uint8_t*>(
        std::memchr(bytes, kDetachKey, static_cast<std::size_t>(count)));
    const std::size_t keys = detach == nullptr ? static_cast<std::size_t>(count)
                                               : static_cast<std::size_t>(detach - bytes);
    std::string frame;
    pc::host::AppendMonitorKeys(bytes, keys, frame);
    if (!frame.empty() && !WriteAllTo(s.fd, frame.data(), frame.size())) {
      s.ending = Ending::kDoorEnded;
    } else if (detach != nullptr) {
      s.ending = Ending::kDetached;
    }
  } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
    s.ending = Ending::kTerminalGone;
  }
}

// Carries the screen one way and the keys the other until one side ends.
void Run(Session& s) {
  while (s.ending == Ending::kFailed && s.failure.empty()) {
    if (g_ending_signal != 0) {
      s.ending = Ending::kSignal;
      break;
    }
    pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {s.fd, POLLIN, 0}, {g_wake_pipe[0], POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      s.failure = std::string("poll: ") + strerror(errno);
      break;
    }
    if (fds[2].revents & POLLIN) {
      TakeWakeUp(s);
      continue;  // an ending signal is seen at the top of the loop
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) TakeScreen(s);
    if (s.ending == Ending::kFailed && s.failure.empty() &&
        (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      TakeKeys(s);
    }
  }
}

// Back to the shell's screen, in the terminal's own modes; then what ended
// the run, as the exit status.
int GiveBackTerminal(Session& s) {
  const bool linux_console = s.term.compare(0, 5, "linux") == 0;
  std::string restore = "\x1b[0m\x1b[?7h\x1b[?25h";
  if (!linux_console) restore += "\x1b[0 q";
  restore += "\x1b[?1049l";
  WriteAllTo(STDOUT_FILENO, restore.data(), restore.size());
  tcsetattr(STDIN_FILENO, TCSANOW, &s.saved);
  close(s.fd);

  if (!s.failure.empty()) {
    Say(s.path + ": " + s.failure);
    return 1;
  }
  switch (s.ending) {
    case Ending::kDetached:
      Say("detached from " + s.path);
      return 0;
    case Ending::kDoorEnded:
      Say(s.path + ": the door closed the console");
      return 0;
    case Ending::kSignal:
      Say("ended by signal " + std::to_string(g_ending_signal));
      return 128 + g_ending_signal;
    case Ending::kTerminalGone:
      return 1;
    case Ending::kFailed:
      break;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0' || std::strcmp(argv[1], "--help") == 0 ||
      std::strcmp(argv[1], "-h") == 0) {
    std::fprintf(stderr,
                 "usage: %s PATH\n"
                 "Attaches this terminal to the door whose QUICKSIFT_CONSOLE is unix:PATH;\n"
                 "Ctrl-] detaches.\n",
                 kProgram);
    return 2;
  }
  Session session;
  session.path = argv[1];
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    Say("standard input and output must be a terminal");
    return 2;
  }
  if (const int status = Attach(session); status != 0) return status;
  if (const int status = TakeTerminal(session); status != 0) return status;
  Run(session);
  return GiveBackTerminal(session);
}

// The tcp line (tcp:HOST:PORT): a TCP listener that waits for one caller.
// The address is bound when the machine boots, and answers from the time the
// program raises DTR. A tcp line keeps listening while its caller is on:
// whoever else connects is told the node is busy and let go, and the caller
// never notices.
#include "pc/host/line/line_tcp.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pc/host/held_log.h"
#include "pc/host/line/line_backend.h"
#include "pc/host/line/line_relay.h"
#include "pc/host/poller.h"
#include "pc/host/signals.h"

namespace pc::host {
namespace {

bool IsLoopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return false;
}

// What a second caller is told before the connection is closed.
constexpr char kBusyLine[] = "This node is busy.\r\n";
// How long a turned-away connection is kept open for its peer to read the
// line and close first. Closed at once, with the peer's own first bytes
// (a telnet client's negotiations) unread, the connection would be reset
// and the line could be lost before the peer reads it.
constexpr uint64_t kBusyLingerNanos = 2 * kNanosPerSecond;

uint64_t MonotonicNow() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * kNanosPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

// The line of a caller who came through a tcp listener, which it keeps.
class TcpLine final : public HostLine {
 public:
  TcpLine(int connection, int listen_fd, const LineOptions& options)
      : HostLine(connection, connection, true, options), listen_fd_(listen_fd) {
    listen_watch_ = WatchDescriptor(listen_fd_, [this](short) { TurnAwayCallers(); });
  }
  ~TcpLine() override {
    UnwatchDescriptor(listen_watch_);
    close(listen_fd_);
    while (!turned_away_.empty()) Release(0);
  }
  TcpLine(const TcpLine&) = delete;
  TcpLine& operator=(const TcpLine&) = delete;

  void Service() override {
    HostLine::Service();
    const uint64_t now = MonotonicNow();
    for (std::size_t i = turned_away_.size(); i-- > 0;) {
      if (now >= turned_away_[i].release_nanos) Release(i);
    }
  }

 private:
  struct TurnedAway {
    int fd = -1;
    int watch = 0;
    uint64_t release_nanos = 0;
  };

  void TurnAwayCallers() {
    for (;;) {
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;  // none waiting (or an error the next event retries)
      const ssize_t sent = send(fd, kBusyLine, sizeof kBusyLine - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
      (void)sent;  // a fresh connection takes a line; one that does not is gone
      shutdown(fd, SHUT_WR);
      TurnedAway entry;
      entry.fd = fd;
      entry.release_nanos = MonotonicNow() + kBusyLingerNanos;
      entry.watch = WatchDescriptor(fd, [this, fd](short) { DrainTurnedAway(fd); });
      turned_away_.push_back(entry);
    }
  }

  // Reads and forgets what a turned-away peer sends; its end (or an error)
  // lets the connection go.
  void DrainTurnedAway(int fd) {
    for (std::size_t i = 0; i < turned_away_.size(); ++i) {
      if (turned_away_[i].fd != fd) continue;
      char discard[512];
      ssize_t n = 0;
      do {
        n = recv(fd, discard, sizeof discard, MSG_DONTWAIT);
      } while (n > 0);
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) Release(i);
      return;
    }
  }

  void Release(std::size_t index) {
    UnwatchDescriptor(turned_away_[index].watch);
    close(turned_away_[index].fd);
    turned_away_.erase(turned_away_.begin() + static_cast<std::ptrdiff_t>(index));
  }

  int listen_fd_ = -1;
  int listen_watch_ = 0;
  std::vector<TurnedAway> turned_away_;
};

// The address, bound at boot, until the program raises DTR.
class BoundAddress final : public PreparedLine {
 public:
  TcpListener listener;
};

bool Parse(std::string_view address, LineEndpoint& endpoint, std::string& error) {
  const std::string rest(address);
  std::size_t colon = rest.rfind(':');
  std::string port = colon == std::string::npos ? "" : rest.substr(colon + 1);
  std::string host = colon == std::string::npos ? "" : rest.substr(0, colon);
  // An IPv6 address comes in brackets: tcp:[::1]:2323.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const bool digits = !port.empty() && port.find_first_not_of("0123456789") == std::string::npos;
  if (host.empty() || !digits || port.size() > 5 || std::stoi(port) > 65535) {
    error = "tcp:HOST:PORT needs an address and a port number up to 65535";
    return false;
  }
  endpoint.host = host;
  endpoint.port = static_cast<uint16_t>(std::stoi(port));
  return true;
}

// The address is taken now, so that a port in use is a bad setting;
// callers are answered only once the program raises DTR.
bool CheckAtBoot(const LineEndpoint& endpoint, std::unique_ptr<PreparedLine>& prepared,
                 std::string& error) {
  auto bound = std::make_unique<BoundAddress>();
  if (!bound->listener.Bind(endpoint.host, endpoint.port, error)) return false;
  prepared = std::move(bound);
  return true;
}

std::unique_ptr<HostLine> Open(const LineEndpoint& endpoint, PreparedLine* prepared,
                               const LineOptions& options, LineOpenFailure& failure) {
  // What this kind's check prepared, or (no check made) a fresh binding.
  TcpListener unprepared;
  TcpListener* listener = &unprepared;
  if (prepared != nullptr) {
    listener = &static_cast<BoundAddress*>(prepared)->listener;
  } else if (!unprepared.Bind(endpoint.host, endpoint.port, failure.error)) {
    return nullptr;
  }
  if (!listener->Listen(failure.error)) return nullptr;
  // The sysop (or the board's log) learns where the door answers.
  LogLine("quicksift: waiting for a caller on " + listener->Address());
  std::unique_ptr<HostLine> line = listener->Accept(options, failure.error);
  failure.stopped_by_signal = listener->StoppedBySignal();
  return line;
}

}  // namespace

extern const LineBackend kTcpLine = {
    .name = "tcp",
    .takes_address = true,
    .form = "tcp:HOST:PORT",
    .parse = &Parse,
    .check_at_boot = &CheckAtBoot,
    .open = &Open,
    .serves_a_caller = &AlwaysServesACaller,
    .hand_to_child = &RelayChild,
};

void SetNoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // not TCP: harmless failure
}

TcpListener::~TcpListener() {
  if (fd_ >= 0) close(fd_);
}

bool TcpListener::Bind(const std::string& host, uint16_t port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string port_text = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), port_text.c_str(), &hints, &found);
  if (rc != 0) {
    error = "tcp line: cannot resolve " + host + ": " + gai_strerror(rc);
    return false;
  }
  int last_errno = 0;
  for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
      last_errno = errno;
      close(fd);
      continue;
    }
    // Whoever reaches the port is the caller, with no login of ours.
    if (!IsLoopback(a->ai_addr)) {
      LogLine("quicksift: warning: the tcp line listens on " + host +
              ", which is not a loopback address");
    }
    fd_ = fd;
  }
  freeaddrinfo(found);
  if (fd_ < 0) {
    error =
        "tcp line: cannot listen on " + host + ":" + port_text + ": " + std::strerror(last_errno);
    return false;
  }
  host_ = host;
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    if (bound.ss_family == AF_INET) {
      bound_port_ = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    } else if (bound.ss_family == AF_INET6) {
      bound_port_ = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    }
  }
  return true;
}

bool TcpListener::Listen(std::string& error) {
  if (fd_ < 0) {
    error = "tcp line: not bound";
    return false;
  }
  if (listen(fd_, 1) != 0) {
    error = "tcp line: cannot listen on " + Address() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool TcpListener::Listen(const std::string& host, uint16_t port, std::string& error) {
  return Bind(host, port, error) && Listen(error);
}

std::string TcpListener::Address() const {
  const bool ipv6 = host_.find(':') != std::string::npos;
  return (ipv6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(bound_port_);
}

std::unique_ptr<HostLine> TcpListener::Accept(const LineOptions& options, std::string& error) {
  if (fd_ < 0) {
    error = "tcp line: not listening";
    return nullptr;
  }
  int connection = -1;
  while (connection < 0) {
    if (!WaitReadableUnlessSignalled(fd_)) {
      // SIGHUP, SIGTERM or SIGINT while nobody has called yet.
      stopped_by_signal_ = SignalPending();
      error = stopped_by_signal_ ? "tcp line: stopped waiting for a caller"
                                 : std::string("tcp line: poll failed: ") + std::strerror(errno);
      return nullptr;
    }
    connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0 && errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
      error = std::string("tcp line: accept failed: ") + std::strerror(errno);
      return nullptr;
    }
  }
  // The listener goes with the line, which turns away whoever else calls.
  const int listen_fd = fd_;
  fd_ = -1;
  fcntl(listen_fd, F_SETFL, fcntl(listen_fd, F_GETFL) | O_NONBLOCK);
  SetNoDelay(connection);
  auto line = std::make_unique<TcpLine>(connection, listen_fd, options);
  if (!line->Prepare(false, error)) {
    error = "tcp line: " + error;
    return nullptr;
  }
  return line;
}

}  // namespace pc::host

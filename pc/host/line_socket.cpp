// Socket lines: an inherited descriptor (fd:N) and a TCP listener that waits
// for one caller (tcp:HOST:PORT).
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "pc/host/console.h"
#include "pc/host/line.h"
#include "pc/host/signals.h"

namespace pc::host {
namespace {

// Small writes (an echoed key) go out at once instead of waiting for more.
void NoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // not TCP: harmless failure
}

bool IsLoopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  // Any other address family counts as not loopback, so Listen warns about it.
  return false;
}

}  // namespace

std::unique_ptr<HostLine> OpenFdLine(int fd, const LineOptions& options, std::string& error) {
  auto line = std::make_unique<HostLine>(fd, fd, false, options);
  if (!line->Prepare(true, error)) {
    error = "fd:" + std::to_string(fd) + " line: " + error;
    return nullptr;
  }
  NoDelay(fd);
  return line;
}

TcpListener::~TcpListener() {
  // Accept closes the listener itself once a caller connects and leaves -1 here, so this closes
  // one that never got its caller.
  if (fd_ >= 0) close(fd_);
}

bool TcpListener::Listen(const std::string& host, uint16_t port, std::string& error) {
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
  // Tries the resolved addresses in order and stops at the first that listens; fd_ turning
  // non-negative is what ends the loop.
  for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    int on = 1;
    // Lets a restarted program bind the port again while connections of the previous run linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 1) != 0) {
      // Saved before close, which may overwrite errno; the message after the loop reports the last
      // failure.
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
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  // Asks the kernel for the port, since binding port 0 makes it pick a free one.
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    if (bound.ss_family == AF_INET) {
      bound_port_ = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    } else if (bound.ss_family == AF_INET6) {
      bound_port_ = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    }
  }
  return true;
}

std::unique_ptr<HostLine> TcpListener::Accept(const LineOptions& options, std::string& error) {
  if (fd_ < 0) {
    error = "tcp line: not listening";
    return nullptr;
  }
  int connection = -1;
  while (connection < 0) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) {
      // SIGHUP or SIGTERM while nobody has called yet: give up the wait.
      if (errno == EINTR && !SignalPending()) continue;
      error = "tcp line: stopped waiting for a caller";
      return nullptr;
    }
    // The caller may hang up between poll and accept; ECONNABORTED and the other passing errors
    // leave connection at -1, and the loop waits again.
    connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0 && errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
      error = std::string("tcp line: accept failed: ") + std::strerror(errno);
      return nullptr;
    }
  }
  // One caller per Listen: closing the port here turns later ones away, and -1 keeps the
  // destructor from closing the same number again. This comes before Prepare, so after a failure
  // there a new Listen is needed too.
  close(fd_);
  fd_ = -1;
  NoDelay(connection);
  auto line = std::make_unique<HostLine>(connection, connection, true, options);
  if (!line->Prepare(false, error)) {
    error = "tcp line: " + error;
    return nullptr;
  }
  return line;
}

}  // namespace pc::host

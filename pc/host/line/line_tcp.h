// The tcp line's listener, which tests also drive, and what every socket
// line sets on its descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pc/host/line/line.h"

namespace pc::host {

// One caller on a TCP address. The address is bound first (so a port in
// use is found when the machine boots) and answers only from Listen on: a
// caller who comes before is refused, as a modem that has not answered
// takes no call. Split from OpenLine so tests can ask the bound port before
// accepting.
class TcpListener {
 public:
  ~TcpListener();
  bool Bind(const std::string& host, uint16_t port, std::string& error);
  // Starts answering on the bound address.
  bool Listen(std::string& error);
  // Bind, then Listen.
  bool Listen(const std::string& host, uint16_t port, std::string& error);
  // The port bound (the system's choice for port 0, as tests ask it).
  uint16_t BoundPort() const { return bound_port_; }
  // "HOST:PORT" as a caller dials it ("[::1]:2323" for IPv6).
  std::string Address() const;
  // Waits for the caller, closes the listener and gives the connected line.
  // An ending signal stops the wait: nullptr, and StoppedBySignal() is true.
  std::unique_ptr<HostLine> Accept(const LineOptions& options, std::string& error);
  bool StoppedBySignal() const { return stopped_by_signal_; }

 private:
  int fd_ = -1;
  std::string host_;
  uint16_t bound_port_ = 0;
  bool stopped_by_signal_ = false;
};

// Small writes (an echoed key) go out at once instead of waiting for more.
void SetNoDelay(int fd);

}  // namespace pc::host

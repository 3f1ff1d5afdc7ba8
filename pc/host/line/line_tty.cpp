// A real serial device (tty:/dev/ttyS0, a USB adapter, a modem): the speed
// and frame the program programs into the UART go to the device by
// termios, DTR and RTS by the modem-control ioctls, and DCD, CTS, DSR and RI
// come back from TIOCMGET. On a device without modem lines (a pty) the
// ioctls fail with ENOTTY or EINVAL, and the line then reports DCD, CTS and
// DSR high while it is open.
#include "pc/host/line/line_tty.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "pc/host/line/line_backend.h"
#include "pc/host/line/line_relay.h"

namespace pc::host {
namespace {

struct Speed {
  uint32_t baud;
  speed_t code;
};
constexpr std::array<Speed, 17> kSpeeds = {{{50, B50},
                                            {75, B75},
                                            {110, B110},
                                            {134, B134},
                                            {150, B150},
                                            {200, B200},
                                            {300, B300},
                                            {600, B600},
                                            {1200, B1200},
                                            {1800, B1800},
                                            {2400, B2400},
                                            {4800, B4800},
                                            {9600, B9600},
                                            {19200, B19200},
                                            {38400, B38400},
                                            {57600, B57600},
                                            {115200, B115200}}};

// The standard speed nearest to the programmed one.
speed_t NearestSpeed(uint32_t baud) {
  const Speed* best = &kSpeeds[0];
  for (const Speed& s : kSpeeds) {
    if (std::labs(static_cast<long>(s.baud) - static_cast<long>(baud)) <
        std::labs(static_cast<long>(best->baud) - static_cast<long>(baud))) {
      best = &s;
    }
  }
  return best->code;
}

bool NoModemLines(int error_number) {
  return error_number == ENOTTY || error_number == EINVAL;
}

class TtyLine final : public HostLine {
 public:
  TtyLine(int fd, const LineOptions& options) : HostLine(fd, fd, true, options) {}

  bool Open(std::string& error) {
    if (!Prepare(false, error)) return false;
    if (tcgetattr(in_fd_, &modes_) != 0) {
      error = std::string("not a terminal: ") + std::strerror(errno);
      return false;
    }
    // Closing the device must not hang up the caller: the board may need
    // the call after the door, and DTR stays as the program left it.
    struct termios restore = modes_;
    restore.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    SetRestoreModes(in_fd_, restore);
    struct termios raw = modes_;
    cfmakeraw(&raw);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY | INPCK);
    // CLOCAL: reads and writes do not depend on DCD; the carrier is seen
    // through TIOCMGET as the program's MSR.
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CRTSCTS);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (!ApplyTerminalModes(in_fd_, raw)) {
      error = std::string("cannot set the device's modes: ") + std::strerror(errno);
      return false;
    }
    modes_ = raw;
    RefreshModemInputs();
    return true;
  }

  // The device runs at the speed set here, so its input needs no limit of
  // the line's own (HostLine::SetFormat is not called): what the program
  // does not read in time is a real overrun.
  void SetFormat(const LineFormat& format) override {
    if (closed_) return;
    struct termios t = modes_;
    SetTtyFormat(t, format);
    if (std::memcmp(&t, &modes_, sizeof t) != 0 && ApplyTerminalModes(in_fd_, t)) modes_ = t;
    if (format.send_break != break_on_) {
      ioctl(in_fd_, format.send_break ? TIOCSBRK : TIOCCBRK);
      break_on_ = format.send_break;
    }
  }

  // The UART comes out of reset with DTR and RTS low, but the board hands
  // the door a call in progress with DTR high: dropping it would make the
  // modem hang up before the program has even opened its port. So the
  // outputs follow the UART only from the first time the program raises
  // DTR.
  void SetModemOutputs(bool dtr, bool rts) override {
    if (closed_ || !modem_lines_) return;
    if (!driving_outputs_) {
      if (!dtr) return;
      driving_outputs_ = true;
    }
    int set = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int clear = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    if ((set != 0 && ioctl(in_fd_, TIOCMBIS, &set) != 0 && NoModemLines(errno)) ||
        (clear != 0 && ioctl(in_fd_, TIOCMBIC, &clear) != 0 && NoModemLines(errno))) {
      modem_lines_ = false;
    }
  }

  void Service() override {
    HostLine::Service();
    RefreshModemInputs();
  }

 protected:
  uint8_t ConnectedModemInputs() override { return modem_inputs_; }

 private:
  void RefreshModemInputs() {
    if (closed_) return;
    int bits = 0;
    if (!modem_lines_ || ioctl(in_fd_, TIOCMGET, &bits) != 0) {
      if (modem_lines_ && !NoModemLines(errno)) return;  // keep the last reading
      modem_lines_ = false;
      modem_inputs_ = kLineDcd | kLineDsr | kLineCts;
      return;
    }
    modem_inputs_ = static_cast<uint8_t>(
        ((bits & TIOCM_CAR) ? kLineDcd : 0) | ((bits & TIOCM_CTS) ? kLineCts : 0) |
        ((bits & TIOCM_DSR) ? kLineDsr : 0) | ((bits & TIOCM_RNG) ? kLineRi : 0));
  }

  struct termios modes_ {};
  bool modem_lines_ = true;  // false once the device turned out to have none
  bool driving_outputs_ = false;
  bool break_on_ = false;
  uint8_t modem_inputs_ = 0;
};

// A tty device is opened and must be a terminal; the descriptor (-1 on
// failure) is kept for OpenTtyLineOn, which takes it over, so that no close
// in between can drop the modem's DTR under a caller.
int OpenTtyDevice(const std::string& path, std::string& error) {
  // O_NONBLOCK: the open does not wait for a carrier.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "tty line: cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  if (isatty(fd) != 1) {
    close(fd);
    error = "tty line: " + path + " is not a terminal";
    return -1;
  }
  return fd;
}

void CloseTtyDevice(int fd) {
  // As when an opened line closes: the caller's call, if any, stays up.
  struct termios modes {};
  if (tcgetattr(fd, &modes) == 0 && (modes.c_cflag & HUPCL) != 0) {
    modes.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    tcsetattr(fd, TCSANOW, &modes);
  }
  close(fd);
}

std::unique_ptr<HostLine> OpenTtyLineOn(int fd, const std::string& path, const LineOptions& options,
                                        std::string& error) {
  auto line = std::make_unique<TtyLine>(fd, options);
  if (!line->Open(error)) {
    error = "tty line " + path + ": " + error;
    return nullptr;
  }
  return line;
}

// The device, opened at boot, until the program raises DTR.
class HeldDevice final : public PreparedLine {
 public:
  explicit HeldDevice(int fd) : fd_(fd) {}
  ~HeldDevice() override {
    if (fd_ >= 0) CloseTtyDevice(fd_);  // a local session never opened it
  }
  HeldDevice(const HeldDevice&) = delete;
  HeldDevice& operator=(const HeldDevice&) = delete;
  int Take() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool Parse(std::string_view address, LineEndpoint& endpoint, std::string& error) {
  // "tty:" without a device is no tty setting at all.
  (void)error;
  if (address.empty()) return false;
  endpoint.path = address;
  return true;
}

bool CheckAtBoot(const LineEndpoint& endpoint, std::unique_ptr<PreparedLine>& prepared,
                 std::string& error) {
  const int fd = OpenTtyDevice(endpoint.path, error);
  if (fd < 0) return false;
  prepared = std::make_unique<HeldDevice>(fd);
  return true;
}

std::unique_ptr<HostLine> Open(const LineEndpoint& endpoint, PreparedLine* prepared,
                               const LineOptions& options, LineOpenFailure& failure) {
  if (prepared == nullptr) return OpenTtyLine(endpoint.path, options, failure.error);
  // The line owns the device now, whether it opened or not.
  const int fd = static_cast<HeldDevice*>(prepared)->Take();
  return OpenTtyLineOn(fd, endpoint.path, options, failure.error);
}

}  // namespace

extern const LineBackend kTtyLine = {
    .name = "tty",
    .takes_address = true,
    .form = "tty:/dev/DEVICE",
    .parse = &Parse,
    .check_at_boot = &CheckAtBoot,
    .open = &Open,
    .serves_a_caller = &AlwaysServesACaller,
    .hand_to_child = &RelayChild,
};

void SetTtyFormat(struct termios& modes, const LineFormat& format) {
  speed_t speed = NearestSpeed(format.bits_per_second);
  cfsetispeed(&modes, speed);
  cfsetospeed(&modes, speed);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD);
#ifdef CMSPAR
  modes.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
  const int size = format.data_bits >= 5 && format.data_bits <= 8 ? format.data_bits - 5 : 3;
  modes.c_cflag |= kSizes[size];
  if (format.two_stop_bits) modes.c_cflag |= CSTOPB;
  using Parity = LineFormat::Parity;
  if (format.parity != Parity::kNone) {
    modes.c_cflag |= PARENB;
    if (format.parity == Parity::kOdd || format.parity == Parity::kMark) modes.c_cflag |= PARODD;
#ifdef CMSPAR
    // Stick parity: the parity bit is always 1 (mark) or 0 (space).
    if (format.parity == Parity::kMark || format.parity == Parity::kSpace) {
      modes.c_cflag |= CMSPAR;
    }
#endif
  }
}

std::unique_ptr<HostLine> OpenTtyLine(const std::string& path, const LineOptions& options,
                                      std::string& error) {
  int fd = OpenTtyDevice(path, error);
  if (fd < 0) return nullptr;
  return OpenTtyLineOn(fd, path, options, error);
}

}  // namespace pc::host

// A line: what connects an emulated UART to the caller's real connection.
// A line is one or two host descriptors, with buffers on both sides so the
// UART never waits on the host, and a carrier that drops for good when the
// caller goes away. Each kind of line (stdio, fd:N, tcp:HOST:PORT,
// tty:/dev/ttyXX, none) is a backend in one table (line_backend.h); the
// machine's line wiring (pc/serial/line_wiring.h) hands each UART the line its
// setting names.
//
// What the line itself does with its options:
//   pace              the UART moves characters at the programmed speed,
//                     so the line sets no speed limit on input of its own
//   telnet            the door is the caller's telnet server: it offers
//                     echo, suppress-go-ahead and binary, answers the
//                     client's negotiations, strips telnet commands from
//                     what arrives and doubles 0FFh in what is sent
//                     (see telnet.h)
//   utf8, utf8=auto   the caller's terminal is served UTF-8, always or when
//                     the probe at connect finds it speaks it; the machine
//                     above keeps code page 437 (see line_utf8.h)
//
// The byte path: what the UART sends goes through Transmit (the telnet
// layer's escapes) into the output buffer, which the poller writes when the
// descriptor takes it; what arrives is read when poll reports it, goes
// through the telnet layer (AddInput) into the input buffer, and reaches the
// UART through Receive, metered to the programmed speed. A translation of
// the caller's bytes belongs in Transmit and AddInput, beside the telnet
// layer, as the UTF-8 translation is (line_utf8.h); while a child is relayed
// (SetRelaying) its bytes take the same path, untranslated.
//
// How the machine drives a line:
//   - The backend's open when the program first raises DTR (a tcp line,
//     bound at boot, waits there for its caller).
//   - WatchWithPoller() registers the descriptors with pc/host/poller.h;
//     the line then keeps the poll events current itself (input while its
//     input buffer has room, POLLOUT while output is pending), and input is
//     read when poll reports it (PollDescriptors), not when Receive asks.
//     A machine with its own poll loop uses InputFd/OutputFd, WantsInput,
//     OutputPending and HandleEvents instead.
//   - Service() from the periodic service: writes pending output, notices a
//     stalled peer, refreshes a tty's modem inputs.
//   - Before a child program runs: FlushBlocking(timeout). The child never
//     gets the line's descriptors: pc/host/line/line_relay.h carries its bytes
//     through the line (TakeInput, Transmit) while it runs, and gives back
//     what it did not read (GiveBackInput).
//   - SIGHUP/SIGTERM: HangUp(). PowerOff: FlushBlocking(short timeout),
//     then destroy the line (or Close()), which gives terminals and
//     descriptor flags back. On a fatal signal
//     RestoreLineTerminalsFromSignal() does that for every line at once.
// Diagnostics go to standard error, never to the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/host/host_clock.h"
#include "pc/host/line/line_utf8.h"
#include "pc/host/line/line_watches.h"
#include "pc/host/line/telnet.h"

struct termios;

namespace pc::host {

// Output the line holds for a peer that reads slowly; Transmit takes no more.
inline constexpr std::size_t kLineOutputBytes = 64 * 1024;
// Input read ahead of the UART.
inline constexpr std::size_t kLineInputBytes = 4096;
// Characters of input a quiet line may hand over at once, as a receiver's
// FIFO gathers them while nobody looks; beyond that, one per character time.
inline constexpr std::size_t kSavedUpInputCharacters = 16;
// A peer that takes nothing of pending output for this long is gone.
inline constexpr uint64_t kStalledPeerNanos = 60 * kNanosPerSecond;

// Modem inputs a line reports, in the bit positions of a UART's modem status
// register, so the machine hands them to its UARTs as they are.
inline constexpr uint8_t kLineCts = 0x10;
inline constexpr uint8_t kLineDsr = 0x20;
inline constexpr uint8_t kLineRi = 0x40;
inline constexpr uint8_t kLineDcd = 0x80;

// What the line itself does with a setting's options (the machine parses
// them: pc/serial/line_setting.h).
struct LineOptions {
  bool pace = false;
  bool telnet = false;
  LineUtf8Option utf8 = LineUtf8Option::kOff;
};

// The speed and frame the UART is programmed for, as a line carries them (a
// tty device is set to them) and meters its input by.
struct LineFormat {
  enum class Parity : uint8_t { kNone, kOdd, kEven, kMark, kSpace };
  uint32_t bits_per_second = 9600;  // as the divisor gives it, whole
  uint8_t data_bits = 8;            // 5 to 8
  bool two_stop_bits = false;       // 1.5 with 5 data bits
  Parity parity = Parity::kNone;
  bool send_break = false;
  uint64_t character_nanos = 0;  // one frame: start, data, parity and stop bits
};

class HostLine {
 public:
  // in_fd and out_fd may be the same descriptor. owns_fds: Close() closes
  // them (an accepted socket, an opened device); inherited ones stay open.
  HostLine(int in_fd, int out_fd, bool owns_fds, const LineOptions& options);
  virtual ~HostLine();
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  // Without the pace option (whose UART paces itself) and once the program
  // has set a speed, input is handed over no faster than a line at that
  // speed carries it: a paste arrives as it would on a real line, not all
  // at once, so the program's receive buffer keeps up as it would there.
  // Bytes the caller has sent, without waiting; returns how many were stored.
  std::size_t Receive(uint8_t* bytes, std::size_t max);
  // Takes bytes for the caller without waiting; returns how many it took
  // (fewer when it holds as much as it may: back-pressure).
  std::size_t Transmit(const uint8_t* bytes, std::size_t count);
  virtual void SetFormat(const LineFormat& format);
  // DTR and RTS as the UART drives them (a tty device follows them).
  virtual void SetModemOutputs(bool dtr, bool rts) {
    (void)dtr;
    (void)rts;
  }
  // DCD, DSR and CTS (kLine*) while the caller is connected, nothing after.
  uint8_t ModemInputs();

  const LineOptions& Options() const { return options_; }
  // With utf8=auto, once the line is open and its modem lines are up, before
  // the program's first byte: the probe (line_utf8.h), waiting up to
  // wait_nanos of real time for the terminal's answers. Nothing otherwise.
  void ProbeTerminal(uint64_t wait_nanos = kProbeWaitNanos);
  // Whether the caller is served UTF-8 (utf8, or utf8=auto and the probe
  // found a UTF-8 terminal).
  bool ServesUtf8() const { return utf8_.Utf8(); }
  // False for good once the caller has gone (end of input, a failed write,
  // a hang-up, a stalled peer).
  bool Connected() const { return connected_; }

  // Descriptors to poll: InputFd for POLLIN while WantsInput(), OutputFd
  // for POLLOUT while OutputPending(). HandleEvents takes what poll gave.
  int InputFd() const { return in_fd_; }
  int OutputFd() const { return out_fd_; }
  bool WantsInput() const;
  bool OutputPending() const { return output_.size() > output_start_; }
  std::size_t OutputPendingBytes() const { return output_.size() - output_start_; }
  void HandleEvents(int fd, short revents);

  // Registers with pc/host/poller.h and keeps the watched events current.
  void WatchWithPoller();
  void UnwatchPoller();

  // Writes what the descriptor takes now, notices a stalled peer.
  virtual void Service();
  // Writes pending output, waiting up to timeout_nanos of real time for the
  // peer. True when nothing is left.
  bool FlushBlocking(uint64_t timeout_nanos);
  // The machine's word that the caller hung up: the carrier drops for good.
  void HangUp();

  // For the relay of a child program (pc/host/line/line_relay.h):
  // What the caller has sent, through the telnet layer, without the speed
  // limit on input (that is the program's UART's; a child reads a socket).
  std::size_t TakeInput(uint8_t* bytes, std::size_t max);
  // Bytes the relay took and the child never read: the line's input again,
  // ahead of what has arrived since. They have been through the telnet
  // layer already.
  void GiveBackInput(const uint8_t* bytes, std::size_t count);
  // One character's time at the programmed speed when the line is paced
  // (the relay keeps a child's output to it); 0 otherwise.
  uint64_t PacedCharacterNanos() const { return options_.pace ? character_nanos_ : 0; }
  // While a child is relayed: a telnet client in binary mode sends CR NUL
  // and CR LF as data (RFC 856), so they reach the child as sent.
  void SetRelaying(bool relaying);
  // The relay has ended: the time the child had the line, during which the
  // machine's clock stood still, is no stall of the peer's.
  void RestartStallWatch() { stalled_since_nanos_.reset(); }
  // Gives descriptor flags and terminal modes back and closes owned
  // descriptors; output still pending is dropped. Safe to call twice.
  void Close();

  // For the backends' open functions: saves the descriptors' flags and
  // terminal modes, then sets O_NONBLOCK and, when asked, raw mode on
  // terminals.
  bool Prepare(bool make_terminals_raw, std::string& error);

 protected:
  void DropCarrier(const char* why);
  // Sets the modes the line keeps on one of its terminals (raw mode, or a
  // tty's speed and frame); SetBlocking(false) puts them back.
  bool ApplyTerminalModes(int fd, const struct termios& modes);
  // Modes to give back on Close instead of the saved ones.
  void SetRestoreModes(int fd, const struct termios& modes);
  // The modem inputs of a connected line; a tty reads the device.
  virtual uint8_t ConnectedModemInputs() { return kLineDcd | kLineDsr | kLineCts; }
  void ReadInput();
  // Received bytes into the input buffer (through the telnet layer).
  void AddInput(uint8_t* raw, std::size_t count);
  // How many characters the speed limit lets go now.
  std::size_t InputAllowance();
  // Transmit for a caller served UTF-8 (line_utf8.cpp).
  std::size_t TransmitUtf8(const uint8_t* bytes, std::size_t count);
  // Answers to the client's telnet negotiations, ahead of later output.
  void QueueTelnetReplies(const std::vector<uint8_t>& replies);
  void WriteOutput();
  // Keeps the poller's watches to the state (see WatchWithPoller).
  void UpdateWatches() {
    if (!watches_.Started()) return;
    watches_.Keep(WantsInput(), OutputPending() && !output_dead_ && !closed_);
  }

  int in_fd_ = -1;
  int out_fd_ = -1;
  bool owns_fds_ = false;
  LineOptions options_;
  bool connected_ = true;
  bool input_ended_ = false;  // end of file or a read error: read no more
  bool output_dead_ = false;  // writes fail: output is dropped
  bool closed_ = false;
  std::vector<uint8_t> input_;
  std::size_t input_start_ = 0;
  // The speed limit on input: one character time (0: none), and the time
  // from which the next character may be handed over.
  uint64_t input_character_nanos_ = 0;
  uint64_t next_input_nanos_ = 0;
  uint64_t character_nanos_ = 0;  // as programmed, paced or not (0: not yet)
  std::vector<uint8_t> output_;
  std::size_t output_start_ = 0;
  // Since when the peer has taken nothing of pending output (monotonic).
  std::optional<uint64_t> stalled_since_nanos_;
  TelnetServer telnet_;
  LineUtf8 utf8_;
  std::vector<int> saved_slots_;  // in the registry of restorable descriptors
  LineWatches watches_;
};

}  // namespace pc::host

// Who may type: the sysop's password or token, read from a file that only
// its owner may read, and the sessions of those who logged in with it.
// Without a token file the web view is read-only.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace web {

inline constexpr std::size_t kMaxTokenBytes = 1024;

// Reads the token: the file's first line, without its line end and trailing
// blanks. The file must be a regular file of ours that nobody else may read
// or write (no group or other permission bits: mode 0600 or 0400), and the
// token non-empty and at most kMaxTokenBytes; otherwise false with why
// (which never holds the token).
bool ReadTokenFile(const std::string& path, std::string& token, std::string& why);

// Whether given equals expected, in a time that does not depend on where
// they differ (nor on given's length).
bool ConstantTimeEquals(std::string_view given, std::string_view expected);

// Whether a request's Host header names this server as a browser on this
// machine reaches it: the listening host, localhost, 127.0.0.1 or [::1],
// or one of the names allowed, with or without a port. Another name is a
// page elsewhere that had its own name point here (DNS rebinding).
bool HostAllowed(std::string_view host_header, const std::vector<std::string>& allowed);

// The logged-in sessions: random keys handed out for the right token, each
// good until it has not been used for kSessionIdle, at most kMaxSessions at
// once (the oldest goes first).
class Sessions {
 public:
  static constexpr std::size_t kMaxSessions = 64;
  static constexpr std::chrono::hours kSessionIdle{12};

  explicit Sessions(std::string token) : token_(std::move(token)) {}
  bool enabled() const { return !token_.empty(); }
  // A new session key for the right password, or false.
  bool LogIn(std::string_view password, std::string& key);
  // Whether key is a session's; it is used now.
  bool Check(std::string_view key);
  void LogOut(std::string_view key);

 private:
  struct Session {
    std::string key;
    std::chrono::steady_clock::time_point last_used;
  };
  std::string token_;
  std::mutex mutex_;
  std::vector<Session> sessions_;
};

// n random bytes from the kernel as 2n hexadecimal digits; empty when the
// kernel has none to give.
std::string RandomHex(std::size_t n);

}  // namespace web

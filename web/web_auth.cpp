/*
 * Checks a password against a token and keeps the list of session keys handed out for it.
 * ReadTokenFile produces such a token from disk, and LogIn compares a password with the one the
 * Sessions object was built with, then stores a key from RandomHex that Check accepts until it
 * idles out, is displaced or is logged out. The session list is shared between callers, so LogIn,
 * Check and LogOut hold mutex_ while they touch it; token_ is set at construction and read without
 * the lock. HostAllowed stands apart and keeps no state.
 */
#include "web/web_auth.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace web {

// why doubles as the failure flag of the checks on the open file, so it must be empty on entry.
// token is written only on success.
bool ReadTokenFile(const std::string& path, std::string& token, std::string& why) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps the open
  // from waiting for a writer when the path is a FIFO.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    why = path + ": " + strerror(errno);
    return false;
  }
  struct stat status {};
  // The checks ask the open descriptor, not the path, so they describe the very file that is read
  // below even if the path is replaced meanwhile.
  if (fstat(fd, &status) != 0) {
    why = path + ": " + strerror(errno);
    close(fd);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    why = path + ": not a regular file";
  } else if ((status.st_mode & 077) != 0) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    why = path + ": mode " + mode + " lets others at the token; make it 0600 (chmod 600)";
  } else if (status.st_uid != geteuid()) {
    why = path + ": owned by another user (uid " + std::to_string(status.st_uid) + ")";
  }
  if (!why.empty()) {
    close(fd);
    return false;
  }
  std::string text;
  char bytes[4096];
  for (;;) {
    const ssize_t count = read(fd, bytes, sizeof bytes);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      why = path + ": " + strerror(errno);
      close(fd);
      return false;
    }
    if (count == 0) break;
    text.append(bytes, static_cast<std::size_t>(count));
    // The two spare bytes leave room for a line end after a token of full length; reading on past
    // that could not make a longer token acceptable.
    if (text.size() > kMaxTokenBytes + 2) break;
  }
  close(fd);
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  if (text.empty()) {
    why = path + ": the first line holds no token";
    return false;
  }
  if (text.size() > kMaxTokenBytes) {
    why = path + ": the token is longer than " + std::to_string(kMaxTokenBytes) + " bytes";
    return false;
  }
  token = text;
  return true;
}

bool ConstantTimeEquals(std::string_view given, std::string_view expected) {
  // Every byte of expected is looked at whatever given holds; the volatile
  // keeps the compiler from ending the loop at the first difference.
  volatile unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char theirs =
        i < given.size() ? static_cast<unsigned char>(given[i]) : static_cast<unsigned char>(0);
    difference = difference | static_cast<unsigned char>(theirs ^ expected[i]);
  }
  // An empty expected value matches nothing, not even an empty given. For "ab" against "abc" the
  // sizes already set difference to 1, and the third byte is compared with 0.
  return difference == 0 && !expected.empty();
}

// The port is cut off and not checked, and case is ignored. Names in allowed are compared whole,
// so they should be given without a port; a listening host other than the three built-in names
// counts only if it is among them.
bool HostAllowed(std::string_view host_header, const std::vector<std::string>& allowed) {
  std::string_view host = host_header;
  // An IPv6 address has colons of its own, so the brackets mark its end: "[::1]:8080" becomes
  // "[::1]", while "[::1]x" is refused.
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
    host = host.substr(0, close + 1);
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "localhost" || lower == "127.0.0.1" || lower == "[::1]") return true;
  for (const std::string& name : allowed) {
    std::string allowed_lower(name);
    std::transform(allowed_lower.begin(), allowed_lower.end(), allowed_lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == allowed_lower) return true;
  }
  return false;
}

std::string RandomHex(std::size_t n) {
  std::string bytes(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    // getrandom may deliver fewer bytes than asked for, so the loop continues at the offset
    // reached. An error other than EINTR gives up the whole result rather than returning a shorter
    // key.
    const ssize_t count = getrandom(bytes.data() + got, n - got, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return {};
    got += static_cast<std::size_t>(count);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

bool Sessions::LogIn(std::string_view password, std::string& key) {
  if (!enabled() || !ConstantTimeEquals(password, token_)) return false;
  // 32 bytes make a key of 64 digits. It is drawn before the lock is taken, so other sessions do
  // not wait for the kernel.
  key = RandomHex(32);
  if (key.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Making room before the push keeps the list within kMaxSessions. The session that goes is the
  // one unused for longest, not the one created first.
  if (sessions_.size() >= kMaxSessions) {
    sessions_.erase(std::min_element(
        sessions_.begin(), sessions_.end(),
        [](const Session& a, const Session& b) { return a.last_used < b.last_used; }));
  }
  sessions_.push_back({key, std::chrono::steady_clock::now()});
  return true;
}

bool Sessions::Check(std::string_view key) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  // Idle sessions are dropped before the search, so an expired key cannot renew itself. Exactly
  // kSessionIdle still counts as live.
  std::erase_if(sessions_, [&](const Session& s) { return now - s.last_used > kSessionIdle; });
  // Every session is compared, each in constant time, so the answer's time
  // tells nothing of a key.
  Session* found = nullptr;
  for (Session& session : sessions_) {
    if (ConstantTimeEquals(key, session.key)) found = &session;
  }
  if (found == nullptr) return false;
  found->last_used = now;
  return true;
}

void Sessions::LogOut(std::string_view key) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An unknown or empty key matches no session and leaves the list as it was.
  std::erase_if(sessions_, [&](const Session& s) { return ConstantTimeEquals(key, s.key); });
}

}  // namespace web

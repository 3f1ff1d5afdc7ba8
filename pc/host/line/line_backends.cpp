// The one table of line kinds, and what reads it.
#include <iterator>
#include <string>

#include "pc/host/line/line_backend.h"

namespace pc::host {

// Each kind's row is defined in its own file (line_<kind>.cpp).
extern const LineBackend kStdioLine;
extern const LineBackend kFdLine;
extern const LineBackend kTcpLine;
extern const LineBackend kTtyLine;
extern const LineBackend kNoLine;

namespace {

// In the order the sysop's notes list them.
constexpr const LineBackend* kLineBackends[] = {&kStdioLine, &kFdLine, &kTcpLine, &kTtyLine,
                                                &kNoLine};

std::string UnknownLine(std::string_view text) {
  return "unknown line '" + std::string(text) + "': expected " + LineForms();
}

}  // namespace

// A default-constructed endpoint has no backend and acts as stdio, so code here goes through this
// accessor and never reads the pointer directly.
const LineBackend& LineEndpoint::Backend() const {
  return backend != nullptr ? *backend : kStdioLine;
}

std::string_view LineEndpoint::Kind() const {
  return Backend().name;
}

// A row with a null open is what marks a kind without a line; ask this before calling open.
bool LineEndpoint::HasLine() const {
  return Backend().open != nullptr;
}

bool ParseNoAddress(std::string_view address, LineEndpoint& endpoint, std::string& error) {
  (void)address;
  (void)endpoint;
  (void)error;
  return true;
}

bool AlwaysServesACaller(const LineEndpoint& endpoint) {
  (void)endpoint;
  return true;
}

// Starts from a fresh endpoint, so nothing from an earlier parse survives. After a parser's
// failure the endpoint still names the backend that was tried.
bool ParseLineEndpoint(std::string_view text, LineEndpoint& endpoint, std::string& error) {
  endpoint = LineEndpoint{};
  for (const LineBackend* backend : kLineBackends) {
    std::string_view address;
    if (backend->takes_address) {
      // The name is compared first: text shorter than it stops there, before the second substr
      // could throw on a position past the end. A bare "fd" yields an empty substr, not ":", and
      // is passed over.
      if (text.substr(0, backend->name.size()) != backend->name ||
          text.substr(backend->name.size(), 1) != ":") {
        continue;
      }
      address = text.substr(backend->name.size() + 1);
    } else if (text != backend->name) {
      continue;
    }
    endpoint.backend = backend;
    // Cleared so that an old message is not mistaken for this parser's reason below.
    error.clear();
    if (backend->parse(address, endpoint, error)) return true;
    // A parser that names no reason does not know the text as its own.
    if (error.empty()) error = UnknownLine(text);
    return false;
  }
  error = UnknownLine(text);
  return false;
}

std::string LineForms() {
  std::string forms;
  for (std::size_t i = 0; i < std::size(kLineBackends); ++i) {
    // With five rows, indexes 1 to 3 get a comma and index 4 gets " or ".
    if (i > 0) forms += i + 1 == std::size(kLineBackends) ? " or " : ", ";
    forms += kLineBackends[i]->form;
  }
  return forms;
}

std::unique_ptr<HostLine> OpenLine(const LineEndpoint& endpoint, const LineOptions& options,
                                   std::string& error) {
  error.clear();
  const LineBackend& backend = endpoint.Backend();
  if (!endpoint.HasLine()) return nullptr;
  // Held until open has returned, since open only borrows it. A tcp listener has by then handed
  // its descriptor to the line, so destroying this does not close it.
  std::unique_ptr<PreparedLine> prepared;
  if (backend.check_at_boot != nullptr && !backend.check_at_boot(endpoint, prepared, error)) {
    return nullptr;
  }
  LineOpenFailure failure;
  std::unique_ptr<HostLine> line = backend.open(endpoint, prepared.get(), options, failure);
  if (line == nullptr) error = failure.error;
  return line;
}

}  // namespace pc::host

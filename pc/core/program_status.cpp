/*
 * Keeps one process-wide record of named fields and turns it into text on request. Both setters
 * find or create their slot through Field and raise the version only when the record changes, so a
 * watcher can compare StatusVersion with the number it last saw before asking for StatusLine.
 */
#include "pc/core/program_status.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace pc {
namespace {

constexpr std::size_t kMaxNameBytes = 15;

struct StatusField {
  std::string name;
  bool is_text = false;
  int64_t number = 0;
  std::string text;
};

struct StatusRecord {
  std::array<StatusField, kMaxStatusFields> fields;
  std::size_t count = 0;
  uint64_t version = 0;
};

StatusRecord g_status;

bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The field of that name, made when it is new; nullptr when there is no room
// or the name is no field name.
StatusField* Field(std::string_view name) {
  for (std::size_t i = 0; i < g_status.count; ++i) {
    if (g_status.fields[i].name == name) return &g_status.fields[i];
  }
  // Only a new name is validated; a stored one passed this check when it was added.
  if (g_status.count == kMaxStatusFields || !ValidName(name)) return nullptr;
  StatusField& field = g_status.fields[g_status.count++];
  // ClearStatus leaves old contents in the slots, so a reused one is reset.
  field = StatusField{};
  field.name = std::string(name);
  // Counted here because a new field set to 0 already equals its default, and SetStatusNumber then
  // returns early.
  ++g_status.version;
  return &field;
}

void AppendQuoted(std::string_view text, std::string& out) {
  out += '"';
  for (char c : text) {
    // Where char is signed, bytes from 80h up would be negative and wrongly pass the < 0x20 test.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

void SetStatusText(std::string_view name, std::string_view value) {
  StatusField* field = Field(name);
  if (field == nullptr) return;
  // Cut before comparing, so repeating a 300-byte text matches the 255 bytes stored and changes
  // nothing.
  if (value.size() > kMaxStatusTextBytes) value = value.substr(0, kMaxStatusTextBytes);
  if (field->is_text && field->text == value) return;
  field->is_text = true;
  field->text.assign(value);
  ++g_status.version;
}

void SetStatusNumber(std::string_view name, int64_t value) {
  StatusField* field = Field(name);
  if (field == nullptr) return;
  if (!field->is_text && field->number == value) return;
  field->is_text = false;
  field->text.clear();
  field->number = value;
  ++g_status.version;
}

void ClearStatus() {
  g_status.count = 0;
  // Raised, not reset, so watchers notice the clearing.
  ++g_status.version;
}

uint64_t StatusVersion() {
  return g_status.version;
}

std::string StatusLine() {
  std::string line;
  for (std::size_t i = 0; i < g_status.count; ++i) {
    const StatusField& field = g_status.fields[i];
    if (i > 0) line += ' ';
    line += field.name;
    line += '=';
    if (field.is_text) {
      AppendQuoted(field.text, line);
    } else {
      // The longest int64_t takes 20 characters with its sign; to_chars adds no terminator.
      char digits[24];
      const auto result = std::to_chars(digits, digits + sizeof digits, field.number);
      line.append(digits, result.ptr);
    }
  }
  return line;
}

}  // namespace pc

/*
 * Renders nodes and their screens as JSON. NodeListJson writes the full list from the nodes'
 * status fields, while ScreenUpdateJson writes only the rows that differ from what the caller's
 * SentScreen remembers, and then updates that memory. Screen and status text is in code page 437,
 * so it is converted to UTF-8 before JsonString quotes it.
 */
#include "web/web_views.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "pc/host/cp437.h"

namespace web {
namespace {

// A status value that is a whole number, as its digits; empty otherwise.
bool IsNumber(std::string_view value) {
  // Twenty characters is the length of the longest int64_t, sign included. A minus sign alone is
  // refused below.
  if (value.empty() || value.size() > 20) return false;
  const std::size_t start = value[0] == '-' ? 1 : 0;
  if (start == value.size()) return false;
  return std::all_of(value.begin() + static_cast<std::ptrdiff_t>(start), value.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

int64_t NodeNumber(const Node& node) {
  for (const auto& [name, value] : pc::host::SplitStatusFields(node.screen.status)) {
    if (name == "node" && IsNumber(value)) {
      int64_t number = 0;
      std::from_chars(value.data(), value.data() + value.size(), number);
      return number;
    }
  }
  // A node without a numeric "node" field sorts after the numbered ones.
  return INT64_MAX;
}

}  // namespace

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  for (char c : text) pc::host::AppendCp437AsUtf8(static_cast<uint8_t>(c), out);
  return out;
}

std::string NodeListJson(const std::map<std::string, Node>& nodes) {
  std::vector<const Node*> order;
  for (const auto& [id, node] : nodes) order.push_back(&node);
  // The stable sort leaves nodes with equal numbers, or with none, in the map's order, so the list
  // does not shuffle between calls.
  std::stable_sort(order.begin(), order.end(),
                   [](const Node* a, const Node* b) { return NodeNumber(*a) < NodeNumber(*b); });
  std::string json = "[";
  for (const Node* node : order) {
    if (json.size() > 1) json += ',';
    json += "{\"id\":" + JsonString(node->id);
    for (const auto& [name, value] : pc::host::SplitStatusFields(node->screen.status)) {
      // The id was already written from node->id, and a second one would repeat the key in the
      // object.
      if (name == "id") continue;
      json += ',' + JsonString(name) + ':';
      json += IsNumber(value) ? value : JsonString(Cp437ToUtf8(value));
    }
    json += '}';
  }
  return json + "]";
}

// Returns false, leaving json and sent alone, when there is nothing new. sent is not checked
// against the node's id, so each node needs its own for each viewer; screen.cells must hold rows
// times kWatchRowBytes bytes.
bool ScreenUpdateJson(const Node& node, SentScreen& sent, std::string& json) {
  const pc::host::WatchedScreen& screen = node.screen;
  if (screen.rows <= 0) return false;
  const std::size_t row_bytes = pc::host::kWatchRowBytes;
  // A changed row count makes every row count as new. It also keeps the comparison below from
  // reading sent.cells, whose size belongs to the old row count.
  const bool fresh = sent.rows != screen.rows;
  const bool cursor_moved = fresh || sent.cursor.row != screen.cursor.row ||
                            sent.cursor.column != screen.cursor.column ||
                            sent.cursor.start_line != screen.cursor.start_line ||
                            sent.cursor.end_line != screen.cursor.end_line;
  std::string lines;
  for (int row = 0; row < screen.rows; ++row) {
    const uint8_t* cells = screen.cells.data() + static_cast<std::size_t>(row) * row_bytes;
    if (!fresh && std::memcmp(cells, sent.cells.data() + static_cast<std::size_t>(row) * row_bytes,
                              row_bytes) == 0) {
      continue;
    }
    std::string text;
    std::string attributes;
    static constexpr char kDigits[] = "0123456789abcdef";
    // A cell is two bytes, character then attribute, so there are half as many columns as bytes.
    // Attribute 0x1F is written as "1f", two digits for each column.
    for (std::size_t column = 0; column < row_bytes / 2; ++column) {
      pc::host::AppendCp437AsUtf8(cells[column * 2], text);
      const uint8_t attribute = cells[column * 2 + 1];
      attributes += kDigits[attribute >> 4];
      attributes += kDigits[attribute & 15];
    }
    if (!lines.empty()) lines += ',';
    lines += '[' + std::to_string(row) + ',' + JsonString(text) + ",\"" + attributes + "\"]";
  }
  // A cursor that moved is enough for an update; its "lines" array is then empty.
  if (lines.empty() && !cursor_moved) return false;
  const pc::host::ScreenCursor& c = screen.cursor;
  json = "{\"id\":" + JsonString(node.id) + ",\"rows\":" + std::to_string(screen.rows) +
         ",\"cursor\":[" + std::to_string(c.row) + ',' + std::to_string(c.column) + ',' +
         std::to_string(c.start_line) + ',' + std::to_string(c.end_line) + "],\"lines\":[" + lines +
         "]}";
  // The screen is remembered as sent once json is built, before it is delivered. If json gets
  // lost, unchanged rows are not repeated until the caller starts again with a fresh SentScreen.
  sent.rows = screen.rows;
  sent.cells = screen.cells;
  sent.cursor = screen.cursor;
  return true;
}

}  // namespace web

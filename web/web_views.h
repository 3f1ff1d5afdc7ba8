// What the web view sends a browser, as JSON: the list of nodes with their
// status, and a node's screen as the rows that changed since a viewer was
// last sent it. Text is UTF-8 (the doors' code page 437 turned into the
// glyphs the PC shows).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "web/door_watch.h"

namespace web {

// A JSON string for UTF-8 text.
std::string JsonString(std::string_view utf8);
// Code page 437 text as UTF-8, each byte the glyph it shows.
std::string Cp437ToUtf8(std::string_view text);

// The nodes in node-number order, each
//   {"id":"node1","node":1,"caller":"Jane Doe","state":"sifting",
//    "conference":"Main","messages":5,"bytes":3456,"time_left":3540}
// with the fields its door has sent (numbers as numbers).
std::string NodeListJson(const std::map<std::string, Node>& nodes);

// What a viewer was last sent of a node's screen.
struct SentScreen {
  int rows = 0;  // 0: nothing yet
  std::vector<uint8_t> cells;
  pc::host::ScreenCursor cursor;
};

// The screen event for a node:
//   {"id":"node1","rows":25,"cursor":[row,column,start,end],
//    "lines":[[row,"text","attributes"],...]}
// with each changed row's 80 glyphs and its 80 attribute bytes as 160
// hexadecimal digits; every row the first time. False when the viewer has
// the screen as it is.
bool ScreenUpdateJson(const Node& node, SentScreen& sent, std::string& json);

}  // namespace web

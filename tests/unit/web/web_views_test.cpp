// What a browser is sent: the node list, and a screen as the rows that
// changed since the viewer was last sent it.
#include "web/web_views.h"

#include <gtest/gtest.h>

namespace {

// Turns nodes into the JSON a browser receives, starting from a blank 25-row screen whose cells
// are a character byte followed by an attribute byte. The status text supplies the node list's
// fields, while cells and cursor feed the screen updates. A SentScreen remembers what one viewer
// has, so repeated calls with it yield only differences.
web::Node MakeNode(const std::string& id, const std::string& status) {
  web::Node node;
  node.id = id;
  node.screen.status = status;
  node.screen.rows = 25;
  node.screen.cells.assign(25 * pc::host::kWatchRowBytes, 0);
  for (std::size_t i = 0; i < node.screen.cells.size(); i += 2) {
    node.screen.cells[i] = ' ';
    node.screen.cells[i + 1] = 0x07;
  }
  return node;
}

TEST(NodeListJsonTest, NodesInNodeOrderWithTheirFieldsAsJson) {
  // The map's keys would give a, b, c in any case, but the node numbers agree: 2 comes before 10,
  // which a comparison as text would reverse, and the node without a number is last.
  std::map<std::string, web::Node> nodes;
  nodes["b"] = MakeNode("b", "node=10 caller=\"Bob \\\"B\\\"\" state=\"pause\" time_left=-3");
  nodes["a"] = MakeNode("a", "node=2 caller=\"Ren\x82\" messages=5");
  nodes["c"] = MakeNode("c", "");
  EXPECT_EQ(web::NodeListJson(nodes),
            "[{\"id\":\"a\",\"node\":2,\"caller\":\"Ren\xC3\xA9\",\"messages\":5},"
            "{\"id\":\"b\",\"node\":10,\"caller\":\"Bob \\\"B\\\"\",\"state\":\"pause\","
            "\"time_left\":-3},"
            "{\"id\":\"c\"}]");
}

TEST(ScreenUpdateJsonTest, TheWholeScreenFirstThenOnlyWhatChanged) {
  web::Node node = MakeNode("node1", "");
  node.screen.cells[0] = 0xC9;  // a box corner
  node.screen.cells[1] = 0x9E;  // blinking yellow on blue
  // The JSON gives the row first, so this cursor appears as [2,4,6,7].
  node.screen.cursor = {.column = 4, .row = 2, .start_line = 6, .end_line = 7};
  web::SentScreen sent;
  std::string json;
  ASSERT_TRUE(web::ScreenUpdateJson(node, sent, json));
  EXPECT_EQ(
      json.rfind("{\"id\":\"node1\",\"rows\":25,\"cursor\":[2,4,6,7],\"lines\":[[0,\"\xE2\x95\x94 ",
                 0),
      0u)
      << json.substr(0, 80);
  // Attributes go out as two hex digits per cell: 9e for the corner, then 07 for each blank.
  EXPECT_NE(json.find("\",\"9e0707"), std::string::npos);
  EXPECT_NE(json.find("[24,"), std::string::npos) << "every row the first time";

  EXPECT_FALSE(web::ScreenUpdateJson(node, sent, json)) << "nothing changed";

  // Two bytes into row 12 is its second cell, so the row's text begins with a blank and then the
  // escaped quote.
  node.screen.cells[12 * pc::host::kWatchRowBytes + 2] = '"';
  ASSERT_TRUE(web::ScreenUpdateJson(node, sent, json));
  EXPECT_EQ(json.find("[0,"), std::string::npos);
  EXPECT_NE(json.find("[12,\" \\\" "), std::string::npos) << json;

  node.screen.cursor.row = 3;
  ASSERT_TRUE(web::ScreenUpdateJson(node, sent, json));
  EXPECT_NE(json.find("\"cursor\":[3,4,6,7],\"lines\":[]"), std::string::npos) << json;
}

}  // namespace

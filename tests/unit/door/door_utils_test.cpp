// The number rule and the small file helper.
#include "door/door_utils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>

#include "pc/machine_fixture.h"
#include "temp_dir.h"

namespace {

using qs_test::MachineTest;

// Pins down how text becomes a number, how a number becomes text, and which paths count as
// existing files. ParseNumber reports success separately from the value, while TextToNumber
// returns 0 for bad text, so only ParseNumber can tell "0" from a failure. The number tests need
// no machine; the file test runs on the machine fixture.
TEST(NumberRule, AcceptsOnlyWholeNumbersThatFit) {
  struct Case {
    const char* text;
    std::optional<int32_t> value;  // nullopt: no number
  };
  // Hexadecimal may fill all 32 bits and is then read as signed, so $FFFFFFFF is -1, while decimal
  // must fit the signed range. A sign goes before the $: -$10 is minus 16.
  const Case cases[] = {
      {"12", 12},
      {"+12", 12},
      {"-12", -12},
      {"  7", 7},
      {"007", 7},
      {"$C", 12},
      {"$c", 12},
      {"-$10", -16},
      {"$3F8", 0x3F8},
      {"$FFFFFFFF", -1},
      {"$0000000FF", 255},  // leading zeros do not count against 32 bits
      {"$100000000", std::nullopt},
      {"2147483647", std::numeric_limits<int32_t>::max()},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"12a", std::nullopt},
      {"12 ", std::nullopt},  // only leading spaces are skipped
      {"1 2", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"$", std::nullopt},
      {"-$", std::nullopt},
      {"$G", std::nullopt},
      {"+-1", std::nullopt},
      {"\t5", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    // No row yields 4242, so finding it afterwards proves that nothing was written.
    int32_t value = 4242;
    bool is_number = ParseNumber(c.text, value);
    EXPECT_EQ(is_number, c.value.has_value());
    if (c.value) {
      EXPECT_EQ(value, *c.value);
      EXPECT_EQ(TextToNumber(c.text), *c.value);
    } else {
      EXPECT_EQ(value, 4242) << "a failed parse leaves the value alone";
      EXPECT_EQ(TextToNumber(c.text), 0);
    }
  }
}

TEST(NumberToText, WritesPlainDecimal) {
  EXPECT_EQ(NumberToText(0), "0");
  EXPECT_EQ(NumberToText(3), "3");
  EXPECT_EQ(NumberToText(-45), "-45");
  EXPECT_EQ(NumberToText(std::numeric_limits<int32_t>::max()), "2147483647");
  // The least value has no positive counterpart in 32 bits, so code that negates first and then
  // writes digits would overflow here.
  EXPECT_EQ(NumberToText(std::numeric_limits<int32_t>::min()), "-2147483648");
}

TEST_F(MachineTest, FileExistsCountsFilesOnly) {
  const std::filesystem::path dir = qs_test::MakeTempDir("qs_fileexists");
  ASSERT_FALSE(dir.empty());
  std::filesystem::create_directories(dir / "Sub");
  // The temporary stream closes at once, so the file is complete before the checks.
  std::ofstream(dir / "CONFIG.1") << "x";
  EXPECT_TRUE(FileExists(pc::Text255((dir / "CONFIG.1").string())));
  EXPECT_TRUE(FileExists(pc::Text255((dir / "config.1").string()))) << "letter case is ignored";
  EXPECT_FALSE(FileExists(pc::Text255((dir / "Sub").string())));
  EXPECT_FALSE(FileExists(pc::Text255((dir / "CONFIG.2").string())));
  // The pattern would match CONFIG.1, but a wildcard is not accepted as a file's name.
  EXPECT_FALSE(FileExists(pc::Text255((dir / "CONFIG.*").string())));
  std::filesystem::remove_all(dir);
}

}  // namespace

/*
 * Pins down the conversions between numbers and text, mainly how TextToInt treats prefixes, signs,
 * trailing characters and overflow, and checks that FileExistsNotDir accepts files but not
 * directories.
 */
#include "icq/works/num_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(NumHelpers, IntToText) {
  EXPECT_EQ(IntToText(4294967295u), "4294967295");
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(10000), "10000");
}

TEST(NumHelpers, TextToInt) {
  struct Case {
    const char* text;
    uint32_t expected;
  };
  // Results are compared by their low 32 bits: -5 becomes 4294967291, and 4294967297, which is
  // 2^32 + 1, becomes 1. The long run of nines stops after 18 digits, as a 19th would pass the
  // signed 64-bit limit, and 10^18 - 1 leaves 2808348671.
  const Case cases[] = {
      {"  42", 42},          {"0x1F", 31},         {"$1F", 31},
      {"x1f", 31},           {"0X1f", 31},         {"12ab", 12},
      {"", 0},               {"abc", 0},           {"-5", 4294967291u},
      {"+7", 7},             {"4294967297", 1},    {"99999999999999999999999", 2808348671u},
      {"- 5", 0},            {" 1000000000", 1000000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(static_cast<uint32_t>(TextToInt(c.text)), c.expected);
  }
  // Accumulation stops before leaving the 64-bit range: the value read so far remains.
  EXPECT_EQ(static_cast<uint32_t>(TextToInt("9223372036854775807")),
            static_cast<uint32_t>(9223372036854775807ull));
}

TEST(NumHelpers, FileExistsNotDir) {
  const auto dir = std::filesystem::temp_directory_path();
  EXPECT_FALSE(FileExistsNotDir(dir.string()));
  EXPECT_FALSE(FileExistsNotDir((dir / "velmora-no-such-file").string()));
  EXPECT_FALSE(FileExistsNotDir(""));
  // This path exists on Linux, so the test needs no file of its own.
  EXPECT_TRUE(FileExistsNotDir("/proc/self/status"));
}

}  // namespace

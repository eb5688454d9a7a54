/*
 * Asks ConsoleToken for the console key in turn: from a named file, then with no file named, when
 * it makes a key in the folder and hands it back on later calls. The calls share one folder, so
 * their order matters: the second unnamed call finds what the first one left.
 */
#include "bot/app/console_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace bot {
namespace {

TEST(ConsoleToken, FromTheFileOrMadeOnceAndKept) {
  const std::string dir = ::testing::TempDir() + "velmora-key-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::string token, error;
  // Starts as true, so the false expected after the first call shows that ConsoleToken wrote it.
  bool own = true;

  std::ofstream(dir + "/given") << "a-key-of-sixteen-characters\r\nsecond line\n";
  ASSERT_TRUE(ConsoleToken(dir + "/given", dir, token, own, error)) << error;
  EXPECT_EQ(token, "a-key-of-sixteen-characters");
  EXPECT_FALSE(own);

  // Fifteen characters, one below the limit: a named file's short key is refused, not replaced by
  // a made one.
  std::ofstream(dir + "/short") << "fifteen-chars-x\n";
  EXPECT_FALSE(ConsoleToken(dir + "/short", dir, token, own, error));
  EXPECT_NE(error.find("at least 16"), std::string::npos) << error;
  EXPECT_EQ(error.find("fifteen"), std::string::npos) << "the key must not be shown: " << error;
  error.clear();
  EXPECT_FALSE(ConsoleToken(dir + "/missing", dir, token, own, error));
  EXPECT_FALSE(error.empty());

  // No file named: the bot's own key, owner-only, the same on the next start.
  ASSERT_TRUE(ConsoleToken(std::nullopt, dir, token, own, error)) << error;
  EXPECT_TRUE(own);
  EXPECT_EQ(token.size(), 64u);
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/console-token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string again;
  ASSERT_TRUE(ConsoleToken(std::nullopt, dir, again, own, error)) << error;
  EXPECT_EQ(again, token);
  // A key file cut short is made anew rather than trusted.
  std::ofstream(dir + "/console-token", std::ios::trunc) << "short\n";
  ASSERT_TRUE(ConsoleToken(std::nullopt, dir, again, own, error)) << error;
  EXPECT_EQ(again.size(), 64u);
  EXPECT_NE(again, token);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace bot

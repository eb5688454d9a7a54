#include "bot/bot_core/bot_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/files.h"

namespace bot {
namespace {

namespace fs = std::filesystem;

class MapTexts : public TWorkingTexts {
 public:
  void SetLines(TWorkingFile file, const TLines& lines) override { texts[file] = lines; }
  TLines GetLines(TWorkingFile file) const override {
    auto it = texts.find(file);
    return it == texts.end() ? TLines{} : it->second;
  }
  std::map<TWorkingFile, TLines> texts;
};

class BotFilesTest : public ::testing::Test {
 protected:
  BotFilesTest() {
    std::string tmpl = (fs::temp_directory_path() / "velmora-bf-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  ~BotFilesTest() override { fs::remove_all(dir_); }
  std::string Read(const std::string& rel) {
    std::string bytes;
    EXPECT_TRUE(platform::ReadFile(dir_ + "/" + rel, bytes)) << rel;
    return bytes;
  }
  void Write(const std::string& rel, const std::string& bytes) {
    std::ofstream(dir_ + "/" + rel, std::ios::binary) << bytes;
  }

  std::string dir_;
};

constexpr int k210533 = ((21 * 60 + 5) * 60 + 33) * 1000;

TEST_F(BotFilesTest, CloseWritesTheLogAndThreeListsButNotRulesOrGreeting) {
  TBotFiles files(dir_);
  std::string error;
  ASSERT_TRUE(files.CreateFolders(error));
  Write("text/Rules.txt", "rules\r\n");
  Write("text/hello.txt", "\xEF\xBB\xBFhello\n");  // stays as it is: never written
  MapTexts texts;
  ASSERT_TRUE(files.LoadTexts(texts, error)) << error;
  EXPECT_EQ(texts.texts[TWorkingFile::Rules], TLines{u"rules"});
  EXPECT_EQ(texts.texts[TWorkingFile::Hello], TLines{u"hello"});
  EXPECT_TRUE(texts.texts[TWorkingFile::Admins].empty());

  for (TWorkingFile f : kAllWorkingFiles) texts.texts[f] = {u"changed"};
  ASSERT_TRUE(files.SaveAtClose({u"a", u"b"}, texts, "2026-03-07", k210533, error)) << error;
  EXPECT_EQ(files.LogPath(), dir_ + "/logs/2026-03-07/log_21.05.33.txt");
  EXPECT_EQ(Read("logs/2026-03-07/log_21.05.33.txt"), "a\r\nb\r\n");
  // A message's line break cannot forge a line of its own: its continuation is indented.
  ASSERT_TRUE(files.SaveAtClose({u"1: hi\r\n2: forged\nx", u"b"}, texts, "2026-03-07", k210533,
                                error))
      << error;
  EXPECT_EQ(Read("logs/2026-03-07/log_21.05.33.txt"), "1: hi\r\n\t2: forged\r\n\tx\r\nb\r\n");
  EXPECT_EQ(Read("text/admins.txt"), "changed\r\n");
  EXPECT_EQ(Read("text/bans.txt"), "changed\r\n");
  EXPECT_EQ(Read("text/rek.txt"), "changed\r\n");
  EXPECT_EQ(Read("text/Rules.txt"), "rules\r\n");
  EXPECT_EQ(Read("text/hello.txt"), "\xEF\xBB\xBFhello\n");
}

TEST_F(BotFilesTest, AnUnreadableListStopsTheStartAndIsNeverOverwritten) {
  TBotFiles files(dir_);
  std::string error;
  ASSERT_TRUE(files.CreateFolders(error));
  Write("text/admins.txt", "111111\r\n");
  // Reading /proc/self/mem at offset 0 fails with an I/O error, even for root.
  fs::create_symlink("/proc/self/mem", dir_ + "/text/bans.txt");
  MapTexts texts;
  EXPECT_FALSE(files.LoadTexts(texts, error));
  EXPECT_NE(error.find("bans.txt"), std::string::npos) << error;
  EXPECT_EQ(texts.texts[TWorkingFile::Admins], TLines{u"111111"});
  // The steps ended at the failing file: rek.txt and the rest were neither read nor made.
  EXPECT_FALSE(texts.texts.count(TWorkingFile::Rek));
  EXPECT_FALSE(fs::exists(dir_ + "/text/rek.txt"));

  texts.texts[TWorkingFile::Admins] = {u"111111", u"222222"};
  ASSERT_TRUE(files.SaveAtClose({}, texts, "2026-03-07", 0, error)) << error;
  EXPECT_EQ(Read("text/admins.txt"), "111111\r\n222222\r\n");
  EXPECT_TRUE(fs::is_symlink(dir_ + "/text/bans.txt"));
  EXPECT_FALSE(fs::exists(dir_ + "/text/rek.txt"));
}

TEST_F(BotFilesTest, AFailedLogSaveLeavesTheListsUnwritten) {
  TBotFiles files(dir_);
  std::string error;
  ASSERT_TRUE(files.CreateFolders(error));
  MapTexts texts;
  ASSERT_TRUE(files.LoadTexts(texts, error));
  fs::remove_all(dir_ + "/logs");
  Write("logs", "not a folder");
  texts.texts[TWorkingFile::Admins] = {u"123456"};
  EXPECT_FALSE(files.SaveAtClose({u"line"}, texts, "2026-03-07", k210533, error));
  EXPECT_NE(error.find("log_21.05.33.txt"), std::string::npos) << error;
  EXPECT_EQ(Read("text/admins.txt"), "");
}

}  // namespace
}  // namespace bot

/*
 * Runs the bot's working files against a real temporary folder, comparing the bytes on disk with
 * the lists held in memory. Texts are loaded through a TWorkingTexts object, changed there or by a
 * direct write that plays the hand edit, and then saved, reloaded or closed. CreateFolders comes
 * first in each test, and a load comes before list saves that must merge, since what was last
 * loaded or saved is the base that tells a bot change from a hand edit. Two tests use
 * TWorkingFiles directly for pruning and file modes.
 */
#include "bot/bot_core/bot_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include <map>
#include <set>

#include "platform/files.h"

namespace bot {
namespace {

namespace fs = std::filesystem;

// Keeps the lines of each file in a map, so a test can see which files a load handed over and can
// change them as a command would.
class MapTexts : public TWorkingTexts {
 public:
  void SetLines(TWorkingFile file, const TLines& lines) override { texts[file] = lines; }
  // A file that was never set reads as an empty list and gets no entry, so asking does not disturb
  // a later count().
  TLines GetLines(TWorkingFile file) const override {
    auto it = texts.find(file);
    return it == texts.end() ? TLines{} : it->second;
  }
  std::map<TWorkingFile, TLines> texts;
};

class BotFilesTest : public ::testing::Test {
 protected:
  // mkdtemp writes the unique name over the XXXXXX in place, which is why the template is a
  // modifiable string. Each test gets its own folder, removed in the destructor.
  BotFilesTest() {
    std::string tmpl = (fs::temp_directory_path() / "velmora-bf-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  ~BotFilesTest() override { fs::remove_all(dir_); }
  // A file that cannot be read fails the test with its name. Comparing the result with an empty
  // string therefore also proves that the file exists.
  std::string Read(const std::string& rel) {
    std::string bytes;
    EXPECT_TRUE(platform::ReadFile(dir_ + "/" + rel, bytes)) << rel;
    return bytes;
  }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the bytes
  // are written before the next call reads them.
  void Write(const std::string& rel, const std::string& bytes) {
    std::ofstream(dir_ + "/" + rel, std::ios::binary) << bytes;
  }

  std::string dir_;
};

// 21:05:33 as milliseconds since midnight: 75933 seconds, or 75933000. The log name takes its
// 21.05.33 from this.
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

  // All texts differ from their files now, rules and greeting too, so files that keep their old
  // bytes below were left out on purpose and not for want of a change.
  for (TWorkingFile f : kAllWorkingFiles) texts.texts[f] = {u"changed"};
  ASSERT_TRUE(files.SaveAtClose({u"a", u"b"}, texts, "2026-03-07", k210533, error)) << error;
  EXPECT_EQ(files.LogPath(), dir_ + "/logs/2026-03-07/log_21.05.33.txt");
  EXPECT_EQ(Read("logs/2026-03-07/log_21.05.33.txt"), "a\r\nb\r\n");
  // A message's line break cannot forge a line of its own: its continuation is indented.
  ASSERT_TRUE(files.SaveAtClose({u"1: hi\r\n2: forged\nx", u"b"}, texts, "2026-03-07", k210533,
                                error))
      << error;
  // Both kinds of break, CR LF and a lone LF, come out as CR LF plus a tab. The day and time are
  // those of the first save, so the path is the same and the new log replaces the old one.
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

  // The admins list was loaded before the failure, so it may still be saved; bans.txt and rek.txt
  // were not loaded and must stay as they are.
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
  // A plain file in place of the logs folder makes the day folder impossible to create, so the log
  // save fails whatever rights the test runs with.
  fs::remove_all(dir_ + "/logs");
  Write("logs", "not a folder");
  texts.texts[TWorkingFile::Admins] = {u"123456"};
  EXPECT_FALSE(files.SaveAtClose({u"line"}, texts, "2026-03-07", k210533, error));
  EXPECT_NE(error.find("log_21.05.33.txt"), std::string::npos) << error;
  // LoadTexts made the missing list as an empty file. It is still empty, so the log is saved first
  // and its failure ends the close before the lists.
  EXPECT_EQ(Read("text/admins.txt"), "");
}

TEST_F(BotFilesTest, ListsFollowHandEditsAndKeepTheirEncoding) {
  TBotFiles files(dir_);
  std::string error;
  ASSERT_TRUE(files.CreateFolders(error));
  Write("text/admins.txt", "\xEF\xBB\xBF" "111111\n");  // UTF-8 with a mark
  Write("text/bans.txt", "\xCF\xE5\xF2\xFF 1\r\n200001\r\n");  // code page 1251
  MapTexts texts;
  ASSERT_TRUE(files.LoadTexts(texts, error)) << error;
  auto& admins = texts.texts[TWorkingFile::Admins];
  auto& bans = texts.texts[TWorkingFile::Bans];

  // A hand edit, then a command: both are in the file, in the file's encoding.
  Write("text/admins.txt", "\xEF\xBB\xBF" "111111\n333333\n");
  // The base is 111111, the file has gained 333333 and the memory 222222. The merge keeps the
  // file's order and puts the bot's addition last.
  admins.push_back(u"222222");
  ASSERT_TRUE(files.SaveNow(TWorkingFile::Admins, texts, error)) << error;
  EXPECT_EQ(Read("text/admins.txt"), "\xEF\xBB\xBF" "111111\r\n333333\r\n222222\r\n");
  EXPECT_EQ(admins, (TLines{u"111111", u"333333", u"222222"}));  // the room sees the edit

  // A removal on top of a hand edit removes only that line.
  Write("text/bans.txt", "\xCF\xE5\xF2\xFF 1\r\n200001\r\n200002\r\n");
  // The base had 200001 and the memory no longer has it, so that line is taken out. 200002 is in
  // the file alone, so it counts as a hand addition and stays.
  bans = {u"Петя 1"};
  ASSERT_TRUE(files.SaveNow(TWorkingFile::Bans, texts, error)) << error;
  EXPECT_EQ(Read("text/bans.txt"), "\xCF\xE5\xF2\xFF 1\r\n200002\r\n");

  // A hand edit, then SIGHUP: the room takes it; nothing is written.
  Write("text/bans.txt", "200003\n");
  Write("text/rek.txt", "\xD0\xA0\xD0\xB5\xD0\xBA\n");  // UTF-8 "Рек"
  ASSERT_TRUE(files.ReloadTexts(texts, error)) << error;
  EXPECT_EQ(bans, TLines{u"200003"});
  EXPECT_EQ(texts.texts[TWorkingFile::Rek], TLines{u"Рек"});
  EXPECT_EQ(Read("text/bans.txt"), "200003\n");

  // A hand edit, then the close: kept, as the bot changed nothing since.
  Write("text/admins.txt", "444444\n");
  Write("text/rek.txt", "new\n");
  ASSERT_TRUE(files.SaveAtClose({}, texts, "2026-03-07", 0, error)) << error;
  // Even the lone LF is kept: an unchanged list is not rewritten, not even to even out its line
  // ends.
  EXPECT_EQ(Read("text/admins.txt"), "444444\n");
  EXPECT_EQ(Read("text/rek.txt"), "new\n");

  // A list the bot changed and a new file: written in code page 1251.
  fs::remove(dir_ + "/text/bans.txt");
  bans = {u"200003", u"Вася"};
  ASSERT_TRUE(files.SaveNow(TWorkingFile::Bans, texts, error)) << error;
  // 200003 was in the base but is gone from the file, which counts as a hand removal, so only the
  // new line is written.
  EXPECT_EQ(Read("text/bans.txt"), "\xC2\xE0\xF1\xFF\r\n");
}

TEST_F(BotFilesTest, OldDayFoldersArePrunedAndNothingElse) {
  TWorkingFiles files(dir_);
  std::string error;
  ASSERT_TRUE(files.CreateFolders(error));
  // Names on both sides of the 30-day edge, one in the year before, and two that are no valid
  // date: a word and a month 13.
  for (const char* name : {"2026-01-31", "2026-02-28", "2026-03-01", "2026-03-02", "2026-03-31", "2025-12-31",
                           "notes", "2026-13-01"}) {
    fs::create_directories(dir_ + "/logs/" + name);
    Write(std::string("logs/") + name + "/log_10.00.00.txt", "x");
  }
  // By name this link is old enough to go. It must stay, and so must the folder it points to,
  // whose log is read again below.
  fs::create_directory_symlink(dir_ + "/logs/2026-03-31", dir_ + "/logs/1999-01-01");
  Write("logs/2000-01-01", "a file, not a day folder");
  // Zero days turns pruning off: nothing is removed, however old.
  EXPECT_EQ(files.PruneLogDays("2026-03-31", 0), 0);
  // 30 days before 2026-03-31 is 2026-03-01 (February has 28 days): kept; 2026-02-28 goes.
  EXPECT_EQ(files.PruneLogDays("2026-03-31", 30), 3);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_ + "/logs")) {
    left.insert(e.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"2026-03-01", "2026-03-02", "2026-03-31", "notes",
                                          "2026-13-01", "1999-01-01", "2000-01-01"}));
  EXPECT_EQ(Read("logs/2026-03-31/log_10.00.00.txt"), "x");
  // A second run finds nothing left to remove.
  EXPECT_EQ(files.PruneLogDays("2026-03-31", 30), 0);
}

TEST_F(BotFilesTest, SavedFilesFollowTheUmask) {
  TWorkingFiles files(dir_);
  std::string error;
  ASSERT_TRUE(files.CreateFolders(error));
  // A group-shared umask: files 0660, folders 0770 (a fixed 0644 would show as 0640).
  const mode_t old = ::umask(007);
  std::string path;
  TRunLogFile run_log;
  const bool saved = files.Save(TWorkingFile::Admins, {u"1"}, error) &&
                     files.SaveLog({u"a"}, "2026-03-07", 0, path, error) &&
                     run_log.Open(files, "2026-03-08", 0, error);
  ::umask(old);
  ASSERT_TRUE(saved) << error;
  struct stat run {};
  ASSERT_EQ(::stat(run_log.Path().c_str(), &run), 0);
  EXPECT_EQ(run.st_mode & 0777, 0660u);
  struct stat st {};
  ASSERT_EQ(::stat(files.PathOf(TWorkingFile::Admins).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  // The day folder was made by SaveLog under the new mask, unlike the folders that CreateFolders
  // made earlier.
  ASSERT_EQ(::stat((dir_ + "/logs/2026-03-07").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0770u);
}

}  // namespace
}  // namespace bot

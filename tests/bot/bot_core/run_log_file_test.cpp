/*
 * Checks the run's log file against a real folder on disk, and the bounded in-memory log that can
 * feed it. A fixture makes a fresh temporary folder with the working subfolders before a test body
 * runs and removes it afterwards. The file tests open a log for a fixed day and time, append to it
 * directly or through a TBotLog, and compare the raw bytes read back. Failures come from real file
 * system states, and a forked child is killed to see what stays on disk.
 */
#include "bot/bot_core/run_log_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bot/bot_core/bot_log.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace bot {
namespace {

namespace fs = std::filesystem;

class RunLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "velmora-rl-XXXXXX").string();
    // mkdtemp replaces the X characters inside the buffer it is given, so it needs the writable
    // tmpl and not a literal.
    dir_ = ::mkdtemp(tmpl.data());
    files_ = TWorkingFiles(dir_);
    std::string error;
    ASSERT_TRUE(files_.CreateFolders(error)) << error;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Read(const std::string& rel) const {
    std::string bytes;
    platform::ReadFile(dir_ + "/" + rel, bytes);
    return bytes;
  }

  // Milliseconds since midnight: 21 * 60 + 5 = 1265 minutes, 75933 seconds, 75933000 ms. It must
  // match the time in kName.
  static constexpr int k210533 = ((21 * 60 + 5) * 60 + 33) * 1000;
  static constexpr const char* kName = "logs/2026-03-07/log_21.05.33.txt";
  std::string dir_;
  TWorkingFiles files_;
};

TEST_F(RunLogFileTest, EachLineIsOnDiskAsSoonAsItIsLogged) {
  TRunLogFile file;
  std::string error;
  ASSERT_TRUE(file.Open(files_, "2026-03-07", k210533, error)) << error;
  EXPECT_EQ(file.Path(), dir_ + "/" + kName);
  TBotLog log;
  log.WriteTo(&file);
  log.Append(u"Соединение с сервером...");
  EXPECT_EQ(Read(kName), platform::Utf8ToCp1251("Соединение с сервером...\r\n"));
  // A line break inside an entry continues it on an indented line, as on the terminal, so
  // a message cannot forge an entry of its own.
  log.Append(u"111111: две\nстроки\r\n222222: чужая");
  // An empty entry still takes a line: it adds the bare final line break expected below.
  log.Append(u"");
  EXPECT_EQ(Read(kName), platform::Utf8ToCp1251("Соединение с сервером...\r\n111111: две\r\n"
                                                "\tстроки\r\n\t222222: чужая\r\n\r\n"));
  EXPECT_TRUE(file.Close(error)) << error;
}

TEST_F(RunLogFileTest, ARunOfTheSameSecondIsAddedToTheEarlierLog) {
  fs::create_directories(dir_ + "/logs/2026-03-07");
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // Open runs.
  std::ofstream(dir_ + "/" + kName, std::ios::binary) << "earlier\r\n";
  TRunLogFile file;
  std::string error;
  ASSERT_TRUE(file.Open(files_, "2026-03-07", k210533, error)) << error;
  file.Append(u"later");
  EXPECT_TRUE(file.Close(error)) << error;
  EXPECT_EQ(Read(kName), "earlier\r\nlater\r\n");
}

// Each failure names the file, and Close reports what the run could not keep.
TEST_F(RunLogFileTest, FailuresNameTheFile) {
  std::string error;
  {
    SCOPED_TRACE("the day's folder cannot be made");
    // A regular file takes the name the day's folder needs, so the folder cannot be created.
    std::ofstream(dir_ + "/logs/2026-03-08", std::ios::binary) << "a file";
    TRunLogFile file;
    EXPECT_FALSE(file.Open(files_, "2026-03-08", k210533, error));
    EXPECT_NE(error.find("log_21.05.33.txt"), std::string::npos) << error;
    EXPECT_FALSE(file.IsOpen());
  }
  {
    SCOPED_TRACE("the disk is full");
    fs::create_directories(dir_ + "/logs/2026-03-07");
    // /dev/full opens normally but fails writes with "no space left", so Open succeeds and the
    // loss shows up in Close.
    fs::create_symlink("/dev/full", dir_ + "/" + kName);
    TRunLogFile file;
    ASSERT_TRUE(file.Open(files_, "2026-03-07", k210533, error)) << error;
    file.Append(u"lost");
    file.Append(u"lost too");
    error.clear();
    EXPECT_FALSE(file.Close(error));
    EXPECT_NE(error.find("log_21.05.33.txt"), std::string::npos) << error;
    // Removes the link itself, so the next block opens an ordinary file under the same name.
    fs::remove(dir_ + "/" + kName);
  }
  {
    SCOPED_TRACE("the file was removed while the run went on");
    TRunLogFile file;
    ASSERT_TRUE(file.Open(files_, "2026-03-07", k210533, error)) << error;
    file.Append(u"kept in a removed file");
    // On POSIX an unlinked file stays writable through its open descriptor, so the append gives no
    // sign of the loss.
    fs::remove(dir_ + "/" + kName);
    error.clear();
    EXPECT_FALSE(file.Close(error));
    EXPECT_NE(error.find("log_21.05.33.txt"), std::string::npos) << error;
  }
}

TEST_F(RunLogFileTest, AKilledProcessLeavesEveryLineLoggedBeforeIt) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    TRunLogFile file;
    std::string error;
    // _exit keeps the child from returning into the test runner and from running the fixture's
    // TearDown on the shared folder.
    if (!file.Open(files_, "2026-03-07", k210533, error)) ::_exit(2);
    TBotLog log;
    log.WriteTo(&file);
    for (int i = 0; i < 1000; ++i) log.Append(u"строка " + std::u16string(1, u'0' + i % 10));
    ::kill(::getpid(), SIGKILL);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // SIGKILL runs no destructors or flushes, so the lines must have left the process already. A
  // child that could not open the log exits with 2 and fails here.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    expected += platform::Utf8ToCp1251("строка ") + static_cast<char>('0' + i % 10) + "\r\n";
  }
  EXPECT_EQ(Read(kName), expected);
}

TEST(BotLog, KeepsABoundedTailWithTheNewestLast) {
  TBotLog log;
  size_t seen = 0;
  log.OnAppend = [&](const std::u16string&) { ++seen; };
  for (int i = 0; i < 10000; ++i) log.Append(u"line " + platform::Utf8ToUtf16(std::to_string(i)));
  EXPECT_EQ(seen, 10000u);
  EXPECT_LE(log.Lines().size(), 2 * TBotLog::kTailLines);
  EXPECT_GE(log.Lines().size(), TBotLog::kTailLines);
  EXPECT_EQ(log.Lines().back(), u"line 9999");
  EXPECT_EQ(log.Lines().front(), u"line " + platform::Utf8ToUtf16(std::to_string(
                                                 10000 - log.Lines().size())));
  // Long lines: the tail is bounded by its characters too.
  for (int i = 0; i < 1000; ++i) log.Append(std::u16string(8192, u'ж'));
  // Counts UTF-16 units without line breaks; the loop above appended 8192000 of them.
  size_t chars = 0;
  for (const auto& line : log.Lines()) chars += line.size();
  EXPECT_LE(chars, 2 * TBotLog::kTailChars);
  EXPECT_EQ(log.Lines().back().size(), 8192u);
}

}  // namespace
}  // namespace bot

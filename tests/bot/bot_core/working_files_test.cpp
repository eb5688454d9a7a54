/*
 * Checks how the bot's text files are decoded, split, encoded, named and saved. The first tests
 * call the pure functions on byte strings; the WorkingFiles tests run TWorkingFiles on a real
 * temporary folder, reading and writing the raw bytes past it so that both sides of a load or save
 * can be compared. CreateFolders has to come before a load or save, since Save does not make a
 * missing folder. The last test forks a child whose file size is limited, to break a save halfway.
 */
#include "bot/bot_core/working_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/codepage.h"
#include "platform/files.h"

namespace bot {
namespace {

namespace fs = std::filesystem;

// A fresh folder for one test, removed with everything in it when the object goes out of scope.
// Paths given to Read and Write are relative to it.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable string and not a literal.
    std::string tmpl = (fs::temp_directory_path() / "velmora-wf-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string Read(const std::string& rel) const {
    std::string bytes;
    platform::ReadFile(path_ + "/" + rel, bytes);
    return bytes;
  }
  void Write(const std::string& rel, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(path_ + "/" + rel).parent_path());
    // The temporary stream closes at the end of this statement, so the bytes can be read by other
    // code once Write returns.
    std::ofstream(path_ + "/" + rel, std::ios::binary) << bytes;
  }

 private:
  std::string path_;
};

TEST(DecodeTextBytes, ByteOrderMarksThenValidUtf8ElseCp1251) {
  using E = TTextEncoding;
  // Rows with NUL bytes pass an explicit length, because a plain literal would end at the first
  // one. In the odd-byte row, 61 00 gives "a" and the lone 62 becomes U+FFFD. Plain ASCII and
  // empty input count as Cp1251, which matters when such a file is saved again with new text.
  struct Row {
    const char* name;
    std::string bytes;
    std::u16string expected;
    TTextEncoding encoding;
  } rows[] = {
      {"cp1251", "\xCF\xF0\xE8\xE2\xE5\xF2 1", u"Привет 1", E::Cp1251},
      {"utf8 bom", "\xEF\xBB\xBF\xD0\x9F\xD1\x80\xD0\xB8 1", u"При 1", E::Utf8Bom},
      {"utf8 without bom", "\xD0\x9F\xD1\x80\xD0\xB8 1", u"При 1", E::Utf8},
      {"utf16le bom", std::string("\xFF\xFE\x1F\x04\x40\x04 \0", 8), u"Пр ", E::Utf16Le},
      {"utf16be bom", std::string("\xFE\xFF\x04\x1F\x04\x40\0 ", 8), u"Пр ", E::Utf16Be},
      {"utf16le odd byte",
       std::string("\xFF\xFE"
                   "a\0b",
                   5),
       u"a\uFFFD", E::Utf16Le},
      // Code page 1251 words that happen to look like UTF-8 lead bytes stay 1251.
      {"cp1251 'Рџ' is no UTF-8 'П' when a byte breaks it", "\xD0\x9F\xF2", u"Рџт", E::Cp1251},
      {"utf8 cut short", "\xD0\x9F\xD0", u"РџР", E::Cp1251},
      {"overlong utf8", "\xC0\xAF", u"АЇ", E::Cp1251},
      {"utf8 surrogate", "\xED\xA0\x80", u"н\u00A0Ђ", E::Cp1251},
      {"ascii", "abc 123", u"abc 123", E::Cp1251},
      {"bom only", "\xEF\xBB\xBF", u"", E::Utf8Bom},
      {"empty", "", u"", E::Cp1251},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DetectEncoding(row.bytes), row.encoding);
    EXPECT_EQ(DecodeTextBytes(row.bytes), row.expected);
  }
}

TEST(SplitLines, BreaksAtCrLfLfAndCr) {
  // A break ends a line and does not open another, so "a\r\n" is one line and "a\r\n\r\n" is two.
  // Only CR directly before LF counts as a single break: "a\n\rb" has two, with an empty line
  // between them.
  struct Row {
    std::u16string text;
    TLines expected;
  } rows[] = {
      {u"", {}},
      {u"a", {u"a"}},
      {u"a\r\n", {u"a"}},
      {u"a\r\nb", {u"a", u"b"}},
      {u"a\nb\rc", {u"a", u"b", u"c"}},
      {u"a\r\n\r\n", {u"a", u""}},
      {u"\r\n", {u""}},
      {u"a\n\rb", {u"a", u"", u"b"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(platform::Utf16ToUtf8(row.text));
    EXPECT_EQ(SplitLines(row.text), row.expected);
  }
}

TEST(EncodeLines, WritesCp1251WithCrLfAfterEveryLine) {
  EXPECT_EQ(EncodeLines({}), "");
  EXPECT_EQ(EncodeLines({u"Бан", u"", u"x"}), "\xC1\xE0\xED\r\n\r\nx\r\n");
  EXPECT_EQ(EncodeLines({u"\u4E2D"}), "?\r\n");  // outside the code page
  // Breaks inside a line are normalised too: this one string, with LF, CR LF and CR in it, comes
  // out as four lines.
  EXPECT_EQ(EncodeLines({u"1: a\nb\r\nc\rd"}), "1: a\r\nb\r\nc\r\nd\r\n");
}

TEST(LogFileName, IsTheClosingTimeWithDots) {
  // The time is in milliseconds since midnight and is cut, not rounded: 75933999 is still
  // 21.05.33.
  EXPECT_EQ(LogFileName("2026-03-07", ((21 * 60 + 5) * 60 + 33) * 1000 + 999),
            "logs/2026-03-07/log_21.05.33.txt");
  EXPECT_EQ(LogFileName("2026-03-07", 0), "logs/2026-03-07/log_00.00.00.txt");
  EXPECT_EQ(LogFileName("2026-03-07", 86399999), "logs/2026-03-07/log_23.59.59.txt");
}

TEST(WorkingFiles, StartWithoutFoldersCreatesThemTheEmptyFilesAndTheHelp) {
  TempFolder dir;
  TWorkingFiles files(dir.path());
  std::string error;
  ASSERT_TRUE(files.CreateFolders(error)) << error;
  EXPECT_TRUE(fs::is_directory(dir.path() + "/logs"));
  EXPECT_TRUE(fs::is_directory(dir.path() + "/text"));
  for (TWorkingFile f : kAllWorkingFiles) {
    // Filled beforehand to show that LoadOrCreate replaces the contents instead of adding to them.
    TLines lines{u"left over"};
    ASSERT_TRUE(files.LoadOrCreate(f, lines, error)) << error;
    EXPECT_TRUE(fs::is_regular_file(files.PathOf(f)));
    if (f == TWorkingFile::Help) {
      // The help has its default, written in code page 1251 like any new file.
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(dir.Read("text/help.txt"), EncodeLines(lines));
      TLines again;
      ASSERT_TRUE(files.LoadOrCreate(f, again, error));
      EXPECT_EQ(again, lines);
      continue;
    }
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(fs::file_size(files.PathOf(f)), 0u);
  }
  // The capital R is part of the name; on a case-sensitive file system rules.txt would be a
  // different file.
  EXPECT_TRUE(fs::exists(dir.path() + "/text/Rules.txt"));
  EXPECT_TRUE(fs::exists(dir.path() + "/text/hello.txt"));
  // A second start finds everything in place.
  EXPECT_TRUE(files.CreateFolders(error));
}

TEST(WorkingFiles, FolderCreationFailureIsReported) {
  TempFolder dir;
  // A regular file takes the name, so the folder cannot be made, and the error has to say which
  // one failed.
  dir.Write("logs", "a file where the folder belongs");
  TWorkingFiles files(dir.path());
  std::string error;
  EXPECT_FALSE(files.CreateFolders(error));
  EXPECT_NE(error.find("logs"), std::string::npos) << error;
}

TEST(WorkingFiles, EveryEncodingReadsTheSameAndIsWrittenBackInItsOwn) {
  // The empty third line stands for the blank line at the end of each row, which must survive both
  // loading and saving.
  const TLines expected{u"123456", u"Вася Пётр", u""};
  const std::string utf8 =
      "123456\r\n\xD0\x92\xD0\xB0\xD1\x81\xD1\x8F \xD0\x9F\xD1\x91\xD1\x82\xD1\x80\r\n\r\n";
  // Builds UTF-16LE by hand: the byte order mark, then the low byte of each unit before the high
  // one, so U+0412 becomes 12 04.
  const std::string utf16le = std::string("\xFF\xFE", 2) + [] {
    std::string s;
    for (char16_t c : std::u16string(u"123456\r\nВася Пётр\r\n\r\n")) {
      s += static_cast<char>(c & 0xFF);
      s += static_cast<char>(c >> 8);
    }
    return s;
  }();
  struct Row {
    const char* name;
    std::string bytes;
    std::string written;  // CR LF breaks in the file's own encoding
  } rows[] = {
      {"cp1251 crlf", "123456\r\n\xC2\xE0\xF1\xFF \xCF\xB8\xF2\xF0\r\n\r\n",
       "123456\r\n\xC2\xE0\xF1\xFF \xCF\xB8\xF2\xF0\r\n\r\n"},
      {"utf8 lf",
       "123456\n\xD0\x92\xD0\xB0\xD1\x81\xD1\x8F \xD0\x9F\xD1\x91\xD1\x82\xD1\x80\n\n", utf8},
      {"utf8 bom lf",
       "\xEF\xBB\xBF"
       "123456\n\xD0\x92\xD0\xB0\xD1\x81\xD1\x8F "
       "\xD0\x9F\xD1\x91\xD1\x82\xD1\x80\n\n",
       "\xEF\xBB\xBF" + utf8},
      {"utf16le bom", utf16le, utf16le},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder dir;
    TWorkingFiles files(dir.path());
    std::string error;
    ASSERT_TRUE(files.CreateFolders(error));
    dir.Write("text/admins.txt", row.bytes);
    TLines lines;
    // Starts as Cp1251, so the UTF-8 and UTF-16 rows pass only if LoadOrCreate really reports what
    // it found. Save then needs that value to write the file back in the same encoding; LF breaks
    // still turn into CR LF.
    TTextEncoding encoding = TTextEncoding::Cp1251;
    ASSERT_TRUE(files.LoadOrCreate(TWorkingFile::Admins, lines, error, &encoding)) << error;
    EXPECT_EQ(lines, expected);
    ASSERT_TRUE(files.Save(TWorkingFile::Admins, lines, error, encoding)) << error;
    EXPECT_EQ(dir.Read("text/admins.txt"), row.written);
  }
}

TEST(WorkingFiles, SaveLogNamesTheFileAfterTheTimeAndReplacesAnOlderOne) {
  TempFolder dir;
  TWorkingFiles files(dir.path());
  std::string error, path;
  ASSERT_TRUE(files.CreateFolders(error));
  const int t = ((21 * 60 + 5) * 60 + 33) * 1000;
  dir.Write("logs/2026-03-06/log_21.05.33.txt", "yesterday's log\r\n");
  // At 44 bytes this is longer than the 26 the new log takes, so a save that overwrote without
  // truncating would leave a tail behind.
  dir.Write("logs/2026-03-07/log_21.05.33.txt", "an earlier run's log, longer than this one\r\n");
  ASSERT_TRUE(files.SaveLog({u"Соединение с сервером..."}, "2026-03-07", t, path, error)) << error;
  EXPECT_EQ(path, dir.path() + "/logs/2026-03-07/log_21.05.33.txt");
  // The same time of day under another date is a separate file and stays untouched.
  EXPECT_EQ(dir.Read("logs/2026-03-06/log_21.05.33.txt"), "yesterday's log\r\n");
  // A new day gets its folder.
  ASSERT_TRUE(files.SaveLog({u"x"}, "2026-03-08", t, path, error)) << error;
  EXPECT_EQ(dir.Read("logs/2026-03-08/log_21.05.33.txt"), "x\r\n");
  EXPECT_EQ(
      dir.Read("logs/2026-03-07/log_21.05.33.txt"),
      "\xD1\xEE\xE5\xE4\xE8\xED\xE5\xED\xE8\xE5 \xF1 \xF1\xE5\xF0\xE2\xE5\xF0\xEE\xEC...\r\n");
}

TEST(WorkingFiles, SaveIntoAMissingFolderFailsWithAReason) {
  TempFolder dir;
  // CreateFolders is left out on purpose: the folder is missing, and Save must fail and name the
  // file.
  TWorkingFiles files(dir.path() + "/nowhere");
  std::string error;
  EXPECT_FALSE(files.Save(TWorkingFile::Bans, {u"1"}, error));
  EXPECT_NE(error.find("bans.txt"), std::string::npos) << error;
}

// A save cut short before the rename (the process dies while writing, or the disk refuses
// more bytes) keeps the old list whole.
TEST(WorkingFiles, SaveInterruptedBeforeTheRenameKeepsTheOldFile) {
  struct Row {
    const char* name;
    bool die;  // killed by the file-size signal, or the write fails with EFBIG
  } rows[] = {{"process killed while writing", true}, {"write refused", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder dir;
    TWorkingFiles files(dir.path());
    std::string error;
    ASSERT_TRUE(files.CreateFolders(error));
    const std::string old_bytes = "111111\r\n222222\r\n";
    dir.Write("text/bans.txt", old_bytes);
    // 20000 lines of 12 bytes with their breaks make 240000 bytes, far over the child's limit of
    // 4096, so the save cannot finish.
    TLines big(20000, u"1234567890");

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The limit is set only in the child, since it would otherwise hit the test process as well.
    // _exit skips destructors, so the child's copy of dir does not delete the folder the parent is
    // about to check.
    if (pid == 0) {
      rlimit limit{4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      // By default SIGXFSZ kills the process at the limit; when ignored, the write returns an
      // error and Save has a chance to report it.
      if (!row.die) ::signal(SIGXFSZ, SIG_IGN);
      std::string child_error;
      const bool saved = files.Save(TWorkingFile::Bans, big, child_error);
      ::_exit(saved ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (row.die) {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 3);  // the save reported its failure
    }
    EXPECT_EQ(dir.Read("text/bans.txt"), old_bytes);
    TLines lines;
    ASSERT_TRUE(files.LoadOrCreate(TWorkingFile::Bans, lines, error));
    EXPECT_EQ(lines, (TLines{u"111111", u"222222"}));
    // A killed child has no chance to tidy up, so only the refused save is checked. bans.txt is
    // the only file this test puts in the folder, hence one entry.
    if (!row.die) {
      // The refused save cleaned up after itself.
      size_t entries = 0;
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path() + "/text")) ++entries;
      EXPECT_EQ(entries, 1u);
    }
  }
}

}  // namespace
}  // namespace bot

/*
 * Tries the file helpers on the real file system, each test in its own temporary folder. Put
 * prepares files without the code under test, whereas Get reads them back through
 * platform::ReadFile, so a fault there shows up in other tests too. Besides the plain results, the
 * tests fix what a failure leaves behind: old contents stay, and no missing parent folder or
 * temporary file appears.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "velmora-files-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer, and
    // dir_ can be set only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  void Put(const std::string& name, const std::string& bytes) const {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the test reads it.
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }

  std::string Get(const std::string& name) const {
    std::string bytes;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
    // return one.
    EXPECT_TRUE(platform::ReadFile(Path(name), bytes)) << name;
    return bytes;
  }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    // The iterator's order is unspecified, so the names are sorted to make comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(Files, CreateFolder) {
  EXPECT_TRUE(platform::CreateFolder(Path("text")));
  EXPECT_TRUE(platform::DirectoryExists(Path("text")));
  EXPECT_FALSE(platform::FileExistsNotDir(Path("text")));
  EXPECT_TRUE(platform::CreateFolder(Path("text")));  // already there

  Put("file", "x");
  EXPECT_FALSE(platform::CreateFolder(Path("file")));
  EXPECT_EQ(Get("file"), "x");
  // Only the last part of a path is created, never its parents.
  EXPECT_FALSE(platform::CreateFolder(Path("missing/sub")));
  EXPECT_FALSE(platform::DirectoryExists(Path("missing")));
  EXPECT_FALSE(platform::CreateFolder(""));
}

TEST_F(Files, FileAndDirectoryTests) {
  Put("file", "");
  EXPECT_TRUE(platform::FileExistsNotDir(Path("file")));
  EXPECT_FALSE(platform::DirectoryExists(Path("file")));
  EXPECT_FALSE(platform::FileExistsNotDir(Path("none")));
  EXPECT_FALSE(platform::DirectoryExists(Path("none")));
  EXPECT_TRUE(platform::DirectoryExists(dir_.string()));
  EXPECT_FALSE(platform::FileExistsNotDir(""));
  EXPECT_FALSE(platform::DirectoryExists(""));
}

TEST_F(Files, CreateEmptyFile) {
  EXPECT_TRUE(platform::CreateEmptyFile(Path("bans.txt")));
  EXPECT_TRUE(platform::FileExistsNotDir(Path("bans.txt")));
  EXPECT_EQ(Get("bans.txt"), "");

  Put("admins.txt", "12345\r\n");
  EXPECT_TRUE(platform::CreateEmptyFile(Path("admins.txt")));
  EXPECT_EQ(Get("admins.txt"), "12345\r\n");

  ASSERT_TRUE(platform::CreateFolder(Path("sub")));
  EXPECT_FALSE(platform::CreateEmptyFile(Path("sub")));
  EXPECT_FALSE(platform::CreateEmptyFile(Path("missing/x.txt")));
  EXPECT_FALSE(platform::DirectoryExists(Path("missing")));
}

TEST_F(Files, WriteFileAtomicCreatesAndReplaces) {
  // The length is given because the NUL would otherwise end the string after one byte.
  const std::string binary("a\0\xFF\r\n", 5);
  EXPECT_TRUE(platform::WriteFileAtomic(Path("log.txt"), binary));
  EXPECT_EQ(Get("log.txt"), binary);

  // The old contents are far longer than the new, so any bytes left over from them would show.
  Put("rek.txt", std::string(10000, 'o'));
  EXPECT_TRUE(platform::WriteFileAtomic(Path("rek.txt"), "new"));
  EXPECT_EQ(Get("rek.txt"), "new");
  EXPECT_TRUE(platform::WriteFileAtomic(Path("rek.txt"), ""));
  EXPECT_EQ(Get("rek.txt"), "");

  // The longest name the folder allows.
  const std::string longest(255, 'n');
  // File names are commonly limited to 255 bytes, so a temporary name made by adding a suffix to
  // this one would be too long.
  EXPECT_TRUE(platform::WriteFileAtomic(Path(longest), "long"));
  EXPECT_EQ(Get(longest), "long");

  // No temporary file is left beside the targets.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"log.txt", longest, "rek.txt"}));
}

TEST_F(Files, WriteFileAtomicFailsCleanly) {
  EXPECT_FALSE(platform::WriteFileAtomic(Path("missing/a.txt"), "data"));
  EXPECT_FALSE(platform::DirectoryExists(Path("missing")));

  // A folder in the way stays as it was.
  ASSERT_TRUE(platform::CreateFolder(Path("logs")));
  Put("logs/inner", "keep");
  EXPECT_FALSE(platform::WriteFileAtomic(Path("logs"), "data"));
  EXPECT_EQ(Get("logs/inner"), "keep");
  // Entries does not descend into folders, so a temporary file left by the failed write would
  // appear beside logs.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"logs"}));

  // A folder that cannot be written to keeps the old file (root ignores permissions).
  if (::geteuid() != 0) {
    ASSERT_TRUE(platform::CreateFolder(Path("ro")));
    Put("ro/old.txt", "old");
    // Without write permission on the folder no entry can be added or replaced, though old.txt
    // itself stays readable.
    ASSERT_EQ(::chmod(Path("ro").c_str(), 0555), 0);
    EXPECT_FALSE(platform::WriteFileAtomic(Path("ro/old.txt"), "new"));
    // Restored before the checks so that TearDown can delete the contents.
    ASSERT_EQ(::chmod(Path("ro").c_str(), 0755), 0);
    EXPECT_EQ(Get("ro/old.txt"), "old");
    EXPECT_EQ(fs::directory_iterator(Path("ro"))->path().filename(), "old.txt");
  }
}

TEST_F(Files, ReadFile) {
  std::string bytes = "untouched";
  EXPECT_FALSE(platform::ReadFile(Path("none"), bytes));
  EXPECT_EQ(bytes, "untouched");
  Put("empty", "");
  EXPECT_TRUE(platform::ReadFile(Path("empty"), bytes));
  EXPECT_EQ(bytes, "");
  std::string big(200000, '\0');
  // 31 is odd, so each run of 256 bytes holds every byte value once, NUL included.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  Put("big", big);
  EXPECT_TRUE(platform::ReadFile(Path("big"), bytes));
  EXPECT_EQ(bytes, big);
  ASSERT_TRUE(platform::CreateFolder(Path("dir")));
  // On Linux a folder can be opened for reading and fails only at the read itself, so both steps
  // have to be checked.
  EXPECT_FALSE(platform::ReadFile(Path("dir"), bytes));
}

}  // namespace

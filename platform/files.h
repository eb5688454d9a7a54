// File-system helpers the bot needs at start-up and when saving its working files.
// Paths are UTF-8 (the Linux file-system convention). Any thread may call them.
#pragma once

#include <string>

namespace platform {

// A file that only grows: each Append is one write at its end, so a crash or a kill keeps
// every record appended before it. Owned by one thread at a time.
class TAppendFile {
 public:
  TAppendFile() = default;
  ~TAppendFile() { Close(); }
  TAppendFile(const TAppendFile&) = delete;
  TAppendFile& operator=(const TAppendFile&) = delete;

  // Opens `path` for appending, creating it when missing (what was in it stays). False with
  // errno set when it cannot be opened.
  bool Open(const std::string& path);
  // Writes all the bytes at the end of the file; false with errno set on a failure.
  bool Append(const std::string& bytes);
  // True while `path` still names the open file (not removed, renamed or replaced).
  bool StillAt(const std::string& path) const;
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Creates one folder; true when it exists afterwards.
bool CreateFolder(const std::string& path);
// True when the path names an entry that is not a directory.
bool FileExistsNotDir(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates an empty file when none exists; an existing file is left untouched.
bool CreateEmptyFile(const std::string& path);
// Writes the bytes to a temporary file in the same folder, flushes it to disk and renames it
// over `path`, so a crash keeps either the old or the new contents. False on any failure,
// the old file then being intact.
bool WriteFileAtomic(const std::string& path, const std::string& bytes);
// Reads a whole file; false when it cannot be opened or read or is a folder, `bytes` then
// being left as it was.
bool ReadFile(const std::string& path, std::string& bytes);

}  // namespace platform

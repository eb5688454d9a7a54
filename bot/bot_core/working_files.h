// The bot's working files: the lists and texts in text/ and the log of each run in logs/,
// both under one working folder. Files are plain text with CR LF line breaks; they are read
// with UTF-8 / UTF-16 byte-order-mark detection (code page 1251 otherwise) and written in code
// page 1251 without a mark. Every save goes through a temporary file and a rename, so a save
// cut short leaves the old file whole. Main-thread use; no state shared between instances.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bot {

// A text as the window's memos hold it: one UTF-16 line per entry, no line breaks inside.
using TLines = std::vector<std::u16string>;

// Decodes the bytes of a working file: a UTF-8, UTF-16 LE or UTF-16 BE byte-order mark
// selects that encoding (the mark itself is dropped), anything else is code page 1251.
// A last odd byte of UTF-16 text becomes U+FFFD.
std::u16string DecodeTextBytes(std::string_view bytes);
// Splits at CR LF, LF or a lone CR. A break after the last line ends it and starts no
// further line, so "a\r\n" is one line and "" none.
TLines SplitLines(std::u16string_view text);
// Every line followed by CR LF, in code page 1251; characters the code page lacks become '?'.
// A break inside a line (CR, LF or CR LF) is written as CR LF too.
std::string EncodeLines(const TLines& lines);
// One line as EncodeLines writes it.
std::string EncodeLine(std::u16string_view line);

// The five files of text/, in the order they are loaded at start.
enum class TWorkingFile { Admins, Bans, Rek, Rules, Hello };
inline constexpr TWorkingFile kAllWorkingFiles[] = {TWorkingFile::Admins, TWorkingFile::Bans,
                                                    TWorkingFile::Rek, TWorkingFile::Rules,
                                                    TWorkingFile::Hello};
// "text/admins.txt" and so on, relative to the working folder.
const char* WorkingFileName(TWorkingFile file);
// Whether the file is written back at close (the rules and greeting texts are read only).
bool IsSavedAtClose(TWorkingFile file);

// "logs/YYYY-MM-DD/log_hh.mm.ss.txt" for a day ("YYYY-MM-DD") and a time of day in
// milliseconds since midnight: a log of one day never replaces another day's.
std::string LogFileName(const std::string& day, int ms_of_day);

// Paths under one working folder and the operations on them. Errors come back as a
// readable text for the operator (the window shows it in a message box, the headless bot
// on standard error); nothing throws.
class TWorkingFiles {
 public:
  // `folder` empty means the current directory.
  explicit TWorkingFiles(std::string folder = {});

  std::string PathOf(TWorkingFile file) const;
  std::string LogPathAt(const std::string& day, int ms_of_day) const;

  // Creates logs/ and then text/ where they are missing.
  bool CreateFolders(std::string& error) const;
  // Removes the temporaries ("NAME.tmp-XXXXXX") that a save cut short by a crash left in
  // text/, logs/ and the log folders under logs/. Returns how many went.
  int RemoveStaleTemporaries() const;
  // Reads the file into `lines`; a missing file is created empty and gives no lines.
  // False only when an existing file cannot be read (`lines` is then left unchanged).
  bool LoadOrCreate(TWorkingFile file, TLines& lines, std::string& error) const;
  bool Save(TWorkingFile file, const TLines& lines, std::string& error) const;
  // Writes the log under the name of the given day and time of day (making the day's
  // folder), replacing an older log of the same name. `path` receives the file written.
  bool SaveLog(const TLines& lines, const std::string& day, int ms_of_day, std::string& path,
               std::string& error) const;

 private:
  std::string Join(std::string_view relative) const;
  static bool WriteLines(const std::string& path, const TLines& lines, std::string& error);

  std::string folder_;
};

}  // namespace bot

// The bot's working files: the lists and texts in text/ and the log of each run in logs/,
// both under one working folder. Files are plain text with CR LF line breaks, in UTF-8 (with
// or without a byte-order mark), UTF-16 with a mark, or code page 1251, told apart by their
// bytes; a file is written back in the encoding it was read in (a new one in code page 1251).
// Every save goes through a temporary file and a rename, so a save cut short leaves the old
// file whole. Main-thread use; no state shared between instances.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bot {

// A text as the window's memos hold it: one UTF-16 line per entry, no line breaks inside.
using TLines = std::vector<std::u16string>;

enum class TTextEncoding { Cp1251, Utf8, Utf8Bom, Utf16Le, Utf16Be };

// A UTF-8, UTF-16 LE or UTF-16 BE byte-order mark names the encoding; otherwise bytes that
// are valid UTF-8 and not plain ASCII are UTF-8, and anything else is code page 1251 (which
// plain ASCII also is).
TTextEncoding DetectEncoding(std::string_view bytes);
// Decodes the bytes of a working file in the encoding DetectEncoding finds (the mark itself
// is dropped). A last odd byte of UTF-16 text becomes U+FFFD.
std::u16string DecodeTextBytes(std::string_view bytes);
// Splits at CR LF, LF or a lone CR. A break after the last line ends it and starts no
// further line, so "a\r\n" is one line and "" none.
TLines SplitLines(std::u16string_view text);
// Every line followed by CR LF, in `encoding` (with its mark for Utf8Bom and UTF-16); in
// code page 1251 characters the code page lacks become '?'. A break inside a line (CR, LF or
// CR LF) is written as CR LF too.
std::string EncodeLines(const TLines& lines, TTextEncoding encoding = TTextEncoding::Cp1251);
// One line as EncodeLines writes it in code page 1251 (the run log's encoding).
std::string EncodeLine(std::u16string_view line);

// The files of text/, in the order they are loaded at start.
enum class TWorkingFile { Admins, Bans, Rek, Rules, Hello, Help };
inline constexpr TWorkingFile kAllWorkingFiles[] = {
    TWorkingFile::Admins, TWorkingFile::Bans,  TWorkingFile::Rek,
    TWorkingFile::Rules,  TWorkingFile::Hello, TWorkingFile::Help};
// "text/admins.txt" and so on, relative to the working folder.
const char* WorkingFileName(TWorkingFile file);
// Whether the file is written back at close (the rules, greeting and help texts are read only).
bool IsSavedAtClose(TWorkingFile file);
// The admin and ban lists: one UIN a line, changed by commands as well as by hand.
bool IsList(TWorkingFile file);
// What a missing file is created with: the help text has a default, the others start empty.
TLines DefaultLines(TWorkingFile file);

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
  // Reads the file into `lines` and, when given, its encoding into `encoding`; a missing
  // file is created with its DefaultLines, in code page 1251. False only when an existing
  // file cannot be read (`lines` is then left unchanged).
  bool LoadOrCreate(TWorkingFile file, TLines& lines, std::string& error,
                    TTextEncoding* encoding = nullptr) const;
  bool Save(TWorkingFile file, const TLines& lines, std::string& error,
            TTextEncoding encoding = TTextEncoding::Cp1251) const;
  // Removes the day folders of logs/ ("YYYY-MM-DD") more than `keep_days` days before
  // `today` ("YYYY-MM-DD"), with what they hold; nothing else under logs/ is touched, and
  // `keep_days` 0 removes nothing. Returns how many went.
  int PruneLogDays(const std::string& today, uint32_t keep_days) const;
  // Writes the log under the name of the given day and time of day (making the day's
  // folder), replacing an older log of the same name. `path` receives the file written.
  bool SaveLog(const TLines& lines, const std::string& day, int ms_of_day, std::string& path,
               std::string& error) const;

 private:
  std::string Join(std::string_view relative) const;
  static bool WriteLines(const std::string& path, const TLines& lines, TTextEncoding encoding,
                         std::string& error);

  std::string folder_;
};

}  // namespace bot

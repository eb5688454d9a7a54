/*
 * Turns the bytes of the bot's text files into lines and back, and does the folder work around
 * them. Reading goes from LoadOrCreate through DecodeTextBytes, which picks a decoder by
 * DetectEncoding, to SplitLines; writing goes from Save or SaveLog through WriteLines and
 * EncodeLines to one atomic replace. Paths are built by Join under folder_, which is set once in
 * the constructor. CreateFolders is the one method that asks for text/ and logs/ themselves, so it
 * belongs before the first load or save. The two clean-up calls report no errors, only a count of
 * what they removed.
 */
#include "bot/bot_core/working_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/codepage.h"
#include "platform/files.h"

namespace bot {
namespace {

std::u16string DecodeUtf16(std::string_view bytes, bool big_endian) {
  std::u16string out;
  out.reserve(bytes.size() / 2 + 1);
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    out += static_cast<char16_t>(big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0);
  }
  if (i < bytes.size()) out += u'\uFFFD';
  return out;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut short.
bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    size_t extra = 0;
    uint32_t code = 0;
    // The lead byte chooses the length. C0 and C1 match no branch because they could only start
    // overlong forms of ASCII; stray continuation bytes (80 to BF) fall out the same way.
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // Here i is below the size, so the subtraction cannot wrap. A D0 as the last byte leaves 1
    // byte with extra 1, and 1 <= 1 rejects it before the loop reads past the view.
    if (bytes.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      code = (code << 6) | (b & 0x3F);
    }
    // The lead byte does not settle these: E0 80 80 decodes to 0, and F4 90 80 80 to 110000 hex,
    // above the last code point.
    if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

void PutUtf16(std::string& out, std::u16string_view text, bool big_endian) {
  for (char16_t u : text) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  }
}

// Days since 1970-01-01 of a "YYYY-MM-DD" date; false for any other name.
bool DayNumber(std::string_view name, int64_t& days) {
  if (name.size() != 10 || name[4] != '-' || name[7] != '-') return false;
  int parts[3] = {0, 0, 0};
  const size_t starts[3] = {0, 5, 8}, sizes[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (size_t i = starts[p]; i < starts[p] + sizes[p]; ++i) {
      if (name[i] < '0' || name[i] > '9') return false;
      parts[p] = parts[p] * 10 + (name[i] - '0');
    }
  }
  const int64_t y0 = parts[0], m = parts[1], d = parts[2];
  if (m < 1 || m > 12 || d < 1 || d > 31) return false;
  // Days from civil: March-based years, so the leap day ends the year.
  const int64_t y = m <= 2 ? y0 - 1 : y0;
  // January and February count as months 10 and 11 of the year before: 1970-01-01 gives y 1969,
  // era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
  const int64_t era = y / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  days = era * 146097 + doe - 719468;
  return true;
}

// Has to run before any other call that may change errno, or the text names the wrong failure.
std::string ErrnoText() {
  return std::strerror(errno);
}

// The names an atomic save gives its temporary: ".tmp-" and six letters or digits at the end.
bool IsSaveTemporary(const std::string& name) {
  constexpr std::string_view kMark = ".tmp-";
  constexpr size_t kRandom = 6;
  // Without this test the unsigned subtraction below would wrap for a short name. For
  // "bans.txt.tmp-a1B2c3", 19 characters, it gives 8, just where the mark begins.
  if (name.size() < kMark.size() + kRandom) return false;
  const size_t at = name.size() - kRandom - kMark.size();
  if (name.compare(at, kMark.size(), kMark) != 0) return false;
  for (size_t i = name.size() - kRandom; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Removes the save temporaries directly in `folder`; with `depth` 1 also in its subfolders.
int RemoveTemporariesIn(const std::filesystem::path& folder, int depth) {
  namespace fs = std::filesystem;
  int removed = 0;
  std::error_code ec;
  // A folder that cannot be opened sets ec and ends the loop, so a missing one counts as 0.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    if (entry.is_directory(type_ec)) {
      // is_directory follows links, so the symlink test keeps the sweep from walking out of the
      // folder. Passing depth 0 ends the descent after one level.
      if (depth > 0 && !entry.is_symlink(type_ec)) removed += RemoveTemporariesIn(entry.path(), 0);
    } else if (entry.is_regular_file(type_ec) &&
               IsSaveTemporary(entry.path().filename().string())) {
      std::error_code rm_ec;
      if (fs::remove(entry.path(), rm_ec)) ++removed;
    }
  }
  return removed;
}

}  // namespace

TTextEncoding DetectEncoding(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return TTextEncoding::Utf8Bom;
  if (bytes.substr(0, 2) == "\xFF\xFE") return TTextEncoding::Utf16Le;
  if (bytes.substr(0, 2) == "\xFE\xFF") return TTextEncoding::Utf16Be;
  // ASCII reads the same either way, but the answer matters for saving: such a file, and an empty
  // one, counts as code page 1251.
  const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return !ascii && IsValidUtf8(bytes) ? TTextEncoding::Utf8 : TTextEncoding::Cp1251;
}

std::u16string DecodeTextBytes(std::string_view bytes) {
  switch (DetectEncoding(bytes)) {
    case TTextEncoding::Utf8Bom:
      return platform::Utf8ToUtf16(bytes.substr(3));
    case TTextEncoding::Utf8:
      return platform::Utf8ToUtf16(bytes);
    case TTextEncoding::Utf16Le:
      return DecodeUtf16(bytes.substr(2), false);
    case TTextEncoding::Utf16Be:
      return DecodeUtf16(bytes.substr(2), true);
    case TTextEncoding::Cp1251:
      break;
  }
  return platform::Cp1251ToUtf16(bytes);
}

TLines SplitLines(std::u16string_view text) {
  TLines lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && text[i] != u'\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // The LF of a CR LF pair is skipped, otherwise it would end a second, empty line. "a\r\n\r\nb"
    // gives "a", "" and "b".
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string EncodeLine(std::u16string_view line) {
  std::string out;
  // A log entry may hold a message of several lines; its breaks become CR LF as well.
  for (const auto& part : SplitLines(line)) {
    out += platform::Utf16ToCp1251(part);
    out += "\r\n";
  }
  // SplitLines returns nothing for an empty entry, so its break is added here, or blank log lines
  // would vanish.
  if (line.empty()) out += "\r\n";
  return out;
}

std::string EncodeLines(const TLines& lines, TTextEncoding encoding) {
  // A log entry may hold a message of several lines; its breaks become CR LF as well.
  std::u16string text;
  for (const auto& line : lines) {
    for (const auto& part : SplitLines(line)) {
      text += part;
      text += u"\r\n";
    }
    if (line.empty()) text += u"\r\n";
  }
  std::string out;
  switch (encoding) {
    case TTextEncoding::Cp1251:
      return platform::Utf16ToCp1251(text);
    case TTextEncoding::Utf8Bom:
      // The case below appends the text to this mark; plain UTF-8 arrives there with out still
      // empty.
      out = "\xEF\xBB\xBF";
      [[fallthrough]];
    case TTextEncoding::Utf8:
      return out + platform::Utf16ToUtf8(text);
    case TTextEncoding::Utf16Le:
    case TTextEncoding::Utf16Be: {
      const bool big = encoding == TTextEncoding::Utf16Be;
      out = big ? "\xFE\xFF" : "\xFF\xFE";
      PutUtf16(out, text, big);
      return out;
    }
  }
  return out;
}

const char* WorkingFileName(TWorkingFile file) {
  switch (file) {
    case TWorkingFile::Admins:
      return "text/admins.txt";
    case TWorkingFile::Bans:
      return "text/bans.txt";
    case TWorkingFile::Rek:
      return "text/rek.txt";
    case TWorkingFile::Rules:
      return "text/Rules.txt";
    case TWorkingFile::Hello:
      return "text/hello.txt";
    case TWorkingFile::Help:
      return "text/help.txt";
  }
  return "";
}

bool IsSavedAtClose(TWorkingFile file) {
  return file == TWorkingFile::Admins || file == TWorkingFile::Bans || file == TWorkingFile::Rek;
}

bool IsList(TWorkingFile file) {
  return file == TWorkingFile::Admins || file == TWorkingFile::Bans;
}

TLines DefaultLines(TWorkingFile file) {
  if (file != TWorkingFile::Help) return {};
  return {u"Команды чата:",
          u"/Войти Ник - войти в чат под этим ником",
          u"/Выход - выйти из чата",
          u"/Правила - правила чата",
          u"/Помощь - эта справка"};
}

std::string LogFileName(const std::string& day, int ms_of_day) {
  // The remainder wraps a value of a full day or more back to the start of the day. 45296789 ms is
  // 45296 s and gives log_12.34.56.txt; milliseconds are dropped, so two times within one second
  // share a name.
  const int s = (ms_of_day / 1000) % 86400;
  char buf[32];
  std::snprintf(buf, sizeof buf, "/log_%02d.%02d.%02d.txt", s / 3600, s / 60 % 60, s % 60);
  return "logs/" + day + buf;
}

TWorkingFiles::TWorkingFiles(std::string folder) : folder_(std::move(folder)) {}

std::string TWorkingFiles::Join(std::string_view relative) const {
  if (folder_.empty()) return std::string(relative);
  std::string path = folder_;
  if (path.back() != '/') path += '/';
  path += relative;
  return path;
}

std::string TWorkingFiles::PathOf(TWorkingFile file) const {
  return Join(WorkingFileName(file));
}

std::string TWorkingFiles::LogPathAt(const std::string& day, int ms_of_day) const {
  return Join(LogFileName(day, ms_of_day));
}

bool TWorkingFiles::CreateFolders(std::string& error) const {
  for (const char* name : {"logs", "text"}) {
    const std::string path = Join(name);
    if (platform::DirectoryExists(path)) continue;
    if (!platform::CreateFolder(path)) {
      error = "Ошибка ввода-вывода: не удалось создать папку " + path + " (" + ErrnoText() + ")";
      return false;
    }
  }
  return true;
}

// Files are matched by name alone, so a save still under way would lose its temporary too: call
// this only while nothing is being saved. Depth 1 for logs/ reaches the day folders.
int TWorkingFiles::RemoveStaleTemporaries() const {
  return RemoveTemporariesIn(Join("text"), 0) + RemoveTemporariesIn(Join("logs"), 1);
}

int TWorkingFiles::PruneLogDays(const std::string& today, uint32_t keep_days) const {
  namespace fs = std::filesystem;
  int64_t now = 0;
  if (keep_days == 0 || !DayNumber(today, now)) return 0;
  // Folders are gathered first and deleted after the walk, because it is unspecified whether a
  // directory iterator sees changes made meanwhile.
  std::vector<fs::path> old;
  std::error_code ec;
  for (fs::directory_iterator it(Join("logs"), ec), end; !ec && it != end; it.increment(ec)) {
    int64_t day = 0;
    std::error_code type_ec;
    // A link is never followed: only the bot's own day folders go.
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec) &&
        DayNumber(it->path().filename().string(), day) && now - day > keep_days) {
      // With today 2024-03-10 and keep_days 7, 2024-03-03 is 7 days back and stays, while
      // 2024-03-02 is 8 back and goes. Dates after today give a negative difference and stay.
      old.push_back(it->path());
    }
  }
  int removed = 0;
  for (const fs::path& folder : old) {
    std::error_code rm_ec;
    // On failure remove_all returns the largest unsigned value, which is also above 0, so the
    // count needs the rm_ec test as well.
    if (fs::remove_all(folder, rm_ec) > 0 && !rm_ec) ++removed;
  }
  return removed;
}

bool TWorkingFiles::LoadOrCreate(TWorkingFile file, TLines& lines, std::string& error,
                                 TTextEncoding* encoding) const {
  const std::string path = PathOf(file);
  if (encoding) *encoding = TTextEncoding::Cp1251;
  if (!platform::FileExistsNotDir(path)) {
    // Whether the file could be made is not examined: the text simply is the default.
    lines = DefaultLines(file);
    if (lines.empty()) {
      platform::CreateEmptyFile(path);
    } else {
      platform::WriteFileAtomic(path, EncodeLines(lines));
    }
    return true;
  }
  std::string bytes;
  if (!platform::ReadFile(path, bytes)) {
    error = "Ошибка чтения файла " + path + " (" + ErrnoText() + ")";
    return false;
  }
  lines = SplitLines(DecodeTextBytes(bytes));
  // The same bytes give the same answer as inside DecodeTextBytes. The caller has to hand this
  // value to Save, whose default is code page 1251.
  if (encoding) *encoding = DetectEncoding(bytes);
  return true;
}

bool TWorkingFiles::WriteLines(const std::string& path, const TLines& lines,
                               TTextEncoding encoding, std::string& error) {
  if (platform::WriteFileAtomic(path, EncodeLines(lines, encoding))) return true;
  error = "Ошибка записи файла " + path + " (" + ErrnoText() + ")";
  return false;
}

bool TWorkingFiles::Save(TWorkingFile file, const TLines& lines, std::string& error,
                         TTextEncoding encoding) const {
  return WriteLines(PathOf(file), lines, encoding, error);
}

bool TWorkingFiles::SaveLog(const TLines& lines, const std::string& day, int ms_of_day,
                            std::string& path, std::string& error) const {
  // Filled in before anything can fail, so the caller has the intended path even when false comes
  // back.
  path = LogPathAt(day, ms_of_day);
  const std::string folder = Join("logs/" + day);
  if (!platform::DirectoryExists(folder) && !platform::CreateFolder(folder)) {
    error = "Ошибка записи файла " + path + " (" + ErrnoText() + ")";
    return false;
  }
  return WriteLines(path, lines, TTextEncoding::Cp1251, error);
}

}  // namespace bot

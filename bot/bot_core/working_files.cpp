#include "bot/bot_core/working_files.h"

#include <cerrno>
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

std::string ErrnoText() {
  return std::strerror(errno);
}

// The names an atomic save gives its temporary: ".tmp-" and six letters or digits at the end.
bool IsSaveTemporary(const std::string& name) {
  constexpr std::string_view kMark = ".tmp-";
  constexpr size_t kRandom = 6;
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
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    if (entry.is_directory(type_ec)) {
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

std::u16string DecodeTextBytes(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    return platform::Utf8ToUtf16(bytes.substr(3));
  }
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE")
    return DecodeUtf16(bytes.substr(2), false);
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF")
    return DecodeUtf16(bytes.substr(2), true);
  return platform::Cp1251ToUtf16(bytes);
}

TLines SplitLines(std::u16string_view text) {
  TLines lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && text[i] != u'\n') continue;
    lines.emplace_back(text.substr(start, i - start));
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
  if (line.empty()) out += "\r\n";
  return out;
}

std::string EncodeLines(const TLines& lines) {
  std::string out;
  for (const auto& line : lines) out += EncodeLine(line);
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
  }
  return "";
}

bool IsSavedAtClose(TWorkingFile file) {
  return file == TWorkingFile::Admins || file == TWorkingFile::Bans || file == TWorkingFile::Rek;
}

std::string LogFileName(const std::string& day, int ms_of_day) {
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

int TWorkingFiles::RemoveStaleTemporaries() const {
  return RemoveTemporariesIn(Join("text"), 0) + RemoveTemporariesIn(Join("logs"), 1);
}

bool TWorkingFiles::LoadOrCreate(TWorkingFile file, TLines& lines, std::string& error) const {
  const std::string path = PathOf(file);
  if (!platform::FileExistsNotDir(path)) {
    // Whether the empty file could be made is not examined: the text simply stays empty.
    platform::CreateEmptyFile(path);
    lines.clear();
    return true;
  }
  std::string bytes;
  if (!platform::ReadFile(path, bytes)) {
    error = "Ошибка чтения файла " + path + " (" + ErrnoText() + ")";
    return false;
  }
  lines = SplitLines(DecodeTextBytes(bytes));
  return true;
}

bool TWorkingFiles::WriteLines(const std::string& path, const TLines& lines, std::string& error) {
  if (platform::WriteFileAtomic(path, EncodeLines(lines))) return true;
  error = "Ошибка записи файла " + path + " (" + ErrnoText() + ")";
  return false;
}

bool TWorkingFiles::Save(TWorkingFile file, const TLines& lines, std::string& error) const {
  return WriteLines(PathOf(file), lines, error);
}

bool TWorkingFiles::SaveLog(const TLines& lines, const std::string& day, int ms_of_day,
                            std::string& path, std::string& error) const {
  path = LogPathAt(day, ms_of_day);
  const std::string folder = Join("logs/" + day);
  if (!platform::DirectoryExists(folder) && !platform::CreateFolder(folder)) {
    error = "Ошибка записи файла " + path + " (" + ErrnoText() + ")";
    return false;
  }
  return WriteLines(path, lines, error);
}

}  // namespace bot

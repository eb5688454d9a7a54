/*
 * Writes one run's log file and remembers the first write failure until the end. Open clears the
 * state of an earlier run, Append encodes and adds entries, and Close reports the kept failure.
 * Append returns nothing, so a caller learns of a lost entry only from Close.
 */
#include "bot/bot_core/run_log_file.h"

#include <cerrno>
#include <cstring>

#include "bot/bot_core/terminal_text.h"
#include "platform/files.h"

namespace bot {
namespace {

std::string WriteError(const std::string& path) {
  return "Ошибка записи файла " + path + " (" + std::strerror(errno) + ")";
}

}  // namespace

bool TRunLogFile::Open(const TWorkingFiles& files, const std::string& day, int ms_of_day,
                       std::string& error) {
  file_.Close();
  failure_.clear();
  path_ = files.LogPathAt(day, ms_of_day);
  // The folder is the path up to its last slash, so it follows whatever day LogPathAt put there.
  const std::string folder = path_.substr(0, path_.rfind('/'));
  if ((!platform::DirectoryExists(folder) && !platform::CreateFolder(folder)) ||
      !file_.Open(path_)) {
    error = WriteError(path_);
    return false;
  }
  return true;
}

void TRunLogFile::Append(const std::u16string& line) {
  if (!file_.IsOpen()) return;
  // A message's line break continues its entry on an indented line; it cannot forge one.
  if (!file_.Append(EncodeLine(LogFileLine(line))) && failure_.empty()) {
    failure_ = WriteError(path_);
  }
}

bool TRunLogFile::Close(std::string& error) {
  if (!file_.IsOpen()) return true;
  // Checked while the file is still open, and only when no earlier failure would be overwritten.
  if (failure_.empty() && !file_.StillAt(path_)) failure_ = WriteError(path_);
  file_.Close();
  if (failure_.empty()) return true;
  error = failure_;
  return false;
}

}  // namespace bot

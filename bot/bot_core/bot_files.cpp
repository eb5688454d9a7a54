#include "bot/bot_core/bot_files.h"

#include "bot/bot_core/terminal_text.h"

namespace bot {

bool TBotFiles::LoadTexts(TWorkingTexts& texts, std::string& error) {
  for (TWorkingFile file : kAllWorkingFiles) {
    TLines lines;
    if (!files_.LoadOrCreate(file, lines, error)) return false;
    texts.SetLines(file, lines);
    loaded_.insert(file);
  }
  return true;
}

bool TBotFiles::SaveNow(TWorkingFile file, const TWorkingTexts& texts, std::string& error) {
  if (!loaded_.count(file)) return true;
  return files_.Save(file, texts.GetLines(file), error);
}

bool TBotFiles::ReloadTexts(TWorkingTexts& texts, std::string& error) {
  for (TWorkingFile file : {TWorkingFile::Rek, TWorkingFile::Rules, TWorkingFile::Hello}) {
    TLines lines;
    if (!files_.LoadOrCreate(file, lines, error)) return false;
    texts.SetLines(file, lines);
    loaded_.insert(file);
  }
  return true;
}

bool TBotFiles::SaveAtClose(const TLines& tail, const TWorkingTexts& texts,
                            const std::string& day, int now_ms_of_day, std::string& error) {
  if (run_log_.IsOpen()) {
    if (!run_log_.Close(error)) return false;
  } else {
    // A message with line breaks must not forge lines of its own in the saved log.
    TLines lines;
    lines.reserve(tail.size());
    for (const std::u16string& line : tail) lines.push_back(LogFileLine(line));
    if (!files_.SaveLog(lines, day, now_ms_of_day, saved_log_path_, error)) return false;
  }
  for (TWorkingFile file : kAllWorkingFiles) {
    if (!IsSavedAtClose(file) || !loaded_.count(file)) continue;
    if (!files_.Save(file, texts.GetLines(file), error)) return false;
  }
  return true;
}

}  // namespace bot

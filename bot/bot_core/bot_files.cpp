#include "bot/bot_core/bot_files.h"

#include <algorithm>

#include "bot/bot_core/terminal_text.h"

namespace bot {
namespace {

// `disk` with the changes that turned `known` into `ours`: the lines removed (one for each
// removal) and then the lines added that `disk` does not hold yet.
TLines MergeLines(const TLines& known, const TLines& ours, const TLines& disk) {
  TLines added = ours, removed = known;
  for (const auto& line : known) {
    auto it = std::find(added.begin(), added.end(), line);
    if (it != added.end()) added.erase(it);
  }
  for (const auto& line : ours) {
    auto it = std::find(removed.begin(), removed.end(), line);
    if (it != removed.end()) removed.erase(it);
  }
  TLines result = disk;
  for (const auto& line : removed) {
    auto it = std::find(result.begin(), result.end(), line);
    if (it != result.end()) result.erase(it);
  }
  for (const auto& line : added) {
    if (std::find(result.begin(), result.end(), line) == result.end()) result.push_back(line);
  }
  return result;
}

}  // namespace

bool TBotFiles::LoadTexts(TWorkingTexts& texts, std::string& error) {
  for (TWorkingFile file : kAllWorkingFiles) {
    TLines lines;
    TTextEncoding encoding = TTextEncoding::Cp1251;
    if (!files_.LoadOrCreate(file, lines, error, &encoding)) return false;
    texts.SetLines(file, lines);
    loaded_.insert(file);
    known_[file] = lines;
    encoding_[file] = encoding;
  }
  return true;
}

bool TBotFiles::Sync(TWorkingFile file, TWorkingTexts& texts, TSync mode, std::string& error) {
  TLines disk;
  TTextEncoding encoding = TTextEncoding::Cp1251;
  if (!files_.LoadOrCreate(file, disk, error, &encoding)) return false;
  encoding_[file] = encoding;
  const bool was_loaded = loaded_.count(file) != 0;
  const TLines ours = texts.GetLines(file);
  const TLines& known = known_[file];
  TLines result;
  if (!was_loaded || ours == known || (mode == TSync::Reload && !IsList(file))) {
    result = disk;  // nothing of the bot's own to keep, or a text re-read
  } else if (disk == known) {
    result = ours;
  } else if (IsList(file)) {
    result = MergeLines(known, ours, disk);
  } else {
    result = ours;  // a whole text changed in the window and by hand: the window's wins
  }
  if (result != disk && !files_.Save(file, result, error, encoding)) return false;
  if (result != ours) texts.SetLines(file, result);
  loaded_.insert(file);
  known_[file] = result;
  return true;
}

bool TBotFiles::SaveNow(TWorkingFile file, TWorkingTexts& texts, std::string& error) {
  if (!loaded_.count(file)) return true;
  return Sync(file, texts, TSync::Save, error);
}

bool TBotFiles::ReloadTexts(TWorkingTexts& texts, std::string& error) {
  for (TWorkingFile file : kAllWorkingFiles) {
    if (!Sync(file, texts, TSync::Reload, error)) return false;
  }
  return true;
}

bool TBotFiles::SaveAtClose(const TLines& tail, TWorkingTexts& texts,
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
    if (!Sync(file, texts, TSync::Save, error)) return false;
  }
  return true;
}

}  // namespace bot

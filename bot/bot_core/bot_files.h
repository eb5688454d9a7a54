// The working-file steps of the bot's start and close, shared by the window and the
// headless bot: create the folders, load the texts (creating missing files), open the run's
// log file, and at close finish the log and save the three editable lists. A text that could
// not be read at start is never written back, so an unreadable list is not replaced by an
// empty one. A file is written in the encoding it was last read in. The admin and ban lists
// follow their files: before one is written the file is read again, and when it was changed
// by hand since the bot last read or wrote it, the bot's own additions and removals are
// applied on top of the hand edit rather than over it. Main-thread use only.
#pragma once

#include <map>
#include <set>
#include <string>

#include "bot/bot_core/run_log_file.h"
#include "bot/bot_core/working_files.h"

namespace bot {

// Where the texts live while the bot runs (the window's memos, or plain lists).
class TWorkingTexts {
 public:
  virtual ~TWorkingTexts() = default;
  virtual void SetLines(TWorkingFile file, const TLines& lines) = 0;
  virtual TLines GetLines(TWorkingFile file) const = 0;
};

class TBotFiles {
 public:
  explicit TBotFiles(std::string folder = {}) : files_(std::move(folder)) {}

  const TWorkingFiles& Files() const { return files_; }

  // Start, first step: the logs and text folders.
  bool CreateFolders(std::string& error) { return files_.CreateFolders(error); }
  // Start, last step: each file in order into its text. Stops at the first file that
  // cannot be read; that file and those after it keep their texts and are not saved later.
  bool LoadTexts(TWorkingTexts& texts, std::string& error);
  // A list changed while running: saves that one file as the close would (not when it
  // could not be read at start), merged with a hand edit as above; the text then holds
  // what was written.
  bool SaveNow(TWorkingFile file, TWorkingTexts& texts, std::string& error);
  // Reads every file again (SIGHUP). A list the bot changed meanwhile is merged and saved;
  // every other text takes the file's lines. Stops at the first file that cannot be read;
  // that text keeps its lines.
  bool ReloadTexts(TWorkingTexts& texts, std::string& error);
  // Start: the run's log file, logs/`day`/log_hh.mm.ss.txt for `now_ms_of_day`.
  bool StartLog(const std::string& day, int now_ms_of_day, std::string& error) {
    return run_log_.Open(files_, day, now_ms_of_day, error);
  }
  TRunLogFile& RunLog() { return run_log_; }
  // Close: finishes the run's log file (when the start could not open it, `tail`, the lines
  // still in memory, is saved as the log named after `day` and `now_ms_of_day`), then saves
  // the admin list, the ban list and the broadcast text, each only when the bot changed it
  // since it last read or wrote it (so a hand edit made meanwhile stays). Stops at the first
  // failure with its reason.
  bool SaveAtClose(const TLines& tail, TWorkingTexts& texts, const std::string& day,
                   int now_ms_of_day, std::string& error);
  // The run's log file (empty before the start or the close named it).
  const std::string& LogPath() const {
    return saved_log_path_.empty() ? run_log_.Path() : saved_log_path_;
  }

 private:
  enum class TSync { Reload, Save };
  // Brings the text and its file together (see the opening comment).
  bool Sync(TWorkingFile file, TWorkingTexts& texts, TSync mode, std::string& error);

  TWorkingFiles files_;
  std::set<TWorkingFile> loaded_;
  TRunLogFile run_log_;
  std::string saved_log_path_;
  // Each file's lines as the bot last read or wrote them, and its encoding.
  std::map<TWorkingFile, TLines> known_;
  std::map<TWorkingFile, TTextEncoding> encoding_;
};

}  // namespace bot

// The run's log on disk, logs/YYYY-MM-DD/log_hh.mm.ss.txt under the working folder: named and
// opened when the run starts, each entry appended as it is logged, in the saved log's
// encoding (code page 1251, CR LF). A crash or a kill loses no line logged before it, and
// the log costs no memory as it grows. Main-thread use only.
#pragma once

#include <string>

#include "bot/bot_core/working_files.h"
#include "platform/files.h"

namespace bot {

class TRunLogFile {
 public:
  // Makes the day's folder and opens the file for `day` and `ms_of_day`. A file of that name
  // (a run started in the same second) is appended to, not replaced. False with the reason.
  bool Open(const TWorkingFiles& files, const std::string& day, int ms_of_day,
            std::string& error);
  // Appends one log entry; nothing when the file is not open. The first failure is kept for
  // Close to report; later entries are still tried.
  void Append(const std::u16string& line);
  // Closes the file. False with the reason when an entry could not be written or the file no
  // longer stands at its path (removed or replaced while the run went on).
  bool Close(std::string& error);

  bool IsOpen() const { return file_.IsOpen(); }
  // The file of this run (empty before Open).
  const std::string& Path() const { return path_; }

 private:
  platform::TAppendFile file_;
  std::string path_;
  std::string failure_;
};

}  // namespace bot

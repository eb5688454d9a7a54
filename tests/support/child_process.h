// Programs a test runs as child processes (the local OSCAR test server, the real proxies, the
// system's account tools): spawned with the standard streams the test chooses, stopped by
// their pid and reaped. Also the few lookups such a start needs. One thread at a time per
// TChildProcess.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora_test {

// Milliseconds of a steady clock, for the waits.
uint64_t NowMs();
// The source tree: from the test environment (VELMORA_SOURCE_DIR), else from where this file
// was compiled.
std::filesystem::path SourceDir();
// The path of an executable `name` in PATH or the usual system folders; "" when there is none.
std::string FindProgram(const std::string& name);
// The whole file; "" when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Where a child's standard streams go. A descriptor is the caller's (it stays open here); a
// file is created or emptied with mode 0600.
struct ChildStdio {
  int in_fd = -1;        // standard input; -1: /dev/null
  int out_fd = -1;       // standard output; -1: the file `out_path`
  std::string out_path;  // "": /dev/null
  std::string err_path;  // standard error; "": the same as the output
};

class TChildProcess {
 public:
  TChildProcess() = default;
  // Stop().
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // Starts `args` (args[0] a path, or a name looked up in PATH) after stopping a child this one
  // still has. False when it could not be started.
  bool Start(const std::vector<std::string>& args, const ChildStdio& stdio = {});
  // True while a started child has not ended; one that has is reaped here.
  bool Running();
  // Waits for the child to end; its wait status, or -1 when there was no child.
  int Wait();
  // Waits up to `exit_ms` for the child to end by itself, then sends SIGTERM and waits up to
  // `term_ms`, then SIGKILL. The child is reaped in every case.
  void Stop(int exit_ms = 0, int term_ms = 3000);
  bool Started() const { return pid_ > 0; }

 private:
  // Polls for the end for up to `ms`; true once the child is reaped.
  bool Reaped(int ms);

  pid_t pid_ = -1;
};

}  // namespace velmora_test

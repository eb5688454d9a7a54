/*
 * Spawns programs with chosen standard streams, then ends and reaps them. Start, Running, Wait and
 * Stop share pid_, which is positive just while there is a child not yet reaped. Whichever call
 * reaps it sets pid_ back to -1, so no later signal can reach a reused pid.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace velmora_test {

namespace fs = std::filesystem;

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

fs::path SourceDir() {
  if (const char* src = std::getenv("VELMORA_SOURCE_DIR")) return src;
  // Three steps up from the file: tests/support, then tests, then the root.
  return fs::path(__FILE__).parent_path().parent_path().parent_path();
}

std::string FindProgram(const std::string& name) {
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream ss(path);
    for (std::string dir; std::getline(ss, dir, ':');) dirs.push_back(dir);
  }
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) dirs.push_back(dir);
  for (const std::string& dir : dirs) {
    const fs::path p = fs::path(dir) / name;
    if (access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TChildProcess::~TChildProcess() {
  Stop();
}

bool TChildProcess::Start(const std::vector<std::string>& args, const ChildStdio& stdio) {
  Stop();
  if (args.empty()) return false;
  constexpr int kFileFlags = O_WRONLY | O_CREAT | O_TRUNC;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdio.in_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdio.in_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (stdio.out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdio.out_fd, 1);
  } else {
    const char* out = stdio.out_path.empty() ? "/dev/null" : stdio.out_path.c_str();
    posix_spawn_file_actions_addopen(&actions, 1, out, kFileFlags, 0600);
  }
  if (stdio.err_path.empty()) {
    // File actions run in order in the child, so descriptor 1 already has its final target when it
    // is copied to 2.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, stdio.err_path.c_str(), kFileFlags, 0600);
  }
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which outlive the spawn call; the list must end
  // with a null pointer.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  pid_ = pid;
  return true;
}

// If the child has ended, this reaps it and drops its status: a later Wait returns -1.
bool TChildProcess::Running() {
  return pid_ > 0 && !Reaped(0);
}

int TChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t rc;
  do {
    rc = waitpid(pid_, &status, 0);
  } while (rc < 0 && errno == EINTR);
  pid_ = -1;
  return rc < 0 ? -1 : status;
}

// With the defaults SIGTERM goes out at once and SIGKILL after 3 s; the final Wait has no time
// limit, as SIGKILL cannot be caught or ignored.
void TChildProcess::Stop(int exit_ms, int term_ms) {
  if (pid_ <= 0) return;
  if (exit_ms > 0 && Reaped(exit_ms)) return;
  kill(pid_, SIGTERM);
  if (Reaped(term_ms)) return;
  kill(pid_, SIGKILL);
  Wait();
}

bool TChildProcess::Reaped(int ms) {
  const uint64_t end = NowMs() + static_cast<uint64_t>(ms);
  for (;;) {
    int status;
    // Nonzero is the ended child's pid, or -1 on an error. Testing before the deadline makes
    // Reaped(0) a single check without a sleep.
    if (waitpid(pid_, &status, WNOHANG) != 0) {
      pid_ = -1;
      return true;
    }
    if (NowMs() >= end) return false;
    usleep(10000);
  }
}

}  // namespace velmora_test

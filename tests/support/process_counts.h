// What the process holds right now, for tests that check nothing is left behind: the
// library's threads and the open descriptors, counted from /proc.
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <time.h>

#include <functional>
#include <string>

#include "platform/clock.h"

namespace velmora_test {

inline int CountEntries(const char* dir) {
  DIR* d = opendir(dir);
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

// Threads the library started: each is named "icq-..." (a socket, a listening socket, a
// timer). Others, such as a sanitizer's own helper that appears with the first thread, are
// not counted.
inline int ThreadCount() {
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
    if (FILE* f = fopen(path.c_str(), "r")) {
      char name[32] = {};
      if (fgets(name, sizeof name, f) != nullptr && std::string(name).rfind("icq-", 0) == 0) ++n;
      fclose(f);
    }
  }
  closedir(d);
  return n;
}

// Open descriptors, not counting the one this count itself opens.
inline int OpenDescriptorCount() {
  return CountEntries("/proc/self/fd") - 1;
}

// A thread that has been joined can still be listed for a moment while the system reaps it;
// waits (up to `timeout_ms`) until `count()` is `expected` and returns the last count.
inline int WaitForCount(const std::function<int()>& count, int expected, int timeout_ms = 5000) {
  uint64_t end = platform::TickCountMs() + static_cast<uint64_t>(timeout_ms);
  int n = count();
  while (n != expected && platform::TickCountMs() < end) {
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
    n = count();
  }
  return n;
}

}  // namespace velmora_test

#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform {
namespace {

// The process's umask. /proc tells it without changing it (setting it to read it back would
// race with other threads creating files); without /proc, the usual 022.
mode_t ProcessUmask() {
  std::string status;
  if (ReadFile("/proc/self/status", status)) {
    const size_t at = status.find("\nUmask:");
    if (at != std::string::npos) {
      return static_cast<mode_t>(std::strtoul(status.c_str() + at + 8, nullptr, 8) & 0777);
    }
  }
  return 022;
}

}  // namespace

bool CreateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  return errno == EEXIST && DirectoryExists(path);
}

bool FileExistsNotDir(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateEmptyFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return errno == EEXIST && FileExistsNotDir(path);
}

bool WriteFileAtomic(const std::string& path, const std::string& bytes) {
  // The temporary sits beside the target, named after it unless that would make the name
  // too long for the folder.
  constexpr const char* kSuffix = ".tmp-XXXXXX";
  const size_t slash = path.rfind('/');
  const size_t base_len = slash == std::string::npos ? path.size() : path.size() - slash - 1;
  std::string tmp = base_len + std::strlen(kSuffix) <= NAME_MAX
                        ? path + kSuffix
                        : path.substr(0, slash == std::string::npos ? 0 : slash + 1) + kSuffix;
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const char* p = bytes.data();
  size_t left = bytes.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // mkostemp makes the file 0600; it gets what a plain create would: 0666 less the umask.
  ok = ok && ::fchmod(fd, 0666 & ~ProcessUmask()) == 0 && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

bool ReadFile(const std::string& path, std::string& bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A folder opens for reading but has no contents to give.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  std::string out;
  if (S_ISREG(st.st_mode)) out.reserve(static_cast<size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  bytes = std::move(out);
  return true;
}

}  // namespace platform

namespace platform {

bool TAppendFile::Open(const std::string& path) {
  Close();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  return fd_ >= 0;
}

bool TAppendFile::Append(const std::string& bytes) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool TAppendFile::StillAt(const std::string& path) const {
  struct stat open_st {}, path_st {};
  if (fd_ < 0 || ::fstat(fd_, &open_st) != 0) return false;
  if (::stat(path.c_str(), &path_st) != 0) return false;
  if (open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino) return true;
  errno = ENOENT;  // another file stands there now
  return false;
}

void TAppendFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace platform

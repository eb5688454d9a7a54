/*
 * Runs a Python server as a child process with pipes on its input and output, and talks to it over
 * a TCP control socket. Start reads one JSON line with the host and ports from the child's output
 * and then connects that socket. From there Command sends one request line and reads one reply
 * line, and the log functions are built on it. A small scanner cuts fields out of the replies as
 * raw text, without building a tree. Failures come back as a reason from Start and as empty
 * results elsewhere, so commands give answers only after Start has returned "".
 */
#include "tests/support/oscar_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/support/child_process.h"

namespace velmora_test {

namespace {

namespace fs = std::filesystem;

constexpr int kStartTimeoutMs = 15000;
constexpr int kReplyTimeoutMs = 20000;

// Reads from `fd` until a newline, for at most `timeout_ms`; `buffer` keeps what follows it.
bool ReadLine(int fd, std::string& buffer, std::string& line, int timeout_ms) {
  // The deadline is fixed once, so a line that arrives in pieces, or a poll broken off by a
  // signal, does not lengthen the wait.
  const uint64_t end = NowMs() + static_cast<uint64_t>(timeout_ms);
  for (;;) {
    // The buffer is searched before the descriptor is touched: a line that came in with an earlier
    // read is returned at once, even when nothing more ever arrives.
    const size_t nl = buffer.find('\n');
    if (nl != std::string::npos) {
      line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return true;
    }
    const uint64_t now = NowMs();
    if (now >= end) return false;
    pollfd pfd{fd, POLLIN, 0};
    const int rc = poll(&pfd, 1, static_cast<int>(end - now));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

// Skips one JSON value starting at `i`; returns the index after it.
size_t SkipValue(const std::string& s, size_t i) {
  if (i >= s.size()) return i;
  // Strings, containers and bare values end differently: a string at its closing quote, a
  // container when its depth is back to 0, and a number or word just before the next comma or
  // closing bracket.
  if (s[i] == '"') {
    for (++i; i < s.size(); ++i) {
      if (s[i] == '\\') {
        // Steps over the escaped character, so that \" does not end the string.
        ++i;
      } else if (s[i] == '"') {
        return i + 1;
      }
    }
    return i;
  }
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    for (; i < s.size(); ++i) {
      if (s[i] == '"') {
        // Strings inside a container are skipped whole, so brackets in them do not change the
        // depth. The -1 makes up for the loop's ++i: in {"a":"}"} the value string starts at 5,
        // SkipValue returns 8, and the loop goes on at 8, the real closing brace.
        i = SkipValue(s, i) - 1;
      } else if (s[i] == '{' || s[i] == '[') {
        ++depth;
      } else if ((s[i] == '}' || s[i] == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return i;
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

size_t SkipSpace(const std::string& s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  return i;
}

// The raw text of field `name` of the object in `json`.
std::string RawField(const std::string& json, const std::string& name) {
  size_t i = SkipSpace(json, 0);
  if (i >= json.size() || json[i] != '{') return "";
  ++i;
  while (i < json.size()) {
    i = SkipSpace(json, i);
    if (i >= json.size() || json[i] != '"') return "";
    const size_t key_end = SkipValue(json, i);
    // Drops both quotes: in {"ok":true} i is 1 and key_end is 5, so two characters from index 2
    // give ok. Escapes in a key are not undone before the comparison.
    const std::string key = json.substr(i + 1, key_end - i - 2);
    i = SkipSpace(json, key_end);
    if (i >= json.size() || json[i] != ':') return "";
    i = SkipSpace(json, i + 1);
    const size_t value_end = SkipValue(json, i);
    // Only fields of the outer object are compared, because nested objects are stepped over as
    // values. With a repeated name the first one wins.
    if (key == name) return json.substr(i, value_end - i);
    i = SkipSpace(json, value_end);
    if (i < json.size() && json[i] == ',') ++i;
  }
  return "";
}

uint16_t PortField(const std::string& json, const std::string& name) {
  // A missing or non-numeric field gives 0, which Start takes as unusable for the login and
  // control ports.
  return static_cast<uint16_t>(std::atoi(RawField(json, name).c_str()));
}

}  // namespace

std::string JsonField(const std::string& json, const std::string& name) {
  const std::string raw = RawField(json, name);
  if (raw.size() < 2 || raw[0] != '"') return raw;
  std::string out;
  for (size_t i = 1; i + 1 < raw.size(); ++i) {
    // The loop stops before the closing quote, and a backslash counts as an escape only when
    // another character stands between it and that quote.
    if (raw[i] != '\\' || i + 2 >= raw.size()) {
      out += raw[i];
      continue;
    }
    const char e = raw[++i];
    if (e == 'n') {
      out += '\n';
    } else if (e == 't') {
      out += '\t';
    } else if (e == 'r') {
      out += '\r';
    } else if (e == 'u' && i + 4 < raw.size()) {
      const int code = std::stoi(raw.substr(i + 1, 4), nullptr, 16);
      if (code < 0x80) out += static_cast<char>(code);
      i += 4;
    } else {
      out += e;
    }
  }
  return out;
}

std::vector<std::string> JsonArray(const std::string& json, const std::string& name) {
  const std::string raw = RawField(json, name);
  std::vector<std::string> out;
  // A missing field, or one that is not an array, gives no elements. An empty reply from Command
  // therefore reads as an empty log.
  if (raw.empty() || raw[0] != '[') return out;
  size_t i = SkipSpace(raw, 1);
  while (i < raw.size() && raw[i] != ']') {
    const size_t end = SkipValue(raw, i);
    // Elements keep their raw form: [1, "a"] gives 1 and "a" with its quotes still on.
    out.push_back(raw.substr(i, end - i));
    i = SkipSpace(raw, end);
    if (i < raw.size() && raw[i] == ',') i = SkipSpace(raw, i + 1);
  }
  return out;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string TOscarTestServer::Start(const std::vector<std::string>& args) {
  // Drops any earlier server and its folder, so Start can be called again on the same object.
  Stop();
  char dir[] = "/tmp/velmora-oscar-XXXXXX";
  if (mkdtemp(dir) == nullptr) return "no temporary folder";
  dir_ = dir;
  const fs::path script = SourceDir() / "tools" / "oscar_server.py";
  if (!fs::exists(script)) return script.string() + " not found";

  int in_pipe[2];
  int out_pipe[2];
  // Close-on-exec keeps this process's pipe ends out of the program that is started. If the server
  // held a copy of its own input's write end, closing stdin_fd_ would not bring it an end of file.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return "no pipe";
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return "no pipe";
  }
  std::vector<std::string> argv = {"python3", script.string(), "--demo", "--json",
                                   "--exit-on-stdin-eof"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildStdio stdio;
  stdio.in_fd = in_pipe[0];
  stdio.out_fd = out_pipe[1];
  stdio.err_path = dir_ + "/server.err";
  const bool started = child_.Start(argv, stdio);
  // The child's ends must be closed here too: while this process held the output's write end, a
  // server that died early would not show as end of file, and ReadLine would wait out its full
  // timeout.
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (!started) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    return "python3 could not be started";
  }
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];

  std::string buffer;
  std::string line;
  if (!ReadLine(stdout_fd_, buffer, line, kStartTimeoutMs)) {
    // The error text is taken before Stop, which deletes the folder that holds it.
    const std::string why = "the test server did not start: " + ErrorOutput();
    Stop();
    return why;
  }
  host_ = JsonField(line, "host");
  login_port_ = PortField(line, "login");
  bos_port_ = PortField(line, "bos");
  avatar_port_ = PortField(line, "avatar");
  control_port_ = PortField(line, "control");
  // ConnectControl comes last because it uses the host_ and control_port_ set just above. The bos
  // and avatar ports are not checked, so either may be 0 after a successful start.
  if (host_.empty() || login_port_ == 0 || control_port_ == 0 || !ConnectControl()) {
    const std::string why = "the test server gave no usable ports: " + line;
    Stop();
    return why;
  }
  return "";
}

void TOscarTestServer::Stop() {
  // Each descriptor is set to -1 once closed, so a repeated call, such as the destructor's after a
  // failed Start, finds nothing left to close.
  if (control_fd_ >= 0) close(control_fd_);
  control_fd_ = -1;
  pending_.clear();
  if (stdin_fd_ >= 0) close(stdin_fd_);  // the server stops when its input closes
  stdin_fd_ = -1;
  child_.Stop(1000, 1500);
  if (stdout_fd_ >= 0) close(stdout_fd_);
  stdout_fd_ = -1;
  if (!dir_.empty()) {
    // With an error code remove_all reports a failed removal without throwing a filesystem error,
    // which matters because the destructor also comes through here.
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
  }
}

std::string TOscarTestServer::ErrorOutput() const {
  if (dir_.empty()) return "";
  return ReadFile(dir_ + "/server.err");
}

bool TOscarTestServer::ConnectControl() {
  control_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (control_fd_ < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(control_port_);
  inet_pton(AF_INET, host_.c_str(), &sa.sin_addr);
  if (connect(control_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(control_fd_);
    control_fd_ = -1;
    return false;
  }
  return true;
}

std::string TOscarTestServer::Command(const std::string& request) {
  if (control_fd_ < 0) return "";
  const std::string out = request + "\n";
  size_t sent = 0;
  while (sent < out.size()) {
    // MSG_NOSIGNAL turns a connection the server has closed into an error return; a SIGPIPE would
    // end the test process. A short send continues from where it stopped.
    const ssize_t n = send(control_fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return "";
    sent += static_cast<size_t>(n);
  }
  std::string line;
  if (!ReadLine(control_fd_, pending_, line, kReplyTimeoutMs)) return "";
  return line;
}

bool TOscarTestServer::Ok(const std::string& reply) {
  // Compares raw text, so the JSON string "true" does not count, nor does the empty reply of a
  // failed command.
  return RawField(reply, "ok") == "true";
}

uint64_t TOscarTestServer::LogNext() {
  // Only the reply's "next" number is used. A failed command leaves an empty field, which converts
  // to 0, the start of the log.
  return std::strtoull(
      RawField(Command(R"({"cmd": "log", "since": 0, "match": {"dir": "none"}})"), "next").c_str(),
      nullptr, 10);
}

std::vector<std::string> TOscarTestServer::Log(const std::string& match, uint64_t since) {
  // The match text is pasted into the request as it is, so it must already be valid JSON on one
  // line.
  return JsonArray(Command(R"({"cmd": "log", "since": )" + std::to_string(since) +
                           R"(, "match": )" + match + "}"),
                   "entries");
}

std::string TOscarTestServer::WaitLog(const std::string& match, int timeout_ms, uint64_t since,
                                      const Pump& pump) {
  const uint64_t end = NowMs() + static_cast<uint64_t>(timeout_ms);
  // The log is read at least once, even with a timeout of 0. The time is checked only after a look
  // and a pump, so a slow reply or pump can carry the wait past timeout_ms.
  do {
    const std::vector<std::string> entries = Log(match, since);
    if (!entries.empty()) return entries.front();
    if (pump) {
      pump();
    } else {
      usleep(20000);
    }
  } while (NowMs() < end);
  return "";
}

std::vector<std::string> TOscarTestServer::FrameNames(const std::string& match, uint64_t since) {
  std::vector<std::string> names;
  for (const std::string& entry : Log(match, since)) {
    const std::string snac = JsonField(entry, "snac");
    // An entry without a snac field is named by its channel: channel 4 gives ch4.
    names.push_back(!snac.empty() ? snac : "ch" + JsonField(entry, "channel"));
  }
  return names;
}

}  // namespace velmora_test

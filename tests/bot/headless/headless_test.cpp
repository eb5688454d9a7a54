// The headless bot: the program itself started with its command line (exit status, standard
// output and error, the files it leaves), and RunHeadless in this process where a shorter
// watchdog is needed. The login server is a closed local port, so no login ever completes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "bot/app/headless_bot.h"
#include "bot/bot_core/stop_signals.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace bot {
namespace {

namespace fs = std::filesystem;

// Tests search standard output, standard error and the log for this value, so it has to be text
// that none of them would hold by chance.
constexpr const char* kPassword = "Sekret-42";

// Owns one folder for the length of a test. Pass it by reference: the destructor deletes the whole
// tree, so a copy that ended early would take the folder away from the original.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the unique name over the six X's in place, so it needs a writable buffer and
    // not a literal.
    std::string tmpl = (fs::temp_directory_path() / "velmora-hl-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  const std::string& Path() const { return path_; }
  // The outcome of ReadFile is dropped here; a test that needs the file to exist asks for that
  // separately, as is done for text/hello.txt.
  std::string Read(const std::string& rel) const {
    std::string bytes;
    platform::ReadFile(path_ + "/" + rel, bytes);
    return bytes;
  }
  void Write(const std::string& rel, const std::string& bytes) const {
    // An ofstream does not make folders, so the parents come first. For a bare name such as
    // "bot.conf" the parent is the folder itself and nothing is created.
    fs::create_directories(fs::path(path_ + "/" + rel).parent_path());
    // Binary mode keeps the bytes as given. The stream is a temporary, so it is flushed and closed
    // at the end of this statement and a bot started next finds the whole file.
    std::ofstream(path_ + "/" + rel, std::ios::binary) << bytes;
  }
  // The log files under logs/, as "DAY/NAME".
  std::vector<std::string> Logs() const {
    std::vector<std::string> names;
    // Also covers logs being a plain file, where the iterator below would throw.
    if (!fs::is_directory(path_ + "/logs")) return names;
    for (const auto& e : fs::recursive_directory_iterator(path_ + "/logs")) {
      if (e.is_regular_file()) {
        names.push_back(fs::relative(e.path(), path_ + "/logs").string());
      }
    }
    // Directory iteration has no set order, so callers check the count before they use names[0].
    return names;
  }

 private:
  std::string path_;
};

struct BotRun {
  // Stays -1 until the child has been waited for.
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// Starts the bot with `args` and `env` (added to a minimal environment). When `stop_signal`
// is set, it is sent once `ready` appears on standard output (or, for the window, once
// the program has made logs/ under `workdir`), right after `before_signal` has run.
BotRun RunBot(const std::vector<std::string>& args, const std::vector<std::string>& env,
              int stop_signal = 0, const std::string& ready = {}, const std::string& workdir = {},
              const std::function<void()>& before_signal = {},
              const char* program = VELMORA_BOT_BINARY) {
  // O_CLOEXEC closes these descriptors when the bot is executed; the copies dup2 makes at 1 and 2
  // do not inherit the flag and stay open.
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  std::vector<std::string> argv_s = {program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // Nothing else is inherited, so a DISPLAY or VELMORA_PASSWORD in the developer's shell cannot
  // change a result.
  std::vector<std::string> env_s = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) env_s.push_back(std::string(keep) + "=" + v);
  }
  // The window's libraries are not built with the sanitizers: under LeakSanitizer they leak a
  // little, under ThreadSanitizer Qt's thread pool shows races that are not ours.
  env_s.push_back("LSAN_OPTIONS=suppressions=" VELMORA_SANITIZER_DIR "/lsan_qt.supp");
  const char* tsan = std::getenv("TSAN_OPTIONS");
  // The caller's own options are kept and the suppressions appended, because a variable can be
  // given only one value.
  env_s.push_back(std::string("TSAN_OPTIONS=") + (tsan ? tsan : "") +
                  " suppressions=" VELMORA_SANITIZER_DIR "/tsan_qt.supp");
  env_s.insert(env_s.end(), env.begin(), env.end());
  // These hold pointers into argv_s and env_s, so neither vector nor its strings may change from
  // here until the exec. Both lists end in the null pointer execve requires.
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Everything that allocates is done before the fork, which leaves the child only plain system
  // calls. The parent closes its write ends right after: while it held them, the pipes would never
  // reach end of file and the loop below would run to its deadline.
  const pid_t pid = ::fork();
  // If the exec fails the child leaves with 127, through _exit so that it does not flush the test
  // program's buffers or run its exit handlers.
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // A signal mask survives execve. With an empty one the bot receives the stop signal even if
    // this process has blocked it.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  BotRun run;
  // With no signal to send this starts true, and the readiness check is skipped for the whole run.
  bool signalled = stop_signal == 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  // Ends when both pipes reach end of file, which happens once the child and whatever shares its
  // output have closed them.
  while (open_fds > 0 && std::chrono::steady_clock::now() < deadline) {
    if (!signalled) {
      // The folder makes no output to wake poll, so it is noticed through the 50 ms timeout.
      const bool is_ready = ready.empty() ? fs::is_directory(workdir + "/logs")
                                          : run.out.find(ready) != std::string::npos;
      if (is_ready) {
        // Runs to its end while the bot is still alive; what it changes on disk is in place before
        // the signal arrives.
        if (before_signal) before_signal();
        ::kill(pid, stop_signal);
        signalled = true;
      }
    }
    // A timeout (0) and an interrupted call (-1) both go round again, where the deadline and the
    // readiness are checked anew.
    if (::poll(fds, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report POLLHUP without POLLIN, and it still has to be read to see the
      // end of file. A stream already finished has fd -1.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      // One read a turn is enough, as poll reports whatever is left. A UTF-8 letter may be split
      // between two reads; the search for `ready` runs on the joined text.
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so the other stream can be waited for alone.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  if (open_fds > 0) ::kill(pid, SIGKILL);  // hung: fail below rather than hang the suite
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A bot killed with SIGKILL (9) gives 137, which cannot be mistaken for the small exit statuses
  // of the program.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// Gives the arguments common to the runs; tests append their own. Only the path is handed over, so
// `dir` must outlive the run.
std::vector<std::string> ServerArgs(const TempFolder& dir) {
  return {"--headless", "--server", "127.0.0.1:1", "--workdir", dir.Path()};
}

// Each row leaves out or spoils one thing. 9999 is one below 10000, a UIN the window test connects
// with; an empty VELMORA_PASSWORD has to count as none.
TEST(Headless, RefusedInputExitsWithStatus2AndTheMessage) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* message;
  } rows[] = {
      {"no uin", {}, {"VELMORA_PASSWORD=pw"}, "no UIN: give the bot's UIN with --uin N"},
      {"uin too small",
       {"--uin", "9999"},
       {"VELMORA_PASSWORD=pw"},
       "Пожалуйста введите верно UIN и Пароль"},
      {"uin too large",
       {"--uin", "1000000001"},
       {"VELMORA_PASSWORD=pw"},
       "Пожалуйста введите верно UIN и Пароль"},
      {"no password", {"--uin", "123456"}, {}, "no password: set VELMORA_PASSWORD"},
      {"empty password",
       {"--uin", "123456"},
       {"VELMORA_PASSWORD="},
       "no password: set VELMORA_PASSWORD"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new folder for each row, so that a text/ made by one row could not be blamed on the next.
    TempFolder dir;
    auto args = ServerArgs(dir);
    args.insert(args.end(), row.args.begin(), row.args.end());
    BotRun run = RunBot(args, row.env);
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    // The refusal belongs on standard error alone; scripts that read standard output get nothing.
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(dir.Path() + "/text"));  // nothing touched
  }
}

TEST(Headless, OptionErrorsHelpAndVersion) {
  BotRun help = RunBot({"--help"}, {});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--password-file"), std::string::npos);
  EXPECT_NE(help.out.find("3  the server refused the login"), std::string::npos);
  BotRun version = RunBot({"--version"}, {});
  EXPECT_EQ(version.status, 0);
  // Compared whole, so any extra line or banner fails.
  EXPECT_EQ(version.out, "velmora-bot " + std::string(ProgramVersion()) + "\n");
  // This program has no window: it says where the window is, and touches nothing.
  TempFolder dir;
  // DISPLAY is set, so the refusal cannot be put down to a missing display.
  BotRun windowless = RunBot({"--workdir", dir.Path()}, {"DISPLAY=:0"});
  EXPECT_EQ(windowless.status, kExitUsage);
  EXPECT_NE(windowless.err.find("velmora-bot-window"), std::string::npos) << windowless.err;
  EXPECT_FALSE(fs::exists(dir.Path() + "/text"));

  // The UIN is missing here too, yet the message has to be about the password option, and it must
  // not repeat the value it was given.
  BotRun password = RunBot({"--headless", "--password", kPassword}, {});
  EXPECT_EQ(password.status, kExitUsage);
  EXPECT_NE(password.err.find("never taken from the command line"), std::string::npos);
  EXPECT_EQ(password.err.find(kPassword), std::string::npos);

  BotRun file = RunBot({"--headless", "--uin", "123456", "--password-file", "/nonexistent/pw"}, {});
  EXPECT_EQ(file.status, kExitUsage);
  EXPECT_NE(file.err.find("password file"), std::string::npos);
}

TEST(Headless, ConfigFileRefusedWithItsLineOrPrinted) {
  TempFolder dir;
  const std::string conf = dir.Path() + "/bot.conf";
  // The misspelt key is on the third line, hence the ":3:" expected in the message.
  dir.Write("bot.conf", "headless = true\nuin = 123456\nservre = \"127.0.0.1:1\"\n");
  BotRun bad = RunBot({"--config", conf}, {"VELMORA_PASSWORD=pw"});
  EXPECT_EQ(bad.status, kExitUsage);
  EXPECT_NE(bad.err.find(conf + ":3: unknown key servre"), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(dir.Path() + "/text"));

  dir.Write("bot.conf", "headless = true\nuin = 123456\nserver = \"127.0.0.1:1\"\n");
  // Printing needs no password. The command line's 654321 replaces the file's 123456, and each
  // value is printed with the place it came from.
  BotRun printed = RunBot({"--config", conf, "--print-config", "--uin=654321"}, {});
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_NE(printed.out.find("server = \"127.0.0.1:1\"  # " + conf + ":3\n"), std::string::npos)
      << printed.out;
  EXPECT_NE(printed.out.find("uin = 654321  # command line\n"), std::string::npos) << printed.out;
}

TEST(Headless, StopSignalRunsTheCloseStepsAndExits0) {
  const int signals[] = {SIGTERM, SIGINT};
  for (int signo : signals) {
    SCOPED_TRACE(signo);
    TempFolder dir;
    // The literal is split after the mark because a hex escape takes in every hex digit that
    // follows: "\xBF111111" would be read as one escape.
    dir.Write("text/admins.txt",
              "\xEF\xBB\xBF"
              "111111\n\xD0\x90\n");  // UTF-8 with a mark
    dir.Write("text/Rules.txt", "rules\n");
    dir.Write(".pw", std::string(kPassword) + "\n");
    auto args = ServerArgs(dir);
    args.insert(args.end(), {"--uin", "123456", "--password-file", dir.Path() + "/.pw"});
    // Waiting for the connecting line means the signal finds the bot with its login under way and
    // its log begun.
    BotRun run = RunBot(args, {}, signo, "Соединение с сервером...");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Соединение с сервером...\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Соединение с сервером оборвано.\n"), std::string::npos) << run.out;

    const auto logs = dir.Logs();
    // An assertion, since logs[0] is used below.
    ASSERT_EQ(logs.size(), 1u);
    // logs/YYYY-MM-DD/log_hh.mm.ss.txt
    EXPECT_EQ(logs[0].size(), std::string("YYYY-MM-DD/log_hh.mm.ss.txt").size()) << logs[0];
    // The date takes ten characters, offsets 0 to 9, so the separator is at 10.
    EXPECT_EQ(logs[0].find("/log_"), 10u) << logs[0];
    const std::string log = dir.Read("logs/" + logs[0]);
    // The same line exists in two forms: UTF-8 with \n on standard output, CP1251 with \r\n in the
    // log file.
    EXPECT_NE(log.find(platform::Utf8ToCp1251("Соединение с сервером...\r\n")), std::string::npos);
    EXPECT_NE(log.find(platform::Utf8ToCp1251("Соединение с сервером оборвано.\r\n")),
              std::string::npos);
    // Lists the bot did not change are not written; the read-only texts stay as they were.
    EXPECT_EQ(dir.Read("text/admins.txt"), "\xEF\xBB\xBF" "111111\n\xD0\x90\n");
    EXPECT_EQ(dir.Read("text/bans.txt"), "");
    EXPECT_EQ(dir.Read("text/rek.txt"), "");
    EXPECT_EQ(dir.Read("text/Rules.txt"), "rules\n");
    EXPECT_TRUE(fs::exists(dir.Path() + "/text/hello.txt"));
    // The password shows up nowhere.
    EXPECT_EQ(run.out.find(kPassword), std::string::npos);
    EXPECT_EQ(run.err.find(kPassword), std::string::npos);
    EXPECT_EQ(log.find(kPassword), std::string::npos);
  }
}

TEST(Headless, AFailedSaveAtCloseEndsWithStatus1) {
  TempFolder dir;
  auto args = ServerArgs(dir);
  args.insert(args.end(), {"--uin", "123456"});
  // While the bot runs, its logs folder is replaced by a file: the log cannot be saved.
  BotRun run = RunBot(args, {std::string("VELMORA_PASSWORD=") + kPassword}, SIGTERM,
                      "Соединение с сервером...", {}, [&] {
                        // The folder has to go first, as a file cannot be opened under the name of
                        // an existing directory.
                        fs::remove_all(dir.Path() + "/logs");
                        dir.Write("logs", "not a folder");
                      });
  EXPECT_EQ(run.status, kExitFiles);
  // The message must name the log file that could not be written.
  EXPECT_NE(run.err.find("/log_"), std::string::npos) << run.err;
}

TEST(Headless, AKilledBotLeavesTheLinesItLogged) {
  TempFolder dir;
  auto args = ServerArgs(dir);
  args.insert(args.end(), {"--uin", "123456"});
  // SIGKILL cannot be caught, so no close step runs; whatever the log holds was written while the
  // bot was working.
  BotRun run = RunBot(args, {std::string("VELMORA_PASSWORD=") + kPassword}, SIGKILL,
                      "Соединение с сервером...");
  EXPECT_EQ(run.status, 128 + SIGKILL) << run.err;
  const auto logs = dir.Logs();
  ASSERT_EQ(logs.size(), 1u);
  // Standard output shows a line after the file has it.
  const std::string log = dir.Read("logs/" + logs[0]);
  // Offset 0 means the file starts with this line, with no mark or time stamp before it.
  EXPECT_EQ(log.find(platform::Utf8ToCp1251("Соединение с сервером...\r\n")), 0u) << log;
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
}

#ifdef VELMORA_BOT_HAS_WINDOW
// With its window the program closes on SIGTERM the way the operator closes it.
TEST(Window, StopSignalClosesTheWindowWithTheCloseSteps) {
  TempFolder dir;
  dir.Write("text/admins.txt", "111111\n");
  // No `ready` text is given, so RunBot waits for logs/ in the work folder. The offscreen platform
  // lets Qt run without a display.
  BotRun run = RunBot({"--workdir", dir.Path()}, {"QT_QPA_PLATFORM=offscreen"}, SIGTERM, {},
                      dir.Path(), {}, VELMORA_WINDOW_BOT_BINARY);
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(dir.Logs().size(), 1u);
  EXPECT_EQ(dir.Read("text/admins.txt"), "111111\n");  // unchanged, so not written
  EXPECT_NE(dir.Read("logs/" + dir.Logs()[0])
                .find(platform::Utf8ToCp1251("Соединение с сервером оборвано.")),
            std::string::npos);
}
#endif

// RunHeadless in this process, with a watchdog of 50 ms: the dialog of the window becomes a
// line on standard error, the log line goes to standard output, and SIGTERM stops the run.
class SyncBuf : public std::stringbuf {
 public:
  // Returns a copy made under the lock, because the stopper thread reads while RunHeadless is
  // still writing.
  std::string Text() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return str();
  }

 protected:
  int sync() override { return 0; }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return std::stringbuf::xsputn(s, n);
  }
  // The stream comes here when a single character finds no room left; growing the string must not
  // overlap with a copy in Text.
  int_type overflow(int_type c) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return std::stringbuf::overflow(c);
  }

 private:
  std::recursive_mutex mutex_;  // the base class's xsputn calls overflow
};

TEST(Headless, WatchdogReportsASilentServerAndTheBotTriesAgain) {
  // Threads inherit the mask of their creator, so this comes before the stopper starts. A SIGTERM
  // delivered to a thread that does not block it could end the whole test program.
  BlockStopSignals();
  // A server that takes the connection and never says anything: only the watchdog notices.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address leaves the port at 0, so the kernel picks a free one at bind and
  // getsockname reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // accept is never called: the kernel completes the handshake for queued connections, so the
  // bot's connect succeeds and then hears nothing.
  ASSERT_EQ(::listen(silent, 8), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  TempFolder dir;
  TCommandLine options;
  options.Headless = true;
  options.ServerHost = "127.0.0.1";
  options.ServerPort = ntohs(addr.sin_port);
  options.WorkDir = dir.Path();
  options.Uin = "123456";
  SyncBuf out_buf, err_buf;
  std::ostream out(&out_buf), err(&err_buf);
  std::thread stopper([&] {
    // Waits at most about 10 s (1000 turns of 10 ms) for a second connecting line, then sends the
    // signal anyway, so a bot that never retries fails the checks instead of hanging the test.
    for (int i = 0; i < 1000; ++i) {
      const std::string text = out_buf.Text();
      const size_t first = text.find("Соединение с сервером...");
      // Searching from first + 1 keeps the first line from being found twice.
      if (first != std::string::npos &&
          text.find("Соединение с сервером...", first + 1) != std::string::npos) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(::getpid(), SIGTERM);
  });
  TBotTimings timings;
  timings.WatchdogMs = 50;
  TBackoffSettings backoff;
  backoff.FirstMs = 20;
  // Blocks this thread until the stopper's SIGTERM; the watchdog and the first retry wait are
  // short, so two attempts fit well within the stopper's limit.
  const int status = RunHeadless(options, kPassword, out, err, timings, backoff);
  stopper.join();
  ::close(silent);
  EXPECT_EQ(status, 0);
  EXPECT_NE(err_buf.Text().find("Соединение с сервером не установлено!\n"), std::string::npos)
      << err_buf.Text();
  const std::string lines = out_buf.Text();
  // find gives the first occurrence of each text, so the comparisons below follow the first
  // attempt: connecting, failed, waiting to retry, and the closing line at the end.
  const size_t connecting = lines.find("Соединение с сервером...");
  const size_t failed = lines.find("Не удалось соединиться с сервером.");
  const size_t closed = lines.find("Соединение с сервером оборвано.");
  ASSERT_NE(failed, std::string::npos) << lines;
  const size_t retry = lines.find("Повторное подключение через");
  EXPECT_LT(connecting, failed);
  EXPECT_LT(failed, retry);
  EXPECT_LT(retry, closed);
  // Both attempts share one log file; a retry does not start a new one.
  EXPECT_EQ(dir.Logs().size(), 1u);
}

}  // namespace
}  // namespace bot

/*
 * Feeds argument lists to ParseCommandLine and checks the options or the refusal that comes back,
 * then does the same for the helpers that run on parsed options. Parsing judges each value and a
 * few pairs of options; CheckConsoleOptions, TakeConsoleCredential, ResolveProxy and the password
 * readers come after it and add the environment, the files and the rules between options. Outside
 * values are passed in as plain arguments, so no test changes the process environment. Many checks
 * share one rule: an error names the option or the reason, but not a secret value.
 */
#include "bot/bot_core/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace bot {
namespace {

TEST(CommandLine, AcceptsEveryOptionInBothForms) {
  // Mixes "--name value" with "--name=value" in one call, so a value taken from the next argument
  // must not upset the options after it.
  auto r = ParseCommandLine({"--headless", "--server", "127.0.0.1:5191", "--uin=123456",
                             "--workdir", "/tmp/w", "--password-file=/tmp/p"});
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_TRUE(r.Options.Headless);
  EXPECT_FALSE(r.Options.Help);
  EXPECT_EQ(r.Options.ServerHost, "127.0.0.1");
  EXPECT_EQ(r.Options.ServerPort, 5191);
  EXPECT_EQ(r.Options.Uin, "123456");
  EXPECT_EQ(r.Options.WorkDir, "/tmp/w");
  EXPECT_EQ(r.Options.PasswordFile, "/tmp/p");

  // Without arguments the parse succeeds and leaves host and number unset rather than empty, so
  // later code can tell "not given" from a value.
  auto none = ParseCommandLine({});
  ASSERT_TRUE(none.Ok);
  EXPECT_FALSE(none.Options.Headless);
  EXPECT_FALSE(none.Options.ServerHost);
  EXPECT_FALSE(none.Options.Uin);
  EXPECT_TRUE(none.Options.WorkDir.empty());

  EXPECT_TRUE(ParseCommandLine({"--help"}).Options.Help);
  EXPECT_TRUE(ParseCommandLine({"-h"}).Options.Help);

  auto service = ParseCommandLine({"--version", "--no-reconnect", "--log-file", "/tmp/l"});
  ASSERT_TRUE(service.Ok) << service.Error;
  EXPECT_TRUE(service.Options.Version);
  EXPECT_TRUE(service.Options.NoReconnect);
  EXPECT_EQ(service.Options.LogFile, "/tmp/l");
  EXPECT_TRUE(ParseCommandLine({"--reconnect-always"}).Options.ReconnectAlways);
  // The two contradict each other, so the pair is refused, whereas each is accepted alone.
  EXPECT_FALSE(ParseCommandLine({"--reconnect-always", "--no-reconnect"}).Ok);
  // A switch takes no value, not even one that agrees with it.
  EXPECT_FALSE(ParseCommandLine({"--no-reconnect=1"}).Ok);
}

TEST(CommandLine, RoomLoadOptions) {
  auto r = ParseCommandLine({"--room-burst", "7", "--room-interval-ms=1500", "--answer-burst",
                             "12", "--answer-interval-ms", "800", "--greeting-interval-s", "60",
                             "--batch-bytes", "1000", "--outbox-lines", "500"});
  ASSERT_TRUE(r.Ok) << r.Error;
  const TRoomLoadSettings& s = r.Options.RoomLoad;
  EXPECT_EQ(s.Flood.RoomBurst, 7u);
  EXPECT_EQ(s.Flood.RoomIntervalMs, 1500u);
  EXPECT_EQ(s.Flood.AnswerBurst, 12u);
  EXPECT_EQ(s.Flood.AnswerIntervalMs, 800u);
  // The option is in seconds and the setting in milliseconds: 60 becomes 60000.
  EXPECT_EQ(s.Flood.GreetingIntervalMs, 60000u);
  EXPECT_EQ(s.BatchBytes, 1000u);
  EXPECT_EQ(s.OutboxLines, 500u);
  // A second parse without arguments gives the defaults: what the first call set does not carry
  // over.
  const TRoomLoadSettings defaults = ParseCommandLine({}).Options.RoomLoad;
  EXPECT_EQ(defaults.Flood.RoomBurst, 5u);
  EXPECT_EQ(defaults.Flood.GreetingIntervalMs, 600000u);
  // Each row breaks the rules in its own way: zero, no number, above the limit, negative, too
  // large, and no value at all.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--room-burst", "0"},
                                             {"--room-burst", "x"},
                                             {"--batch-bytes", "9000"},
                                             {"--outbox-lines", "-5"},
                                             {"--greeting-interval-s", "99999999999"},
                                             {"--answer-burst"}}) {
    SCOPED_TRACE(bad[0]);
    auto refused = ParseCommandLine(bad);
    EXPECT_FALSE(refused.Ok);
    // The error must name the option, so that the user can find it among several.
    EXPECT_NE(refused.Error.find(bad[0]), std::string::npos) << refused.Error;
  }
}

TEST(CommandLine, TestTimings) {
  TTestTimings t;
  std::string error;
  ASSERT_TRUE(ParseTestTimings("backoff=200,cap=1500,keepalive=1000", t, error)) << error;
  EXPECT_EQ(t.BackoffMs, 200u);
  EXPECT_EQ(t.CapMs, 1500u);
  EXPECT_EQ(t.KeepAliveMs, 1000u);
  // A name that is absent from the list stays unset, so the normal timing can apply.
  EXPECT_FALSE(t.WatchdogMs);
  // A null pointer, as getenv gives for an unset variable, is no error and asks for nothing.
  EXPECT_TRUE(ParseTestTimings(nullptr, t, error));
  // The refusals cover a missing "=", an empty or zero value, letters after the digits, an unknown
  // name, a number that is too large and a comma with nothing after it.
  for (const char* bad :
       {"backoff", "backoff=", "backoff=0", "backoff=1x", "speed=5", "cap=9999999999", "cap=5,"}) {
    SCOPED_TRACE(bad);
    TTestTimings u;
    EXPECT_FALSE(ParseTestTimings(bad, u, error));
  }
}

TEST(CommandLine, WorkDirIsCreatedWithItsParentsOrRefused) {
  namespace fs = std::filesystem;
  // The process number keeps runs at the same time apart, and remove_all clears what an earlier
  // run with that number may have left.
  const fs::path base = fs::temp_directory_path() / ("velmora-wd-" + std::to_string(::getpid()));
  fs::remove_all(base);
  std::string note, error;
  const std::string deep = (base / "a" / "b").string();
  ASSERT_TRUE(PrepareWorkDir(deep, note, error)) << error;
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_NE(note.find("created"), std::string::npos);
  // On the second call the folder is there already: still a success, but the note from the first
  // call must be emptied, as nothing was created.
  ASSERT_TRUE(PrepareWorkDir(deep, note, error));
  EXPECT_TRUE(note.empty());
  const std::string file = (base / "file").string();
  std::ofstream(file) << "x";
  EXPECT_FALSE(PrepareWorkDir(file, note, error));
  EXPECT_NE(error.find("not a folder"), std::string::npos);
  // A folder cannot be made beneath a plain file, so creation itself fails here, with a different
  // message from the case above.
  EXPECT_FALSE(PrepareWorkDir(file + "/below", note, error));
  EXPECT_NE(error.find("cannot create"), std::string::npos);
  fs::remove_all(base);
}

TEST(CommandLine, ServerForms) {
  // A port must lie in 1 to 65535 and consist of digits alone. An IPv6 address needs brackets,
  // since its own colons could not be told from the one before the port; the brackets are dropped
  // from the stored host.
  struct Row {
    const char* arg;
    bool ok;
    const char* host;
    int port;  // -1: none given
  } rows[] = {
      {"oscar.example.org", true, "oscar.example.org", -1},
      {"localhost:5190", true, "localhost", 5190},
      {"[::1]:6000", true, "::1", 6000},
      {"[::1]", true, "::1", -1},
      {"host:0", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:", false, "", 0},
      {"host:12a", false, "", 0},
      {":5190", false, "", 0},
      {"::1", false, "", 0},
      {"[::1]x", false, "", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arg);
    auto r = ParseCommandLine({"--server", row.arg});
    ASSERT_EQ(r.Ok, row.ok) << r.Error;
    // The gateway's address is read the same way, into its own fields.
    auto g = ParseCommandLine({"--gateway", row.arg});
    ASSERT_EQ(g.Ok, row.ok) << g.Error;
    if (!row.ok) {
      // A refused address must not leave half of itself behind, such as the host of "host:0"
      // without its port.
      EXPECT_FALSE(r.Options.ServerHost || r.Options.ServerPort);
      continue;
    }
    EXPECT_EQ(r.Options.ServerHost, row.host);
    EXPECT_EQ(g.Options.GatewayHost, row.host);
    // Guards against the gateway's address ending up in the server's fields.
    EXPECT_FALSE(g.Options.ServerHost);
    if (row.port < 0) {
      // A missing port stays unset and is not stored as 0.
      EXPECT_FALSE(r.Options.ServerPort);
      EXPECT_FALSE(g.Options.GatewayPort);
    } else {
      EXPECT_EQ(r.Options.ServerPort, row.port);
      EXPECT_EQ(g.Options.GatewayPort, row.port);
    }
  }
}

TEST(CommandLine, DirectConnectionsAreOffUnlessAskedFor) {
  EXPECT_FALSE(ParseCommandLine({"--headless"}).Options.Direct);
  auto on = ParseCommandLine({"--headless", "--direct"});
  ASSERT_TRUE(on.Ok) << on.Error;
  EXPECT_TRUE(on.Options.Direct);
  // Without a bind address the field is unset; no address is filled in by the parser.
  EXPECT_EQ(on.Options.DirectBind, std::nullopt);
  auto bound = ParseCommandLine({"--headless", "--direct", "--direct-bind=192.0.2.7"});
  ASSERT_TRUE(bound.Ok) << bound.Error;
  EXPECT_EQ(bound.Options.DirectBind, "192.0.2.7");
  // The window's check box may still turn them on.
  EXPECT_TRUE(ParseCommandLine({"--direct-bind", "10.0.0.1"}).Ok);
  // Headless there is no window to turn direct connections on, so a bind address without --direct
  // could have no effect and is refused.
  EXPECT_FALSE(ParseCommandLine({"--headless", "--direct-bind", "10.0.0.1"}).Ok);
  EXPECT_FALSE(ParseCommandLine({"--direct=1"}).Ok);
  // Exactly four parts of digits, each at most 255, with nothing before or after. Host names, a
  // port, an empty part, a trailing space and the overlong "0001" are refused.
  for (const char* bad : {"", "localhost", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ",
                          "1..2.3", "1.2.3.4:3000", "0001.2.3.4", "-1.2.3.4"}) {
    SCOPED_TRACE(bad);
    auto r = ParseCommandLine({"--direct", "--direct-bind", bad});
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find("dotted IPv4"), std::string::npos) << r.Error;
  }
}

TEST(CommandLine, RefusalsNeverEchoAValue) {
  // Wherever a row carries a value, it is the same marker word, and one search at the end shows
  // that it did not leak. For "--pasword=hunter2" only the part before "=" may be quoted; a bare
  // word may be a misplaced password, so it is not quoted at all.
  struct Row {
    std::vector<std::string> args;
    const char* reason;
  } rows[] = {
      {{"--password", "hunter2"}, "never taken from the command line"},
      {{"--password=hunter2"}, "never taken from the command line"},
      {{"--pasword=hunter2"}, "unknown option --pasword"},
      {{"hunter2"}, "unexpected argument"},
      {{"--uin"}, "needs a value"},
      {{"--headless=hunter2"}, "takes no value"},
      {{"--workdir="}, "needs a folder"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0]);
    auto r = ParseCommandLine(row.args);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find(row.reason), std::string::npos) << r.Error;
    EXPECT_EQ(r.Error.find("hunter2"), std::string::npos) << r.Error;
  }
}

TEST(CommandLine, UsageNamesEveryOption) {
  const std::string usage = UsageText("velmora-bot");
  for (const char* word :
       {"--headless", "--server", "--uin", "--workdir", "--password-file", "--help",
        kPasswordVariable, "--proxy", "--proxy-password-file", kProxyVariable,
        kProxyPasswordVariable, "socks4://", "socks4a://", "socks5://", "https://", "--console",
        "--console-token-file", "--console-open-metrics", "--room-burst", "--room-interval-ms",
        "--answer-burst", "--answer-interval-ms", "--greeting-interval-s", "--batch-bytes",
        "--outbox-lines", "--direct", "--direct-bind"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
}

TEST(CommandLine, ConsoleOptions) {
  auto r = ParseCommandLine({"--console", "127.0.0.1:8080", "--console-token-file=/t",
                             "--console-open-metrics"});
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Options.ConsoleHost, "127.0.0.1");
  EXPECT_EQ(r.Options.ConsolePort, 8080);
  EXPECT_EQ(r.Options.ConsoleTokenFile, "/t");
  EXPECT_TRUE(r.Options.ConsoleOpenMetrics);
  auto v6 = ParseCommandLine({"--console=[::1]:9"});
  ASSERT_TRUE(v6.Ok) << v6.Error;
  EXPECT_EQ(v6.Options.ConsoleHost, "::1");
  // Unlike --server, the console has no port to fall back on, so an address without one is
  // refused.
  for (const char* bad : {"127.0.0.1", "127.0.0.1:0", "127.0.0.1:x", ":8080", "::1:8080"}) {
    EXPECT_FALSE(ParseCommandLine({"--console", bad}).Ok) << bad;
  }
  EXPECT_FALSE(ParseCommandLine({"--console-token-file="}).Ok);

  // An address beyond loopback needs a token, and the open metrics stay on loopback.
  struct TCase {
    std::vector<std::string> args;
    bool ok;
  };
  const TCase cases[] = {
      {{}, true},
      {{"--console", "127.0.0.1:1"}, true},
      {{"--console", "127.8.9.10:1", "--console-open-metrics"}, true},
      {{"--console", "localhost:1"}, true},
      {{"--console", "[::1]:1", "--console-open-metrics"}, true},
      {{"--console", "0.0.0.0:1"}, false},
      {{"--console", "192.168.1.5:1"}, false},
      {{"--console", "[::]:1"}, false},
      {{"--console", "128.0.0.1:1"}, false},
      {{"--console", "0.0.0.0:1", "--console-token-file", "/t"}, true},
      {{"--console", "0.0.0.0:1", "--console-token-file", "/t", "--console-open-metrics"}, false},
      {{"--console-token-file", "/t"}, false},
      {{"--console-open-metrics"}, false},
  };
  for (const TCase& c : cases) {
    auto parsed = ParseCommandLine(c.args);
    // All rows must parse: each option is well formed by itself, and only CheckConsoleOptions
    // looks at the combination.
    ASSERT_TRUE(parsed.Ok) << parsed.Error;
    std::string error;
    EXPECT_EQ(CheckConsoleOptions(parsed.Options, error), c.ok)
        << (c.args.empty() ? "" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    // The error is filled exactly when the check refuses, so a caller may print it without a
    // second test.
    EXPECT_EQ(error.empty(), c.ok) << error;
  }
}

TEST(CommandLine, ConsoleKeyFromTheServiceCredential) {
  const std::string dir = ::testing::TempDir() + "velmora-cred-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/console-token") << "k\n";
  // Parses the arguments, applies the credential folder and returns the token file that results,
  // with "none" for an unset one.
  auto with = [&](std::vector<std::string> args, const char* credentials) {
    TCommandLine o = ParseCommandLine(args).Options;
    TakeConsoleCredential(o, credentials);
    return o.ConsoleTokenFile.value_or("none");
  };
  EXPECT_EQ(with({"--console", "0.0.0.0:1"}, dir.c_str()), dir + "/console-token");
  // A file named on the command line wins over the service's credential.
  EXPECT_EQ(with({"--console", "0.0.0.0:1", "--console-token-file", "/t"}, dir.c_str()), "/t");
  EXPECT_EQ(with({"--console", "0.0.0.0:1"}, nullptr), "none");
  // A folder without the key file leaves the option unset; it does not point to a file that is not
  // there.
  EXPECT_EQ(with({"--console", "0.0.0.0:1"}, "/nonexistent"), "none");
  // Without --console the credential is left alone. Taking it would set a token file without a
  // console, which CheckConsoleOptions refuses.
  EXPECT_EQ(with({}, dir.c_str()), "none");
  std::filesystem::remove_all(dir);
}

TEST(ReadPassword, FileWinsOverTheEnvironmentAndLosesItsLineBreak) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("velmora-pw-" + std::to_string(::getpid())))
          .string();
  // Has a CR LF break and a second line: only the first line is the password, and its inner space
  // must survive.
  std::ofstream(path, std::ios::binary) << "Пароль 1\r\nsecond line\r\n";
  TCommandLine options;
  std::string password, error;

  // Neither source is given: this succeeds with an empty password and leaves it to the caller
  // whether one is needed.
  EXPECT_TRUE(ReadPassword(options, nullptr, password, error));
  EXPECT_EQ(password, "");
  EXPECT_TRUE(ReadPassword(options, "from-env", password, error));
  EXPECT_EQ(password, "from-env");

  options.PasswordFile = path;
  EXPECT_TRUE(ReadPassword(options, "from-env", password, error));
  EXPECT_EQ(password, "Пароль 1");

  options.PasswordFile = path + ".missing";
  // A named file that cannot be read is an error even though the environment has a password.
  // Falling back would hide the mistake, and the password from the call before must not remain
  // either.
  EXPECT_FALSE(ReadPassword(options, "from-env", password, error));
  EXPECT_NE(error.find("password file"), std::string::npos);
  EXPECT_EQ(password, "");
  // A folder is there but cannot be read as a file, so it is refused like a missing one.
  options.PasswordFile = std::filesystem::temp_directory_path().string();
  EXPECT_FALSE(ReadPassword(options, nullptr, password, error));
  std::remove(path.c_str());
}

TEST(CommandLine, ProxyOptionWinsOverTheEnvironment) {
  auto r = ParseCommandLine({"--proxy", "socks5://bot@127.0.0.1:1081", "--proxy-password-file=f"});
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Options.Proxy, (TProxyUrl{TProxyScheme::Socks5, "127.0.0.1", 1081, "bot"}));
  EXPECT_EQ(r.Options.ProxyPasswordFile, "f");
  std::string error;
  // The environment's proxy differs in scheme, host and port, so the host checked next shows which
  // one won.
  ASSERT_TRUE(ResolveProxy(r.Options, "https://other:3128", error));
  EXPECT_EQ(r.Options.Proxy->Host, "127.0.0.1");

  TCommandLine from_env;
  ASSERT_TRUE(ResolveProxy(from_env, "socks4a://tor", error)) << error;
  // No port is given in the URL, so the SOCKS default of 1080 is filled in.
  EXPECT_EQ(from_env.Proxy, (TProxyUrl{TProxyScheme::Socks4a, "tor", 1080, ""}));
  TCommandLine none;
  // An empty variable counts as an unset one: no proxy and no error.
  EXPECT_TRUE(ResolveProxy(none, "", error));
  EXPECT_TRUE(ResolveProxy(none, nullptr, error));
  EXPECT_FALSE(none.Proxy);
  // A password inside the URL is refused, and the message must not show it.
  EXPECT_FALSE(ResolveProxy(none, "socks5://u:hunter2@h", error));
  EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
  // rfind from position 0 tests for a prefix: the message starts with the variable's name, which
  // tells the user where the bad URL came from.
  EXPECT_EQ(error.rfind(kProxyVariable, 0), 0u) << error;

  // A bad URL on the command line is a refusal that does not repeat it.
  auto bad = ParseCommandLine({"--proxy=socks5://u:hunter2@h"});
  EXPECT_FALSE(bad.Ok);
  EXPECT_EQ(bad.Error.find("hunter2"), std::string::npos) << bad.Error;
  EXPECT_FALSE(ParseCommandLine({"--proxy"}).Ok);
}

TEST(ReadProxyPassword, ComesFromTheFileOrTheEnvironmentAndOnlyForAUser) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("velmora-ppw-" + std::to_string(::getpid())))
          .string();
  std::ofstream(path, std::ios::binary) << "p\xc3\xa4ss\nrest\n";
  const TProxyUrl socks5_user{TProxyScheme::Socks5, "h", 1080, "bot"};
  std::string error;

  TCommandLine o;
  o.Proxy = socks5_user;
  ASSERT_TRUE(ReadProxyPassword(o, "from-env", error)) << error;
  EXPECT_EQ(o.ProxyPassword, "from-env");
  // With both sources present the file wins; only its first line is used, and its UTF-8 bytes are
  // kept unchanged.
  o.ProxyPasswordFile = path;
  ASSERT_TRUE(ReadProxyPassword(o, "from-env", error)) << error;
  EXPECT_EQ(o.ProxyPassword, "p\xc3\xa4ss");
  o.ProxyPasswordFile = path + ".missing";
  EXPECT_FALSE(ReadProxyPassword(o, "from-env", error));
  // The password read just before must be wiped, so a failed read cannot leave an old one in use.
  EXPECT_EQ(o.ProxyPassword, "");

  struct TCase {
    std::optional<TProxyUrl> proxy;
    bool file;
    bool ok;
    const char* says;
  };
  // The environment password is passed in for all rows, so even the rows without a file have one
  // to place. SOCKS4 has no field for it, and SOCKS5 and HTTPS can send it only together with a
  // user name.
  const TCase cases[] = {
      {std::nullopt, false, true, ""},  // a stale variable without a proxy is ignored
      {std::nullopt, true, false, "needs a proxy"},
      {TProxyUrl{TProxyScheme::Socks4, "h", 1080, "id"}, false, false, "SOCKS4 has no password"},
      {TProxyUrl{TProxyScheme::Socks4a, "h", 1080, ""}, false, false, "SOCKS4 has no password"},
      {TProxyUrl{TProxyScheme::Socks5, "h", 1080, ""}, false, false, "needs a user name"},
      {TProxyUrl{TProxyScheme::Https, "h", 8080, ""}, true, false, "needs a user name"},
      {TProxyUrl{TProxyScheme::Https, "h", 8080, "me"}, true, true, ""},
  };
  for (const TCase& c : cases) {
    TCommandLine options;
    options.Proxy = c.proxy;
    if (c.file) options.ProxyPasswordFile = path;
    error.clear();
    EXPECT_EQ(ReadProxyPassword(options, "secret", error), c.ok) << c.says;
    // An accepted row expects an empty text, which find() meets in any string, so the same line
    // serves both outcomes.
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    if (!c.ok) {
      EXPECT_EQ(options.ProxyPassword, "");
    }
  }
  TCommandLine too_long;
  too_long.Proxy = socks5_user;
  // 255 bytes is the longest password accepted here: SOCKS5 sends its length in a single byte, so
  // 256 would not fit. The same options are used again to show that the refusal does not stick.
  EXPECT_FALSE(ReadProxyPassword(too_long, std::string(256, 'x').c_str(), error));
  EXPECT_TRUE(ReadProxyPassword(too_long, std::string(255, 'x').c_str(), error)) << error;
  std::remove(path.c_str());
}

}  // namespace
}  // namespace bot

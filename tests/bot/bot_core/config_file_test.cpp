#include "bot/bot_core/config_file.h"

#include <gtest/gtest.h>

#include <map>

namespace bot {
namespace {

// The files LoadSettings may read, by name.
std::map<std::string, std::string>& Files() {
  static std::map<std::string, std::string> files;
  return files;
}

bool ReadFake(const std::string& path, std::string& bytes) {
  auto it = Files().find(path);
  if (it == Files().end()) return false;
  bytes = it->second;
  return true;
}

TEST(ConfigFile, GoodFilesGiveTheOptionsInTheFilesOrder) {
  std::vector<TGivenOption> got;
  std::string error;
  ASSERT_TRUE(ParseConfigText("# a service\n"
                              "uin = 100100\n"
                              "server = \"127.0.0.1:5191\"\n"
                              "\n"
                              "headless = true\n"
                              "no-reconnect = false\n"
                              "workdir = '/var/lib/velmora/100100'\n",
                              "bot.conf", got, error))
      << error;
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].Name, "uin");
  EXPECT_EQ(got[0].Value, "100100");
  EXPECT_EQ(got[0].Line, 2);
  EXPECT_EQ(got[1].Name, "server");
  EXPECT_EQ(got[1].Line, 3);
  EXPECT_EQ(got[2].Name, "headless");
  EXPECT_FALSE(got[2].Value);  // a switch; false ones are left out
  EXPECT_EQ(got[3].Value, "/var/lib/velmora/100100");
  EXPECT_EQ(got[3].Line, 7);

  ASSERT_TRUE(ParseConfigText("", "empty.conf", got, error)) << error;
  EXPECT_TRUE(got.empty());
}

TEST(ConfigFile, BadFilesAreRefusedWithTheirLine) {
  const struct {
    const char* name;
    const char* text;
    const char* error;
  } cases[] = {
      {"unknown key", "uin = 1\nserevr = \"h\"\n", "bot.conf:2: unknown key serevr"},
      {"not TOML", "uin = 1\n\nserver = \n", "bot.conf:3: "},
      {"duplicate key", "uin = 1\nuin = 2\n", "bot.conf:2: "},
      {"bad port", "\n\nserver = \"h:99999\"\n", "bot.conf:3: --server wants HOST or HOST:PORT"},
      {"switch with a text", "headless = \"yes\"\n", "bot.conf:1: headless is a switch"},
      {"value as a switch", "server = true\n", "bot.conf:1: server wants a value"},
      {"empty value", "log-file = \"\"\n", "bot.conf:1: --log-file needs a file"},
      {"array", "server = [\"a\", \"b\"]\n", "bot.conf:1: server wants one text"},
      {"section", "[bot]\nuin = 1\n", "bot.conf:1: unknown key bot"},
      {"password in the clear", "password = \"x\"\n", "bot.conf:1: the password is never"},
      {"nested config", "config = \"other.conf\"\n", "bot.conf:1: config is no setting"},
      {"help", "help = true\n", "bot.conf:1: help is no setting"},
      {"dashes", "\"--uin\" = 5\n", "bot.conf:1: unknown key --uin"},
      {"proxy", "proxy = \"ftp://x\"\n", "bot.conf:1: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TGivenOption> got;
    std::string error;
    EXPECT_FALSE(ParseConfigText(c.text, "bot.conf", got, error));
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

TEST(ConfigFile, TheCommandLineWinsAndEveryOptionHasItsKey) {
  Files()["a.conf"] =
      "server = \"file.host:5191\"\nuin = 100100\nlog-file = \"/var/log/a.log\"\n"
      "reconnect-always = true\nproxy = \"socks5://bot@127.0.0.1:1080\"\n";
  auto r = LoadSettings({"--config", "a.conf", "--server=cmd.host", "--headless"}, ReadFake);
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Options.ServerHost, "cmd.host");
  EXPECT_FALSE(r.Options.ServerPort);  // the file's port went with the file's server
  EXPECT_EQ(r.Options.Uin, "100100");
  EXPECT_EQ(r.Options.LogFile, "/var/log/a.log");
  EXPECT_TRUE(r.Options.ReconnectAlways);
  EXPECT_TRUE(r.Options.Headless);
  ASSERT_TRUE(r.Options.Proxy);
  EXPECT_EQ(r.Options.Proxy->User, "bot");

  // A switch on the command line that excludes one in the file is still a conflict.
  auto conflict = LoadSettings({"--config=a.conf", "--no-reconnect"}, ReadFake);
  EXPECT_FALSE(conflict.Ok);
  EXPECT_NE(conflict.Error.find("a.conf with the command line: "), std::string::npos);

  auto missing = LoadSettings({"--config", "none.conf"}, ReadFake);
  EXPECT_FALSE(missing.Ok);
  EXPECT_EQ(missing.Error, "cannot read the configuration file none.conf");
  Files()["bad.conf"] = "uin = 1\nnope = 2\n";
  EXPECT_EQ(LoadSettings({"--config", "bad.conf", "--uin", "5"}, ReadFake).Error,
            "bad.conf:2: unknown key nope");
}

TEST(ConfigFile, OptionsAddedElsewhereHaveTheirKeysToo) {
  std::string text = "console = \"127.0.0.1:8080\"\nconsole-open-metrics = true\n"
                     "log-keep-days = 7\nbroadcast-interval = 15\n";
  for (const TRoomLoadOption& option : RoomLoadOptions()) {
    text += std::string(option.Name).substr(2) + " = " + std::to_string(option.Min) + "\n";
  }
  Files()["load.conf"] = text;
  auto r = LoadSettings({"--config", "load.conf"}, ReadFake);
  ASSERT_TRUE(r.Ok) << r.Error << "\n" << text;
  EXPECT_EQ(r.Options.ConsoleHost, "127.0.0.1");
  EXPECT_EQ(r.Options.ConsolePort, 8080);
  EXPECT_TRUE(r.Options.ConsoleOpenMetrics);
  EXPECT_EQ(r.Options.LogKeepDays, 7u);
  EXPECT_EQ(r.Options.BroadcastMinutes, 15u);
  EXPECT_EQ(r.Options.Given.size(), 4 + RoomLoadOptions().size());
}

TEST(ConfigFile, PrintedSettingsReadBackTheSame) {
  Files()["b.conf"] = "uin = 100100\nworkdir = \"/srv/a \\\"b\\\"\"\nheadless = true\n";
  auto r = LoadSettings({"--config", "b.conf", "--print-config", "--uin", "100200",
                         "--log-file", "/tmp/x.log"},
                        ReadFake);
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_TRUE(r.Options.PrintConfig);
  const std::string text = ConfigText(r.Options);
  EXPECT_NE(text.find("workdir = \"/srv/a \\\"b\\\"\"  # b.conf:2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("headless = true  # b.conf:3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("uin = 100200  # command line\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("100100"), std::string::npos) << text;

  Files()["printed.conf"] = text;
  auto again = LoadSettings({"--config", "printed.conf"}, ReadFake);
  ASSERT_TRUE(again.Ok) << again.Error;
  EXPECT_EQ(again.Options.Uin, "100200");
  EXPECT_EQ(again.Options.WorkDir, "/srv/a \"b\"");
  EXPECT_EQ(again.Options.LogFile, "/tmp/x.log");
  EXPECT_TRUE(again.Options.Headless);
}

}  // namespace
}  // namespace bot

// velmora-bot: the chat bot headless (--headless); velmora-bot-window, built from this same
// file, also has its window.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bot/app/headless_bot.h"
#include "bot/bot_core/command_line.h"
#include "bot/bot_core/config_file.h"
#include "bot/bot_core/stop_signals.h"
#include "platform/files.h"
#ifdef VELMORA_HAVE_WINDOW
#include "bot/window/run_window.h"
#endif

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the blocked stop signals and
  // only the watcher receives them.
  bot::BlockStopSignals();

#ifdef VELMORA_HAVE_WINDOW
  // Names the program in its messages and in the help and version texts; it is fixed when the file
  // is built, not taken from argv[0].
  const std::string program = "velmora-bot-window";
#else
  const std::string program = "velmora-bot";
#endif
  // argv + 1 leaves out the program's own name, so only the arguments proper reach the parser.
  const bot::TCommandLineResult parsed =
      bot::LoadSettings(std::vector<std::string>(argv + 1, argv + argc),
                        [](const std::string& path, std::string& bytes) {
                          // A directory is refused before the read, since on Linux opening one as
                          // a file can succeed and only reading it fails.
                          return !platform::DirectoryExists(path) && platform::ReadFile(path, bytes);
                        });
  if (!parsed.Ok) {
    std::cerr << program << ": " << parsed.Error << "\nTry '" << program << " --help'.\n";
    return bot::kExitUsage;
  }
  bot::TCommandLine options = parsed.Options;
  // Help, version and the printed settings end the run before any password is looked for or the
  // working folder is touched, so they work without a UIN. With several given, help wins, then
  // version.
  if (options.Help) {
    std::cout << bot::UsageText(program);
    return bot::kExitOk;
  }
  if (options.Version) {
    std::cout << bot::VersionText(program);
    return bot::kExitOk;
  }
  if (options.PrintConfig) {
    std::cout << bot::ConfigText(options);
    return bot::kExitOk;
  }

#ifndef VELMORA_HAVE_WINDOW
  if (!options.Headless) {
    std::cerr << program << ": runs headless only: give --headless (the window is " << program
              << "-window)\n";
    return bot::kExitUsage;
  }
#endif
  std::string password, error;
  // Comes before CheckConsoleOptions, so that the check sees the options with the credential
  // already applied. getenv gives null when the variable is unset.
  bot::TakeConsoleCredential(options, std::getenv("CREDENTIALS_DIRECTORY"));
  if (!bot::CheckConsoleOptions(options, error)) {
    std::cerr << program << ": " << error << "\n";
    return bot::kExitUsage;
  }
  if (!bot::TakeStartSettings(options, password, error)) {
    std::cerr << program << ": " << error << "\n";
    return bot::kExitUsage;
  }

  bot::TTestTimings test_timings;
  // Read ahead of PrepareWorkDir, so a malformed value ends the run before the working folder is
  // prepared.
  if (!bot::ParseTestTimings(std::getenv(bot::kTestTimingsVariable), test_timings, error)) {
    std::cerr << program << ": " << error << "\n";
    return bot::kExitUsage;
  }
  std::string note;
  if (!bot::PrepareWorkDir(options.WorkDir, note, error)) {
    std::cerr << program << ": " << error << "\n";
    return bot::kExitUsage;
  }
  if (!note.empty()) std::cerr << program << ": " << note << "\n";

  bot::TBotTimings timings;
  bot::TBackoffSettings backoff;
  bot::ApplyTestTimings(test_timings, timings, backoff);
  if (options.Headless) {
    // Only the headless run insists on a UIN and a password here; the window has fields to type
    // them into. An empty UIN counts as none.
    if (!options.Uin || options.Uin->empty()) {
      std::cerr << program << ": no UIN: give the bot's UIN with --uin N\n";
      return bot::kExitUsage;
    }
    if (password.empty()) {
      std::cerr << program << ": no password: set " << bot::kPasswordVariable
                << " or give --password-file FILE\n";
      return bot::kExitUsage;
    }
    return bot::RunHeadless(options, password, std::cout, std::cerr, timings, backoff);
  }
#ifdef VELMORA_HAVE_WINDOW
  // Asked before RunWindow because Qt ends the whole process when it finds no display, which would
  // leave no chance to print this hint.
  if (!bot::DisplayAvailable()) {
    std::cerr << program << ": no display to open the window on; use --headless\n";
    return bot::kExitUsage;
  }
  return bot::RunWindow(argc, argv, options, password, timings, backoff);
#else
  return bot::kExitUsage;  // refused above
#endif
}

// The settings of a run: the command line over the configuration file (--config FILE). The
// file is TOML whose keys are the command line's option names without the dashes
// (server = "host:5190", headless = true, log-keep-days = 30); each key goes through the same
// parser as the option, so every option has its key. The command line wins over the file.
// A refused key names the file and its line. Pure functions of the texts they are given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_core/command_line.h"

namespace bot {

// The key = value lines of a configuration file, as options in the file's order. False with
// "FILE:LINE: reason" for a file that is no TOML, a key that is no setting, or a value the
// option refuses. `name` is the file's name for the error texts.
bool ParseConfigText(std::string_view text, const std::string& name,
                     std::vector<TGivenOption>& options, std::string& error);

// The arguments (without the program name) over the file named by --config, read with
// `read_file` (false when the file cannot be read). The result is that of ParseCommandLine
// over the file's settings that the command line does not give, then the command line.
TCommandLineResult LoadSettings(const std::vector<std::string>& args,
                                bool (*read_file)(const std::string& path, std::string& bytes));

// The settings in force as a configuration file (what --print-config shows): one key = value
// line per setting given, the last of each name, each with a comment saying where it came
// from. Reading it back gives the same settings.
std::string ConfigText(const TCommandLine& options);

}  // namespace bot

/*
 * Turns the flat key = value lines of a TOML text into command-line options, merges them with the
 * real arguments and writes settings back out as TOML. Each key is rebuilt as an argument and
 * tried alone through ParseCommandLine, so what a setting accepts is decided there. LoadSettings
 * parses the arguments first to find the file, then parses the file's settings and the arguments
 * again as one list. The line number kept in each option travels along that path, and ConfigText
 * uses it to tell where a setting came from.
 */
#include "bot/bot_core/config_file.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include <toml++/toml.h>

namespace bot {
namespace {

// The = form keeps name and value in one argument, so a value that begins with a dash cannot be
// taken for another option.
std::string Argument(const TGivenOption& option) {
  return "--" + option.Name + (option.Value ? "=" + *option.Value : std::string());
}

// A key's value as the option's text; false for an array, a table or a date.
bool ValueText(const toml::node& node, std::optional<std::string>& value, bool& is_switch) {
  is_switch = false;
  if (const auto* s = node.as_string()) {
    value = s->get();
  } else if (const auto* i = node.as_integer()) {
    value = std::to_string(i->get());
  } else if (const auto* f = node.as_floating_point()) {
    std::ostringstream text;
    text << f->get();
    value = text.str();
  } else if (const auto* b = node.as_boolean()) {
    is_switch = true;
    // true becomes an option without a value, as a switch is written on the command line. false
    // keeps the text "false" as a mark, which ParseConfigText later uses to drop the setting.
    value = b->get() ? std::optional<std::string>() : std::optional<std::string>("false");
  } else {
    return false;
  }
  return true;
}

// Checks one key = value as the command line would take it and says why it is refused.
bool CheckOption(const TGivenOption& option, bool is_switch, std::string& why) {
  const std::string& key = option.Name;
  // These names would change meaning once put behind the dashes: a key a=b with value c would give
  // --a=b=c, which names option a. They are refused before an argument is built.
  if (key.empty() || key.find('=') != std::string::npos || key[0] == '-') {
    why = "unknown key " + key;
    return false;
  }
  TGivenOption probe = option;
  if (is_switch) probe.Value.reset();  // false is checked as the switch itself
  const TCommandLineResult r = ParseCommandLine({Argument(probe)});
  // Exactly one entry in Given means the argument is a real setting. One that parses but leaves
  // Given empty, such as config or help, gets the refusal below.
  if (r.Ok && r.Options.Given.size() == 1) return true;
  if (r.Ok) {
    why = key + " is no setting of a configuration file";
  } else if (r.Error.rfind("unknown option", 0) == 0) {
    // The cases are told apart by the wording of ParseCommandLine's errors, so changing those
    // texts there changes which reason appears here.
    why = "unknown key " + key;
  } else if (r.Error.find("takes no value") != std::string::npos) {
    why = key + " is a switch: true or false";
  } else if (is_switch && r.Error.find("needs a value") != std::string::npos) {
    why = key + " wants a value, not true or false";
  } else {
    // The option's own reason, in the option's words.
    why = r.Error;
  }
  return false;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04X", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A plain decimal number is written as a TOML integer, anything else as a string.
std::string TomlValue(const std::string& value) {
  // Eighteen digits always fit TOML's signed 64-bit integer. TOML allows no leading zeros, so 5190
  // and 0 are written bare but 007 is quoted, which also keeps its zeros when read back.
  const bool number = !value.empty() && value.size() <= 18 &&
                      std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                      (value[0] != '0' || value.size() == 1);
  return number ? value : Quoted(value);
}

}  // namespace

bool ParseConfigText(std::string_view text, const std::string& name,
                     std::vector<TGivenOption>& options, std::string& error) {
  options.clear();
  toml::table table;
  try {
    // A key given twice is already an error for the TOML parser, so the entries below have
    // distinct names.
    table = toml::parse(text, name);
  } catch (const toml::parse_error& e) {
    error = name + ":" + std::to_string(e.source().begin.line) + ": " +
            std::string(e.description());
    return false;
  }
  struct TEntry {
    TGivenOption Option;
    bool IsSwitch = false;
  };
  std::vector<TEntry> entries;
  for (auto&& [key, node] : table) {
    TEntry entry;
    entry.Option.Name = std::string(key.str());
    entry.Option.Line = static_cast<int>(key.source().begin.line);
    const std::string at = name + ":" + std::to_string(entry.Option.Line) + ": ";
    // A dotted key such as a.b = 1 also arrives as a table and is refused here along with
    // [sections].
    if (node.is_table()) {
      error = at + "unknown key " + entry.Option.Name + " (a configuration file has no sections)";
      return false;
    }
    if (!ValueText(node, entry.Option.Value, entry.IsSwitch)) {
      error = at + entry.Option.Name + " wants one text, number or true/false";
      return false;
    }
    entries.push_back(std::move(entry));
  }
  // A table keeps its keys sorted; the settings go in the file's order.
  std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
    return a.Option.Line < b.Option.Line;
  });
  for (TEntry& entry : entries) {
    std::string why;
    if (!CheckOption(entry.Option, entry.IsSwitch, why)) {
      error = name + ":" + std::to_string(entry.Option.Line) + ": " + why;
      return false;
    }
    // A switch set to false is simply not given.
    if (entry.IsSwitch && entry.Option.Value) continue;
    options.push_back(std::move(entry.Option));
  }
  return true;
}

TCommandLineResult LoadSettings(const std::vector<std::string>& args,
                                bool (*read_file)(const std::string& path, std::string& bytes)) {
  TCommandLineResult given = ParseCommandLine(args);
  // Arguments that are wrong by themselves are reported before the file is opened.
  if (!given.Ok || !given.Options.ConfigFile) return given;
  const std::string path = *given.Options.ConfigFile;
  std::string bytes;
  std::vector<TGivenOption> file_options;
  std::string error;
  if (!read_file(path, bytes)) {
    error = "cannot read the configuration file " + path;
  } else if (ParseConfigText(bytes, path, file_options, error)) {
    std::set<std::string> on_command_line;
    for (const TGivenOption& option : given.Options.Given) on_command_line.insert(option.Name);
    std::vector<std::string> merged;
    std::vector<int> lines;
    for (const TGivenOption& option : file_options) {
      // Leaving out the whole setting makes the command line win whatever the parser does with
      // repeats. A switch set to false in the file is absent from file_options, so it cannot undo
      // the same switch on the command line.
      if (on_command_line.count(option.Name)) continue;
      merged.push_back(Argument(option));
      lines.push_back(option.Line);
    }
    // The file's settings must come first, since the loop below matches them to Given by position.
    // args still holds --config, so the merged result keeps ConfigFile for ConfigText.
    merged.insert(merged.end(), args.begin(), args.end());
    // Each setting passed on its own before; this parse can still refuse the combination.
    TCommandLineResult all = ParseCommandLine(merged);
    if (!all.Ok) {
      all.Error = path + " with the command line: " + all.Error;
      return all;
    }
    // Each setting of the file became one given option, in the same order.
    for (size_t i = 0; i < lines.size() && i < all.Options.Given.size(); ++i) {
      all.Options.Given[i].Line = lines[i];
    }
    return all;
  }
  TCommandLineResult refused;
  refused.Error = error;
  return refused;
}

std::string ConfigText(const TCommandLine& options) {
  // The last value of each name, in the order the names first appeared.
  std::vector<std::string> order;
  // The pointers refer into options.Given, which stays unchanged for the whole call.
  std::map<std::string, const TGivenOption*> last;
  for (const TGivenOption& option : options.Given) {
    if (!last.count(option.Name)) order.push_back(option.Name);
    last[option.Name] = &option;
  }
  std::string text = "# The settings in force; the password is never shown.\n";
  for (const std::string& name : order) {
    const TGivenOption& option = *last[name];
    text += name + " = " + (option.Value ? TomlValue(*option.Value) : std::string("true"));
    text += option.Line ? "  # " + (options.ConfigFile ? *options.ConfigFile : std::string()) +
                              ":" + std::to_string(option.Line)
                        : std::string("  # command line");
    text += "\n";
  }
  return text + "# Every other option has its default (see --help).\n";
}

}  // namespace bot

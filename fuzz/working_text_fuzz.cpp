// Feeds arbitrary bytes to what reads the operator's files: the working-file decoder and the
// configuration file. Nothing reads outside its input; a text in UTF-8 or UTF-16 is written
// back to the same lines in its own encoding; a refused configuration names its file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_core/config_file.h"
#include "bot/bot_core/working_files.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const bot::TTextEncoding encoding = bot::DetectEncoding(in);
  const bot::TLines lines = bot::SplitLines(bot::DecodeTextBytes(in));
  const std::string written = bot::EncodeLines(lines, encoding);
  if (encoding != bot::TTextEncoding::Cp1251) {
    Check(bot::SplitLines(bot::DecodeTextBytes(written)) == lines);
  }

  std::vector<bot::TGivenOption> options;
  std::string error;
  if (!bot::ParseConfigText(in, "f.conf", options, error)) {
    Check(error.rfind("f.conf:", 0) == 0);
  } else {
    for (const auto& option : options) Check(option.Line > 0 && !option.Name.empty());
  }
  return 0;
}

// Feeds arbitrary bytes to every text conversion and checks the properties that hold for any
// input: outputs never grow past what their input allows and the reversible pairs reverse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "icq/works/text_conv.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  Check(RTFToPlain(in).size() <= size);
  Check(UTF8MixedToText(in).size() <= size);
  Check(UCS2BEToText(in).size() <= size / 2);
  Check(UTF8ToText(in).size() <= size);
  Check(UTF8ToText(TextToUTF8(in)) == in);
  Check(HexToText(TextToHex(in)) == in);
  Check(HexToText(in).size() == (size + 1) / 2);
  Check(Base64Encode(in).size() == (size + 2) / 3 * 4);
  (void)HexTextToInt(in);

  if (size >= 9) {
    // Arbitrary tag names against the rest of the input.
    const size_t name_len = data[0] % 8;
    const std::string value = GetTagValue(in.substr(1, name_len), in.substr(1 + name_len));
    Check(value.size() <= size);
    uint64_t v = 0;
    for (size_t i = 1; i < 9; ++i) v = v << 8 | data[i];
    Check(HexTextToInt(IntToHexText(8, v)) == static_cast<uint32_t>(v));
    Check(IntToHexText(data[0] % 40, v).size() == data[0] % 40u);
  }

  std::vector<std::string> list;
  FEFieldsToList(in, list);
  size_t total = 0;
  for (const std::string& line : list) total += line.size();
  Check(total <= size);
  return 0;
}

// Feeds arbitrary bytes to the reader of the ICQ meta replies, SNAC(15,03): offline messages
// and every 0x07DA reply, with the properties that hold for any reply.
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "fuzz/reader.h"
#include "icq/works/readers_meta.h"

using namespace fuzz_reader;

namespace {

size_t Sum(const std::vector<std::string>& texts) {
  size_t total = 0;
  for (const std::string& t : texts) total += t.size();
  return total;
}
// Only the Text of an entry is counted; anything else it carries stays outside the bound.
size_t Sum(const std::vector<TCodedText>& entries) {
  size_t total = 0;
  for (const TCodedText& e : entries) total += e.Text.size();
  return total;
}

// The bytes of text a body holds, and its entries (each entry reads at least its own bytes).
size_t TextOf(const TMetaBody& body) {
  // std::visit needs the same return type for every alternative, so the lambda names size_t;
  // otherwise the literal 0 of the last branch would make it int for those types and the visit
  // would not compile.
  return std::visit(
      [](const auto& b) -> size_t {
        using T = std::decay_t<decltype(b)>;
        // The constexpr form drops the branches that do not match T. A plain if would have to
        // compile b.Emails and the like for every body type.
        if constexpr (std::is_same_v<T, TOfflineMessage>) {
          return b.Text.size();
        } else if constexpr (std::is_same_v<T, TGeneralInfo>) {
          return b.NickName.size() + b.FirstName.size() + b.LastName.size() + b.Email.size() +
                 b.City.size() + b.State.size() + b.Phone.size() + b.Fax.size() + b.Street.size() +
                 b.Cellular.size() + b.Zip.size();
        } else if constexpr (std::is_same_v<T, TWorkInfo>) {
          return b.City.size() + b.State.size() + b.Phone.size() + b.Fax.size() + b.Address.size() +
                 b.Zip.size() + b.Company.size() + b.Department.size() + b.Position.size() +
                 b.HomePage.size();
        } else if constexpr (std::is_same_v<T, TMoreInfo>) {
          return b.HomePage.size();
        } else if constexpr (std::is_same_v<T, TAboutInfo>) {
          return b.About.size();
        } else if constexpr (std::is_same_v<T, TMoreEmails>) {
          // The count has its own check because the sum cannot show it: 300 empty strings add up
          // to 0 bytes and would pass the bound.
          Check(b.Emails.size() <= 255);
          return Sum(b.Emails);
        } else if constexpr (std::is_same_v<T, TInterests>) {
          Check(b.Interests.size() <= 255);
          return Sum(b.Interests);
        } else if constexpr (std::is_same_v<T, TBackground>) {
          // The limit holds for each list by itself, so the two together may reach 510 entries.
          Check(b.Pasts.size() <= 255 && b.Affiliations.size() <= 255);
          return Sum(b.Pasts) + Sum(b.Affiliations);
        } else if constexpr (std::is_same_v<T, TShortInfo>) {
          return b.NickName.size() + b.FirstName.size() + b.LastName.size() + b.Email.size();
        } else if constexpr (std::is_same_v<T, TSearchResult>) {
          return b.NickName.size() + b.FirstName.size() + b.LastName.size() + b.Email.size();
        } else if constexpr (std::is_same_v<T, TSMSAck>) {
          return b.Source.size() + b.Network.size() + b.MessageId.size();
        } else {
          // An empty body and any type not named above count as no text. A new body type with
          // strings needs its own branch, or its text escapes the bound.
          return 0;
        }
      },
      body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TMetaReply reply = ReadTwice(data, size, ReadMetaReply);
  // This holds one way only: a reply with a nonzero Type may still have an empty body.
  if (reply.Type == 0) Check(std::holds_alternative<std::monostate>(reply.Body));
  if (std::holds_alternative<TOfflineMessage>(reply.Body)) Check(reply.Type == 0x0041);
  CheckBounded(TextOf(reply.Body));
  return 0;
}

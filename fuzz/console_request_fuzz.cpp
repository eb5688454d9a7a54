// Feeds arbitrary request fields to the console's access rules and its escaping: no read
// outside the input, a page or action is allowed only with the live session's cookie (and an
// action only with its CSRF token), and escaped text holds no markup character.
//
// Input: method, path, Cookie header, Authorization header and csrf field, separated by NUL
// bytes; a first byte with bit 0 set sends the live session's cookie, bit 1 its CSRF token.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bot/console/console_access.h"
#include "bot/console/console_pages.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> fields;
  while (fields.size() < 5) {
    const size_t end = in.find('\0');
    fields.emplace_back(in.substr(0, end));
    if (end == std::string_view::npos) break;
    in.remove_prefix(end + 1);
  }
  fields.resize(5);

  static uint64_t now = 0;
  bot::TConsoleAccess access(bot::TConsoleAccess::TSettings{"fuzz-key-0123456789abcdef", false},
                             [] { return ++now; });
  const auto session = access.LogIn("fuzz-key-0123456789abcdef");
  Check(session.has_value());
  bot::TAccessRequest request{fields[0], fields[1], fields[2], fields[3], fields[4]};
  if (flags & 1) request.Cookie += "; velmora_session=" + session->Id;
  if (flags & 2) request.Csrf = session->Csrf;
  const bot::TAccessVerdict verdict = access.Check(request);
  const std::string cookie = bot::CookieValue(request.Cookie, bot::kSessionCookie);
  if (verdict.Access == bot::TAccess::Allow) {
    if (verdict.Kind == bot::TRouteKind::Page || verdict.Kind == bot::TRouteKind::Action) {
      Check(verdict.Session == session->Id && cookie == session->Id);
    }
    if (verdict.Kind == bot::TRouteKind::Action) Check(request.Csrf == session->Csrf);
  }
  Check(verdict.Session.empty() || verdict.Session == session->Id);

  for (const std::string& field : fields) {
    const std::string escaped = bot::HtmlEscape(field);
    Check(escaped.find_first_of("<>\"'") == std::string::npos);
    for (size_t at = escaped.find('&'); at != std::string::npos; at = escaped.find('&', at + 1)) {
      const std::string_view rest = std::string_view(escaped).substr(at);
      Check(rest.substr(0, 5) == "&amp;" || rest.substr(0, 4) == "&lt;" ||
            rest.substr(0, 4) == "&gt;" || rest.substr(0, 6) == "&quot;" ||
            rest.substr(0, 5) == "&#39;");
    }
  }
  return 0;
}

// Who may use the operator's console: the route table (which paths exist, with which method,
// and what each needs), the login with the console's token, the browser sessions with their
// CSRF tokens, and the verdict for one request. No HTTP here: the server hands in the few
// header and form values that matter. Safe from many threads (one lock); the token, the
// session ids and the CSRF tokens are never returned in an error or logged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace bot {

// Public: the login page and the static files. Probe: /metrics and /healthz, open on loopback
// when the operator allows it, else a session or the token as a bearer. Page: a GET that needs
// a session. Action: a POST that needs a session and its CSRF token.
enum class TRouteKind { Public, Probe, Page, Action };

struct TRoute {
  const char* Method;
  const char* Path;
  TRouteKind Kind;
};

// Every route of the console; the server registers exactly these.
const std::vector<TRoute>& ConsoleRoutes();

struct TAccessRequest {
  std::string Method, Path;
  std::string Cookie;         // the Cookie header, whole
  std::string Authorization;  // the Authorization header
  std::string Csrf;           // the form's csrf field (actions only)
};

enum class TAccess {
  Allow,
  NotFound,      // no such path: 404
  BadMethod,     // the path exists with another method: 405
  LogIn,         // a page without a (live) session: off to the login page
  Unauthorized,  // an action or probe without a session or token: 401
  BadCsrf,       // an action whose CSRF token is missing or wrong: 403
};

struct TAccessVerdict {
  TAccess Access = TAccess::NotFound;
  TRouteKind Kind = TRouteKind::Public;
  std::string Session;  // the live session of the request, if any
};

inline constexpr const char* kSessionCookie = "velmora_session";

class TConsoleAccess {
 public:
  struct TSettings {
    std::string Token;        // never empty
    bool OpenProbes = false;  // /metrics and /healthz without a session
    size_t MaxSessions = 16;  // the oldest session goes when a new one would exceed this
    uint64_t IdleMs = 12ull * 3600 * 1000;  // a session unused this long is stale
  };
  struct TNewSession {
    std::string Id;    // the cookie's value
    std::string Csrf;  // goes into every form of the session's pages
  };

  // `now_ms`: a monotonic clock (tests step it); the steady clock by default.
  explicit TConsoleAccess(TSettings settings, std::function<uint64_t()> now_ms = {});

  // A new session for the right token; none for a wrong one.
  std::optional<TNewSession> LogIn(std::string_view token);
  void LogOut(const std::string& session);
  // The verdict for a request; a session it finds live counts as used now.
  TAccessVerdict Check(const TAccessRequest& request);
  // The session's CSRF token; empty for an unknown one.
  std::string CsrfOf(const std::string& session) const;
  // One message for the session's next page (the result of its last action).
  void SetFlash(const std::string& session, std::string text);
  std::string TakeFlash(const std::string& session);

 private:
  struct TSession {
    std::string Csrf;
    std::string Flash;
    uint64_t LastUsedMs = 0;
  };
  // The live session named by the Cookie header; end() when none. REQUIRES: mutex_ held.
  std::map<std::string, TSession>::iterator LiveSession(const std::string& cookie_header);

  TSettings settings_;
  std::function<uint64_t()> now_ms_;
  mutable std::mutex mutex_;
  std::map<std::string, TSession> sessions_;
};

// The cookie `name` from a Cookie header; empty when absent.
std::string CookieValue(std::string_view header, std::string_view name);
// The Set-Cookie value of a session: HttpOnly, SameSite=Strict, the whole console's path.
std::string SessionCookieHeader(const std::string& id);
// The Set-Cookie value that ends the session cookie in the browser.
std::string ExpiredCookieHeader();
// Compares two secrets in time that depends on their lengths only.
bool SameSecret(std::string_view a, std::string_view b);
// 32 random bytes from the kernel as 64 hex digits.
std::string RandomToken();

}  // namespace bot

/*
 * Decides whether a console request may go ahead and keeps the login sessions, in memory only, in
 * a map keyed by session id. LogIn adds an entry once the token matches; Check then finds the
 * route, looks up the session through the cookie and returns its id, which the caller uses for
 * CsrfOf, SetFlash, TakeFlash and LogOut. Each of these takes mutex_ itself for the map, and the
 * mutex is not recursive, so none may be called with it held.
 */
#include "bot/console/console_access.h"

#include <sys/random.h>

#include <chrono>
#include <vector>

namespace bot {

const std::vector<TRoute>& ConsoleRoutes() {
  static const std::vector<TRoute> routes = {
      {"GET", "/login", TRouteKind::Public},        {"POST", "/login", TRouteKind::Public},
      {"GET", "/console.js", TRouteKind::Public},   {"GET", "/console.css", TRouteKind::Public},
      {"GET", "/metrics", TRouteKind::Probe},       {"GET", "/healthz", TRouteKind::Probe},
      {"GET", "/", TRouteKind::Page},               {"GET", "/room", TRouteKind::Page},
      {"GET", "/room/members", TRouteKind::Page},   {"GET", "/lists", TRouteKind::Page},
      {"GET", "/texts", TRouteKind::Page},          {"GET", "/log", TRouteKind::Page},
      {"GET", "/log/lines", TRouteKind::Page},      {"POST", "/logout", TRouteKind::Action},
      {"POST", "/room/kick", TRouteKind::Action},   {"POST", "/room/ban", TRouteKind::Action},
      {"POST", "/lists/add", TRouteKind::Action},   {"POST", "/lists/remove", TRouteKind::Action},
      {"POST", "/texts/save", TRouteKind::Action},
  };
  return routes;
}

TConsoleAccess::TConsoleAccess(TSettings settings, std::function<uint64_t()> now_ms)
    : settings_(std::move(settings)), now_ms_(std::move(now_ms)) {
  if (!now_ms_) {
    now_ms_ = [] {
      return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count());
    };
  }
}

std::optional<TConsoleAccess::TNewSession> TConsoleAccess::LogIn(std::string_view token) {
  // An empty configured token lets nobody in; without the first test an empty input would compare
  // equal to it.
  if (settings_.Token.empty() || !SameSecret(token, settings_.Token)) return std::nullopt;
  TNewSession made{RandomToken(), RandomToken()};
  std::lock_guard<std::mutex> lock(mutex_);
  // Read under the lock, so with a monotonic clock no stored time is later than now. A later one
  // would wrap the unsigned subtraction below and drop a live session.
  const uint64_t now = now_ms_();
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    it = now - it->second.LastUsedMs >= settings_.IdleMs ? sessions_.erase(it) : std::next(it);
  }
  // With a limit of 16 and 16 sessions left, the least recently used goes and the new one makes 16
  // again. The empty() test ends the loop for a limit of 0, where the new session is still added.
  while (!sessions_.empty() && sessions_.size() >= settings_.MaxSessions) {
    auto oldest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      if (it->second.LastUsedMs < oldest->second.LastUsedMs) oldest = it;
    }
    sessions_.erase(oldest);
  }
  sessions_[made.Id] = TSession{made.Csrf, {}, now};
  return made;
}

void TConsoleAccess::LogOut(const std::string& session) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.erase(session);
}

// The iterator is good only while the caller holds the lock. Each successful lookup restarts the
// idle time; a stale session is erased on the spot.
std::map<std::string, TConsoleAccess::TSession>::iterator TConsoleAccess::LiveSession(
    const std::string& cookie_header) {
  const std::string id = CookieValue(cookie_header, kSessionCookie);
  if (id.empty()) return sessions_.end();
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return it;
  const uint64_t now = now_ms_();
  if (now - it->second.LastUsedMs >= settings_.IdleMs) {
    sessions_.erase(it);
    return sessions_.end();
  }
  it->second.LastUsedMs = now;
  return it;
}

TAccessVerdict TConsoleAccess::Check(const TAccessRequest& request) {
  TAccessVerdict verdict;
  const TRoute* route = nullptr;
  bool path_known = false;
  for (const TRoute& r : ConsoleRoutes()) {
    if (request.Path != r.Path) continue;
    path_known = true;
    // The search goes on after a path match, since /login has one row for GET and another for
    // POST.
    if (request.Method == r.Method) route = &r;
  }
  if (!route) {
    verdict.Access = path_known ? TAccess::BadMethod : TAccess::NotFound;
    return verdict;
  }
  verdict.Kind = route->Kind;
  std::lock_guard<std::mutex> lock(mutex_);
  // Done for public routes too, so loading even a static file with the cookie keeps the session
  // alive.
  auto session = LiveSession(request.Cookie);
  if (session != sessions_.end()) verdict.Session = session->first;
  switch (route->Kind) {
    case TRouteKind::Public:
      verdict.Access = TAccess::Allow;
      break;
    case TRouteKind::Probe: {
      constexpr std::string_view bearer = "Bearer ";
      const std::string_view auth = request.Authorization;
      const bool token_given = auth.substr(0, bearer.size()) == bearer &&
                               SameSecret(auth.substr(bearer.size()), settings_.Token);
      verdict.Access = settings_.OpenProbes || token_given || !verdict.Session.empty()
                           ? TAccess::Allow
                           : TAccess::Unauthorized;
      break;
    }
    case TRouteKind::Page:
      verdict.Access = verdict.Session.empty() ? TAccess::LogIn : TAccess::Allow;
      break;
    case TRouteKind::Action:
      // This test must come first: without a session the iterator is end(), and the next branch
      // reads through it.
      if (verdict.Session.empty()) {
        verdict.Access = TAccess::Unauthorized;
      } else if (request.Csrf.empty() || !SameSecret(request.Csrf, session->second.Csrf)) {
        verdict.Access = TAccess::BadCsrf;
      } else {
        verdict.Access = TAccess::Allow;
      }
      break;
  }
  return verdict;
}

std::string TConsoleAccess::CsrfOf(const std::string& session) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(session);
  return it == sessions_.end() ? std::string() : it->second.Csrf;
}

void TConsoleAccess::SetFlash(const std::string& session, std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(session);
  if (it != sessions_.end()) it->second.Flash = std::move(text);
}

std::string TConsoleAccess::TakeFlash(const std::string& session) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(session);
  if (it == sessions_.end()) return {};
  std::string text = std::move(it->second.Flash);
  // A moved-from string has unspecified contents, so only the clear makes sure the message is
  // shown once.
  it->second.Flash.clear();
  return text;
}

std::string CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const size_t end = header.find(';');
    std::string_view item = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    const size_t eq = item.find('=');
    // The whole name must match and the first match wins. Only the first '=' splits, so "x=1;
    // y=2=3" gives "2=3" for y.
    if (eq != std::string_view::npos && item.substr(0, eq) == name) {
      return std::string(item.substr(eq + 1));
    }
  }
  return {};
}

std::string SessionCookieHeader(const std::string& id) {
  return std::string(kSessionCookie) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict";
}

// Name and path have to equal those in SessionCookieHeader, or the browser treats this as another
// cookie and keeps the old one.
std::string ExpiredCookieHeader() {
  return std::string(kSessionCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";
}

bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered without an early exit, so the time does not tell where the first one
  // is.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string RandomToken() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may return fewer bytes than asked or -1 when a signal interrupts it. Only a
    // positive count moves got forward, and the loop asks again for the rest.
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

}  // namespace bot

/*
 * Answers the console's HTTP requests on the library's worker threads and carries whatever
 * concerns the bot over to the main loop. Handle sees a routed request first: it sets the security
 * headers, asks the access rules for a verdict and passes the request to ServeOpen or to Serve,
 * which hands POSTs on to Act. These reach the face through OnLoop, whose false result means the
 * reply is already written. A change to the room, lists or texts leaves its message as the
 * session's flash and redirects, and the page loaded next shows it.
 */
#include "bot/console/console_server.h"

#include <httplib.h>

#include <chrono>
#include <thread>

#include "bot/console/console_metrics.h"
#include "bot/console/console_pages.h"
#include "platform/main_loop.h"

namespace bot {
namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";

// A UIN as the lists hold it: decimal digits, no sign, within 32 bits.
bool IsUinText(const std::string& text) {
  // Ten characters are enough for the largest 32-bit number and keep the sum below far from
  // overflowing 64 bits. So 4294967295 passes, 4294967296 fails the range test at the end, and 0
  // is refused too.
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value > 0 && value <= 0xFFFFFFFFull;
}

// The methods a path of the route table takes, for a 405's Allow header.
std::string AllowedMethods(const std::string& path) {
  std::string methods;
  // A path may stand in the table once per method, so the loop goes on after a match. Rows for GET
  // and then POST give "GET, HEAD, POST"; HEAD is added because Handle treats it as GET.
  for (const TRoute& route : ConsoleRoutes()) {
    if (path != route.Path) continue;
    if (!methods.empty()) methods += ", ";
    methods += route.Method;
    if (std::string_view(route.Method) == "GET") methods += ", HEAD";
  }
  return methods;
}

}  // namespace

// Start and Stop run on the main thread, Handle and what it calls on the library's threads.
class TConsoleServer::TImpl {
 public:
  TImpl(platform::TMainLoop& loop, TConsoleFace& face, TConsoleAccess::TSettings access)
      : loop_(loop), face_(face), access_(std::move(access)) {}

  bool Start(const std::string& host, uint16_t port, std::string& error) {
    // The library takes ownership of the pool. A connection holds one of the four threads while it
    // waits for the main loop or sits idle, which is why the keep-alive time below is short.
    server_.new_task_queue = [] { return new httplib::ThreadPool(4); };
    server_.set_payload_max_length(kConsoleMaxBody);
    server_.set_keep_alive_max_count(50);
    server_.set_keep_alive_timeout(1);
    server_.set_read_timeout(10, 0);
    server_.set_write_timeout(10, 0);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Handle(req, res);
    };
    // One handler takes every path for these methods, so unknown paths and wrong methods are
    // answered by the access rules with the console's own pages. The library sends HEAD requests
    // to the GET handler.
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    server_.Delete(".*", handler);
    server_.Patch(".*", handler);
    server_.Options(".*", handler);
    // What the library refuses itself (an oversized body, a malformed request) gets a page.
    server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      // The library calls this for replies that Handle made with an error status as well. A body
      // already there, such as Fail's page or the login form with its 401, must be kept.
      if (!res.body.empty()) return;
      const char* text = res.status == 413 ? "Слишком большой запрос." : "Неверный запрос.";
      Secure(res);
      res.set_content(ErrorPage(res.status, text), kHtml);
    });
    server_.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
          res.status = 500;
          Secure(res);
          res.set_content(ErrorPage(500, "Внутренняя ошибка пульта."), kHtml);
        });
    // Binding happens here and not on the new thread, so a failure can be returned to the caller
    // and a port picked by the system is known before serving starts.
    const int bound = port ? (server_.bind_to_port(host, port) ? port : -1)
                           : server_.bind_to_any_port(host);
    if (bound <= 0) {
      error = "cannot listen for the console on " + host + ":" + std::to_string(port);
      return false;
    }
    port_ = static_cast<uint16_t>(bound);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return true;
  }

  uint16_t Port() const { return port_; }

  void Stop() {
    // The order matters. Stop holds the main thread, so a worker waiting for a call there would
    // never finish and the join below would hang; waiting calls are therefore cancelled first. The
    // owner is forgotten last, when no worker is left to use it.
    loop_.CancelCalls(this);
    server_.stop();
    if (thread_.joinable()) thread_.join();
    loop_.ForgetOwner(this);
  }

 private:
  static void Secure(httplib::Response& res) {
    // With everything denied by default, the listed sources are what the pages need: their own
    // script and stylesheet, the script's fetches and the forms. Inline script or style added to a
    // page would not take effect.
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                   "img-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-store");
  }

  static void Fail(httplib::Response& res, int status, std::string_view text) {
    res.status = status;
    res.set_content(ErrorPage(status, text), kHtml);
  }

  // After a 303 the browser fetches the new address with GET, so reloading the page does not send
  // the form again.
  static void SeeOther(httplib::Response& res, const char* where) {
    res.status = 303;
    res.set_header("Location", where);
  }

  // Runs `call` on the main loop; false (with a 503 written) when the bot is going away.
  template <class F>
  bool OnLoop(httplib::Response& res, F&& call) {
    // The callers' lambdas write to local variables by reference, so those variables may be read
    // only after a true result.
    if (loop_.Synchronize(std::forward<F>(call), this)) return true;
    Fail(res, 503, "Бот останавливается.");
    return false;
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    Secure(res);
    TAccessRequest request;
    // The access rules see HEAD as GET, so the route table needs no rows for it.
    request.Method = req.method == "HEAD" ? "GET" : req.method;
    request.Path = req.path;
    request.Cookie = req.get_header_value("Cookie");
    request.Authorization = req.get_header_value("Authorization");
    const bool post = req.method == "POST";
    // The library keeps query and body parameters together, so this value could also have come
    // from the URL. The test for '?' further down refuses such a POST before anything acts on it.
    if (post) request.Csrf = req.get_param_value("csrf");
    const TAccessVerdict verdict = access_.Check(request);
    switch (verdict.Access) {
      case TAccess::Allow:
        break;
      case TAccess::NotFound:
        return Fail(res, 404, "Нет такой страницы.");
      case TAccess::BadMethod:
        res.set_header("Allow", AllowedMethods(request.Path));
        return Fail(res, 405, "Этот адрес не принимает такой запрос.");
      case TAccess::LogIn:
        return SeeOther(res, "/login");
      case TAccess::Unauthorized:
        res.set_header("WWW-Authenticate", "Bearer");
        return Fail(res, 401, "Нужно войти в пульт.");
      case TAccess::BadCsrf:
        return Fail(res, 403, "Форма устарела или подделана: обновите страницу.");
    }
    // Form values travel in the body only, so that no secret ends up in a URL or a log.
    if (post && req.target.find('?') != std::string::npos) {
      return Fail(res, 400, "Параметры формы передаются только в теле запроса.");
    }
    if (verdict.Kind == TRouteKind::Action || verdict.Kind == TRouteKind::Page) {
      Serve(req, res, verdict.Session);
    } else {
      ServeOpen(req, res, verdict.Session);
    }
  }

  void ServeOpen(const httplib::Request& req, httplib::Response& res, const std::string& session) {
    const std::string& path = req.path;
    if (path == "/console.js") {
      res.set_content(std::string(ConsoleScript()), "text/javascript; charset=utf-8");
    } else if (path == "/console.css") {
      res.set_content(std::string(ConsoleStyle()), "text/css; charset=utf-8");
    } else if (path == "/login" && req.method != "POST") {
      if (!session.empty()) return SeeOther(res, "/");
      res.set_content(LoginPage(false), kHtml);
    } else if (path == "/login") {
      const auto made = access_.LogIn(req.get_param_value("token"));
      if (!made) {
        // A wrong token costs the guesser time, on this connection's thread only.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        res.status = 401;
        res.set_content(LoginPage(true), kHtml);
        return;
      }
      res.set_header("Set-Cookie", SessionCookieHeader(made->Id));
      SeeOther(res, "/");
    } else {
      TConsoleSnapshot state;
      // Only the copy is made on the main loop; the text is then built from it on this thread.
      if (!OnLoop(res, [&] { state = face_.Snapshot(); })) return;
      if (path == "/metrics") {
        res.set_content(MetricsText(state), kMetricsContentType);
      } else {
        // A monitor can go by the status alone. The body is never empty, so the error handler
        // leaves the 503 as it is.
        res.status = state.Online ? 200 : 503;
        res.set_content(state.Online ? "online\n" : "offline\n", "text/plain; charset=utf-8");
      }
    }
  }

  void Serve(const httplib::Request& req, httplib::Response& res, const std::string& session) {
    const std::string& path = req.path;
    TPageFrame frame;
    frame.Csrf = access_.CsrfOf(session);
    if (req.method == "POST") return Act(req, res, session);
    // Taking the flash removes it. The two polled fragments do not show it, so they must not take
    // it, or a refresh could swallow the message before a full page appears.
    if (path != "/room/members" && path != "/log/lines") frame.Flash = access_.TakeFlash(session);
    std::string html;
    const bool ran = OnLoop(res, [&] {
      if (path == "/texts") {
        std::vector<std::string> texts;
        for (TConsoleText text : kConsoleTexts) texts.push_back(face_.Text(text));
        html = TextsPage(texts, frame);
      } else if (path == "/log") {
        html = LogPage(face_.LogTail(), frame);
      } else if (path == "/log/lines") {
        html = LogFragment(face_.LogTail());
      } else {
        const TConsoleSnapshot state = face_.Snapshot();
        if (path == "/room") {
          html = RoomPage(state, frame);
        } else if (path == "/room/members") {
          html = MembersFragment(state, frame.Csrf);
        } else if (path == "/lists") {
          html = ListsPage(state, frame);
        } else {
          html = StatusPage(state, frame);
        }
      }
    });
    // On false, OnLoop has already written the 503 page, which must not be overwritten with an
    // empty one.
    if (ran) res.set_content(html, kHtml);
  }

  void Act(const httplib::Request& req, httplib::Response& res, const std::string& session) {
    const std::string& path = req.path;
    if (path == "/logout") {
      access_.LogOut(session);
      res.set_header("Set-Cookie", ExpiredCookieHeader());
      return SeeOther(res, "/login");
    }
    // Done or not, the face's message says so on the next page.
    std::string message;
    if (path == "/texts/save") {
      const std::string name = req.get_param_value("text");
      TConsoleText text;
      if (name == "greeting") {
        text = TConsoleText::Greeting;
      } else if (name == "rules") {
        text = TConsoleText::Rules;
      } else if (name == "help") {
        text = TConsoleText::Help;
      } else if (name == "broadcast") {
        text = TConsoleText::Broadcast;
      } else {
        return Fail(res, 400, "Нет такого текста.");
      }
      // Tells a missing field from an empty one: an empty value is passed on to the face as the
      // new text.
      if (!req.has_param("value")) return Fail(res, 400, "Нет нового текста.");
      const std::string value = req.get_param_value("value");
      if (!OnLoop(res, [&] { face_.SaveText(text, value, message); })) return;
      access_.SetFlash(session, message);
      return SeeOther(res, "/texts");
    }
    const std::string uin = req.get_param_value("uin");
    if (!IsUinText(uin)) return Fail(res, 400, "UIN должен быть числом.");
    TConsoleAction action;
    const char* back = "/room";
    if (path == "/room/kick" || path == "/room/ban") {
      action = path == "/room/kick" ? TConsoleAction::Kick : TConsoleAction::Ban;
    } else {
      const std::string list = req.get_param_value("list");
      const bool add = path == "/lists/add";
      if (list == "admins") {
        action = add ? TConsoleAction::AddAdmin : TConsoleAction::RemoveAdmin;
      } else if (list == "bans") {
        // Adding to the ban list is the same action as the room's ban button; only the page
        // returned to differs.
        action = add ? TConsoleAction::Ban : TConsoleAction::Unban;
      } else {
        return Fail(res, 400, "Нет такого списка.");
      }
      back = "/lists";
    }
    if (!OnLoop(res, [&] { face_.Act(action, uin, message); })) return;
    access_.SetFlash(session, message);
    SeeOther(res, back);
  }

  platform::TMainLoop& loop_;
  TConsoleFace& face_;
  // Called straight from the worker threads, not through the main loop, so its methods have to
  // cope with several callers at once.
  TConsoleAccess access_;
  httplib::Server server_;
  std::thread thread_;
  uint16_t port_ = 0;
};

TConsoleServer::TConsoleServer(platform::TMainLoop& loop, TConsoleFace& face,
                               TConsoleAccess::TSettings access)
    : impl_(std::make_unique<TImpl>(loop, face, std::move(access))) {}

// Stops again even after an explicit Stop, where the joinable test skips the second join. A thread
// still running when its object is destroyed would end the program.
TConsoleServer::~TConsoleServer() {
  Stop();
}

bool TConsoleServer::Start(const std::string& host, uint16_t port, std::string& error) {
  return impl_->Start(host, port, error);
}

uint16_t TConsoleServer::Port() const {
  return impl_->Port();
}

void TConsoleServer::Stop() {
  impl_->Stop();
}

}  // namespace bot

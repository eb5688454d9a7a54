/*
 * Runs a real TConsoleServer on a local port and talks to it with an HTTP client. Requests arrive
 * on the server's threads, but the calls they make to the console face have to be carried out on
 * the main loop's thread. TRecordingFace notes the thread of each call, and the fixture runs the
 * loop on the test thread while a worker sends requests. The second test leaves the loop idle to
 * see what Stop does with a request that waits for it.
 */
#include "bot/console/console_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>

#include <atomic>
#include <optional>
#include <thread>

#include "platform/main_loop.h"

namespace bot {
namespace {

const std::string kKey = "server-test-key-0123456789";

// A face that records on which thread each call ran.
class TRecordingFace : public TConsoleFace {
 public:
  explicit TRecordingFace(std::thread::id loop_thread) : loop_thread_(loop_thread) {}

  TConsoleSnapshot Snapshot() const override {
    Note();
    TConsoleSnapshot s;
    s.Online = true;
    s.Members = members;
    return s;
  }
  std::vector<std::string> LogTail() const override {
    Note();
    return {};
  }
  bool Act(TConsoleAction action, const std::string& uin, std::string& message) override {
    Note();
    actions.push_back({action, uin});
    message = "done";
    return true;
  }
  std::string Text(TConsoleText) const override {
    Note();
    return {};
  }
  bool SaveText(TConsoleText, const std::string&, std::string&) override {
    Note();
    return true;
  }

  std::vector<TConsoleMember> members;
  std::vector<std::pair<TConsoleAction, std::string>> actions;
  // Atomic because a call on the wrong thread, the very thing being tested for, would race with
  // the others; mutable because the const methods count too.
  mutable std::atomic<int> off_loop{0};
  mutable std::atomic<int> calls{0};

 private:
  void Note() const {
    ++calls;
    if (std::this_thread::get_id() != loop_thread_) ++off_loop;
  }
  std::thread::id loop_thread_;
};

// The response, or none when the request failed.
std::optional<httplib::Response> Kept(const httplib::Result& r) {
  // A Result without a response must not be dereferenced; the copy lets the caller keep the
  // response after the Result is gone.
  if (!r) return std::nullopt;
  return *r;
}

// Members are destroyed in reverse order: the client goes first, then the server, and only then
// the face and the loop that the server refers to.
struct TServerFixture {
  platform::TMainLoop loop;
  TRecordingFace face{std::this_thread::get_id()};
  TConsoleServer server{loop, face, TConsoleAccess::TSettings{kKey, false}};
  std::unique_ptr<httplib::Client> client;

  TServerFixture() {
    loop.BindToCurrentThread();
    std::string error;
    // Port 0 lets the system pick a free port, so the client has to ask the server for the real
    // one.
    EXPECT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
    client = std::make_unique<httplib::Client>("127.0.0.1", server.Port());
    client->set_read_timeout(10, 0);
  }

  // Runs the loop on this thread while `requests` runs on another; at most 10 s.
  void WhileLoopRuns(const std::function<void()>& requests) {
    // Ends the loop if a request hangs, so that the test fails instead of blocking for good.
    const auto guard = loop.AddTimer(10000, [this] { loop.Quit(); });
    std::thread worker([&] {
      requests();
      // Posted so that Quit runs on the loop's own thread, after the requests are done.
      loop.Post([this] { loop.Quit(); });
    });
    loop.Run();
    worker.join();
    // Left in place, the timer could end a later run of the loop early.
    loop.RemoveTimer(guard);
  }
};

TEST(ConsoleServer, EveryReadAndChangeRunsOnTheMainLoop) {
  TServerFixture f;
  f.face.members = {{"100201", "<b>Аня</b>"}};
  std::optional<httplib::Response> login, members, kick, forged;
  std::string cookie, csrf;
  f.WhileLoopRuns([&] {
    login = Kept(f.client->Post("/login", "token=" + kKey, "application/x-www-form-urlencoded"));
    // Returning leaves the other responses empty; the assertions after the loop then report the
    // failure on the test thread.
    if (!login || !login->has_header("Set-Cookie")) return;
    cookie = login->get_header_value("Set-Cookie");
    // Only the name=value part goes back to the server, without attributes such as HttpOnly.
    cookie = cookie.substr(0, cookie.find(';'));
    const httplib::Headers with_cookie = {{"Cookie", cookie}};
    members = Kept(f.client->Get("/room", with_cookie));
    const std::string field = "name=\"csrf\" value=\"";
    const size_t at = members ? members->body.find(field) : std::string::npos;
    if (at != std::string::npos) csrf = members->body.substr(at + field.size(), 64);
    kick = Kept(f.client->Post("/room/kick", with_cookie, "uin=100201&csrf=" + csrf,
                               "application/x-www-form-urlencoded"));
    // Has the length of a real token, so it is refused for its value and not for its size.
    forged = Kept(f.client->Post("/room/ban", with_cookie,
                                 "uin=100201&csrf=" + std::string(64, '0'),
                                 "application/x-www-form-urlencoded"));
  });
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 303);
  ASSERT_TRUE(members);
  EXPECT_EQ(members->status, 200);
  EXPECT_NE(members->body.find("&lt;b&gt;Аня&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(members->get_header_value("Content-Security-Policy").find("script-src 'self';"),
            std::string::npos);
  ASSERT_FALSE(csrf.empty());
  ASSERT_TRUE(kick);
  EXPECT_EQ(kick->status, 303);
  EXPECT_EQ(kick->get_header_value("Location"), "/room");
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 403);
  // One action only: the forged ban was turned away before it reached the face.
  ASSERT_EQ(f.face.actions.size(), 1u);
  EXPECT_EQ(f.face.actions[0], std::make_pair(TConsoleAction::Kick, std::string("100201")));
  EXPECT_GE(f.face.calls.load(), 2);
  EXPECT_EQ(f.face.off_loop.load(), 0) << "a face call ran on an HTTP thread";
}

// A request waiting for a main loop that no longer runs gets a 503, and Stop does not hang.
TEST(ConsoleServer, StopAnswersWhatWaitsForTheLoop) {
  TServerFixture f;
  std::optional<httplib::Response> health;
  std::thread worker([&] {
    health = Kept(f.client->Get("/healthz", {{"Authorization", "Bearer " + kKey}}));
  });
  // The request's call reaching the loop makes its wake-up descriptor readable.
  pollfd wake{f.loop.WakeFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&wake, 1, 10000), 1) << "the request never reached the main loop";
  f.server.Stop();
  worker.join();
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 503);
  // The waiting call is dropped, not run late during Stop.
  EXPECT_EQ(f.face.calls.load(), 0);
}

}  // namespace
}  // namespace bot

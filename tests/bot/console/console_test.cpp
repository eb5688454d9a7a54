/*
 * Tests the console's access rules, its metrics text and its HTML without a server. TConsoleAccess
 * judges plain request structs and reads the time from a function, so the tests move a counter
 * instead of waiting. The metrics and page functions turn a TConsoleSnapshot into text, which is
 * searched for what has to be there and what must not. The page tests put markup into the member,
 * list, log and text fields to see that it comes out escaped.
 */
#include <gtest/gtest.h>

#include <string>

#include "bot/console/console_access.h"
#include "bot/console/console_metrics.h"
#include "bot/console/console_pages.h"

namespace bot {
namespace {

const std::string kToken = "0123456789abcdef-token";

// The access rules with a clock the test steps.
struct TAccessFixture {
  // In milliseconds. Declared before access, whose clock reads it, so it is set before access can
  // ask for the time. The fixture allows two sessions and 60000 ms of idling.
  uint64_t now = 1000;
  TConsoleAccess access;
  TConsoleAccess::TNewSession session;

  explicit TAccessFixture(bool open_probes = false)
      : access(TConsoleAccess::TSettings{kToken, open_probes, 2, 60000}, [this] { return now; }) {
    // LogIn returns an optional, empty for a wrong token; here the token is right, so each test
    // starts with a live session.
    session = *access.LogIn(kToken);
  }
  // Puts another cookie in front, as a browser may, so the session has to be found by name.
  std::string Cookie() const { return "theme=dark; " + std::string(kSessionCookie) + "=" + session.Id; }
};

TEST(ConsoleAccess, RoutesByCookieTokenAndCsrf) {
  enum TCookie { None, Wrong, Live };
  enum TCsrf { Missing, Bad, Right };
  struct TCase {
    const char* method;
    const char* path;
    TCookie cookie;
    TCsrf csrf;
    const char* authorization;
    TAccess want;
  };
  // Without a session, a page sends the visitor to the login while a POST gets Unauthorized, even
  // with the right CSRF token. With a session, a change still needs that token. The probes take a
  // Bearer token or a session, and Basic with the right token is refused. Paths match exactly, so
  // /room/ is not /room.
  const TCase cases[] = {
      {"GET", "/login", None, Missing, "", TAccess::Allow},
      {"POST", "/login", None, Missing, "", TAccess::Allow},
      {"GET", "/console.js", None, Missing, "", TAccess::Allow},
      {"GET", "/", None, Missing, "", TAccess::LogIn},
      {"GET", "/", Wrong, Missing, "", TAccess::LogIn},
      {"GET", "/", Live, Missing, "", TAccess::Allow},
      {"GET", "/room/members", None, Missing, "", TAccess::LogIn},
      {"GET", "/log", Live, Missing, "", TAccess::Allow},
      {"POST", "/room/ban", None, Right, "", TAccess::Unauthorized},
      {"POST", "/room/ban", Wrong, Right, "", TAccess::Unauthorized},
      {"POST", "/room/ban", Live, Missing, "", TAccess::BadCsrf},
      {"POST", "/room/ban", Live, Bad, "", TAccess::BadCsrf},
      {"POST", "/room/ban", Live, Right, "", TAccess::Allow},
      {"POST", "/texts/save", Live, Bad, "", TAccess::BadCsrf},
      {"POST", "/logout", Live, Missing, "", TAccess::BadCsrf},
      {"GET", "/metrics", None, Missing, "", TAccess::Unauthorized},
      {"GET", "/metrics", None, Missing, "Bearer wrong", TAccess::Unauthorized},
      {"GET", "/metrics", None, Missing, "Basic 0123456789abcdef-token", TAccess::Unauthorized},
      {"GET", "/metrics", None, Missing, "Bearer 0123456789abcdef-token", TAccess::Allow},
      {"GET", "/healthz", Live, Missing, "", TAccess::Allow},
      {"GET", "/room/ban", Live, Missing, "", TAccess::BadMethod},
      {"POST", "/room", Live, Right, "", TAccess::BadMethod},
      {"DELETE", "/", Live, Missing, "", TAccess::BadMethod},
      {"GET", "/nothing", Live, Missing, "", TAccess::NotFound},
      {"GET", "/room/", Live, Missing, "", TAccess::NotFound},
  };
  // One session serves the whole table; now stays at 1000, so it cannot go stale between rows.
  TAccessFixture f;
  for (const TCase& c : cases) {
    TAccessRequest r{c.method, c.path, "", c.authorization, ""};
    // The session's own CSRF token is sent as its id: a value the console did issue, but one that
    // must not log anyone in.
    if (c.cookie == Wrong) r.Cookie = std::string(kSessionCookie) + "=" + f.session.Csrf;
    if (c.cookie == Live) r.Cookie = f.Cookie();
    if (c.csrf == Bad) {  // the right token with its last digit changed
      r.Csrf = f.session.Csrf;
      // Changes one character and keeps the length, so a comparison that stops short of the end
      // would let it through.
      r.Csrf.back() = r.Csrf.back() == '0' ? '1' : '0';
    }
    if (c.csrf == Right) r.Csrf = f.session.Csrf;
    const TAccessVerdict v = f.access.Check(r);
    EXPECT_EQ(v.Access, c.want) << c.method << " " << c.path << " cookie " << c.cookie << " csrf "
                                << c.csrf << " auth '" << c.authorization << "'";
    // The verdict names the session even when the CSRF token is bad, but not for an unknown path
    // or a wrong method, and not when a Bearer token did the work.
    if (c.cookie == Live && c.want != TAccess::NotFound && c.want != TAccess::BadMethod) {
      EXPECT_EQ(v.Session, f.session.Id) << c.path;
    } else {
      EXPECT_EQ(v.Session, "") << c.path;
    }
  }
}

TEST(ConsoleAccess, LoginSessionsGoStaleAndTheOldestMakesRoom) {
  TAccessFixture f;
  // The whole token has to match: neither an empty one nor the right one with a character added
  // will do.
  EXPECT_FALSE(f.access.LogIn("wrong"));
  EXPECT_FALSE(f.access.LogIn(""));
  EXPECT_FALSE(f.access.LogIn(kToken + "x"));
  EXPECT_EQ(f.session.Id.size(), 64u);
  EXPECT_NE(f.session.Id, f.session.Csrf);

  const TAccessRequest page{"GET", "/", f.Cookie(), "", ""};
  // Each use keeps a session alive; an idle one goes stale and stays gone.
  f.now += 59999;
  EXPECT_EQ(f.access.Check(page).Access, TAccess::Allow);
  f.now += 59999;
  EXPECT_EQ(f.access.Check(page).Access, TAccess::Allow);
  // The last use was at 120998 and now is 180998: exactly 60000 ms of idling is already too long,
  // while 59999 was not.
  f.now += 60000;
  EXPECT_EQ(f.access.Check(page).Access, TAccess::LogIn);
  // If the refused request had renewed the session, it would be only 1 ms old here and be let in.
  f.now += 1;
  EXPECT_EQ(f.access.Check(page).Access, TAccess::LogIn);
  EXPECT_EQ(f.access.CsrfOf(f.session.Id), "");

  // Two sessions at most: a third logs out the one used least recently.
  const auto a = *f.access.LogIn(kToken);
  f.now += 1;
  const auto b = *f.access.LogIn(kToken);
  f.now += 1;
  // Using a makes b the one left unused longest, although a logged in first. So the login of c
  // pushes out b, which shows that the last use counts and not the age.
  EXPECT_EQ(f.access.Check({"GET", "/", std::string(kSessionCookie) + "=" + a.Id, "", ""}).Access,
            TAccess::Allow);
  f.now += 1;
  const auto c = *f.access.LogIn(kToken);
  for (const auto& [s, want] : {std::pair{a, TAccess::Allow}, std::pair{b, TAccess::LogIn},
                                std::pair{c, TAccess::Allow}}) {
    EXPECT_EQ(f.access.Check({"GET", "/", std::string(kSessionCookie) + "=" + s.Id, "", ""}).Access,
              want);
  }
  // Logging out ends the session at once, long before it would go stale.
  f.access.LogOut(a.Id);
  EXPECT_EQ(f.access.Check({"GET", "/", std::string(kSessionCookie) + "=" + a.Id, "", ""}).Access,
            TAccess::LogIn);
}

TEST(ConsoleAccess, OpenProbesNeedNoLoginButPagesStillDo) {
  // Opens /metrics and /healthz only; a page still asks for a login and a change is still refused.
  TAccessFixture f(true);
  EXPECT_EQ(f.access.Check({"GET", "/metrics", "", "", ""}).Access, TAccess::Allow);
  EXPECT_EQ(f.access.Check({"GET", "/healthz", "", "", ""}).Access, TAccess::Allow);
  EXPECT_EQ(f.access.Check({"GET", "/", "", "", ""}).Access, TAccess::LogIn);
  EXPECT_EQ(f.access.Check({"POST", "/lists/add", "", "", ""}).Access, TAccess::Unauthorized);
}

TEST(ConsoleAccess, CookieHeaders) {
  EXPECT_EQ(CookieValue("a=1; velmora_session=xyz; b=2", kSessionCookie), "xyz");
  EXPECT_EQ(CookieValue("velmora_session=xyz", kSessionCookie), "xyz");
  // The name has to match from its start: a cookie whose name merely ends in velmora_session is
  // another cookie.
  EXPECT_EQ(CookieValue("xvelmora_session=xyz", kSessionCookie), "");
  EXPECT_EQ(CookieValue("", kSessionCookie), "");
  const std::string set = SessionCookieHeader("abc");
  // rfind with position 0 can match only at the start, so this checks the prefix.
  EXPECT_EQ(set.rfind("velmora_session=abc;", 0), 0u) << set;
  EXPECT_NE(set.find("; HttpOnly"), std::string::npos) << set;
  EXPECT_NE(set.find("; SameSite=Strict"), std::string::npos) << set;
  // Max-Age=0 makes the browser drop the cookie it holds.
  EXPECT_NE(ExpiredCookieHeader().find("Max-Age=0"), std::string::npos);
}

TEST(ConsoleMetrics, EveryValueWithItsHelpAndType) {
  // The numeric fields all differ, so two metrics that swapped their fields would be noticed.
  TConsoleSnapshot s;
  s.Online = true;
  s.MembersNow = 3;
  s.MembersTotal = 7;
  // The largest 32-bit unsigned value, which would show as -1 if it passed through a signed int.
  s.MessagesIn = 4294967295u;
  s.MessagesOut = 12;
  s.Relays = 30;
  s.QueueDepth = 5;
  s.Limiting = true;
  s.RateLimitEvents = 2;
  s.Reconnects = 1;
  s.LinesPosted = 40;
  s.LinesBatched = 8;
  s.FloodRefused = 6;
  s.GreetingsSkipped = 9;
  s.Undelivered = 11;
  s.OutboxDepth = 13;
  const std::string text = MetricsText(s);
  const std::pair<const char*, const char*> want[] = {
      {"velmora_online 1", "gauge"},
      {"velmora_members 3", "gauge"},
      {"velmora_members_joined_total 7", "counter"},
      {"velmora_messages_in_total 4294967295", "counter"},
      {"velmora_messages_out_total 12", "counter"},
      {"velmora_relays_total 30", "counter"},
      {"velmora_queue_depth 5", "gauge"},
      {"velmora_rate_limited 1", "gauge"},
      {"velmora_rate_limit_events_total 2", "counter"},
      {"velmora_reconnects_total 1", "counter"},
      {"velmora_lines_posted_total 40", "counter"},
      {"velmora_lines_batched_total 8", "counter"},
      {"velmora_flood_refused_total 6", "counter"},
      {"velmora_greetings_skipped_total 9", "counter"},
      {"velmora_undelivered_total 11", "counter"},
      {"velmora_outbox_depth 13", "gauge"},
  };
  for (const auto& [sample, type] : want) {
    const std::string name = std::string(sample).substr(0, std::string(sample).find(' '));
    // The line breaks on both sides make the sample a whole line, so "velmora_members 3" is not
    // found inside "velmora_members 30".
    EXPECT_NE(text.find("\n" + std::string(sample) + "\n"), std::string::npos) << sample << "\n"
                                                                               << text;
    EXPECT_NE(text.find("# TYPE " + name + " " + type + "\n"), std::string::npos) << name;
    EXPECT_NE(text.find("# HELP " + name + " "), std::string::npos) << name;
  }
  // Every line is a comment or one sample: name, a space, a number.
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the text must end with a line break";
    const std::string line = text.substr(start, end - start);
    if (line.rfind("# ", 0) != 0) {
      const size_t space = line.find(' ');
      ASSERT_NE(space, std::string::npos) << line;
      // The first character outside a-z and underscore must be the space, so a name with a digit,
      // a capital or a label fails.
      EXPECT_EQ(line.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), space) << line;
      EXPECT_EQ(line.find_first_not_of("0123456789", space + 1), std::string::npos) << line;
    }
    start = end + 1;
  }
  EXPECT_NE(MetricsText(TConsoleSnapshot{}).find("\nvelmora_online 0\n"), std::string::npos);
}

TEST(ConsoleHtml, EscapesWhatMembersWrite) {
  // Control characters become U+FFFD, here as the bytes EF BF BD, while tab and line feed stay.
  // Some literals are split because a hex escape would otherwise swallow a following letter such
  // as the e of "esc".
  const std::pair<const char*, const char*> cases[] = {
      {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
      {"\"quoted\" & 'single'", "&quot;quoted&quot; &amp; &#39;single&#39;"},
      {"</textarea><script>", "&lt;/textarea&gt;&lt;script&gt;"},
      {"bell\x07" "esc\x1b[31m", "bell\xEF\xBF\xBD" "esc\xEF\xBF\xBD[31m"},
      {"tab\tline\n", "tab\tline\n"},
      {"Привет", "Привет"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(HtmlEscape(in), want) << in;
  // The explicit length keeps the NUL byte and what follows it in the string.
  EXPECT_EQ(HtmlEscape(std::string("a\0b", 3)), "a\xEF\xBF\xBD" "b");
}

TEST(ConsoleHtml, PagesShowMemberTextsOnlyEscaped) {
  const std::string nasty = "<svg/onload=alert()>";
  TConsoleSnapshot s;
  s.Members.push_back({"100201", nasty});
  // The quote and bracket would close an attribute and its tag if the value went in raw; the CSRF
  // value below tries the same.
  s.Admins.push_back("\"><b>");
  s.Bans.push_back("<i>");
  s.LastLoss = "<script>x</script>";
  s.Route = "<u>";
  TPageFrame frame{"csrf\"<token", "<flash>"};
  const std::string pages[] = {RoomPage(s, frame), MembersFragment(s, frame.Csrf),
                               ListsPage(s, frame), StatusPage(s, frame),
                               LogPage({nasty, "</pre>"}, frame), TextsPage({nasty, "</textarea>", "", ""}, frame)};
  for (const std::string& page : pages) {
    // The pages close their own pre and textarea, so the bare tags cannot be searched for. The
    // patterns include what would follow raw member text: the break after a log line, or the
    // page's own closing tag. A page that puts a line break right after its own closing tag would
    // fail here as well.
    for (const char* raw : {"<svg", "<b>", "<i>", "<script>x", "<u>", "<flash>", "csrf\"<", "</pre>\n",
                            "</textarea>\n", "</textarea></textarea>"}) {
      EXPECT_EQ(page.find(raw), std::string::npos) << raw << " in\n" << page;
    }
  }
  // Without this, a page that left the name out altogether would pass the search above.
  EXPECT_NE(pages[1].find("&lt;svg/onload=alert()&gt;"), std::string::npos) << pages[1];
  // The one script comes from the console itself; no page carries inline script.
  for (const std::string& page : pages) EXPECT_EQ(page.find("<script>"), std::string::npos);
}

}  // namespace
}  // namespace bot

/*
 * Checks sessions and their store. Resolve finds the session named by the request's cookie, or
 * creates one and sets the Set-Cookie header. A session ends after an idle timeout measured on an
 * injectable clock, and each Find restarts that idle time. Past maxSessions the longest-idle
 * session is evicted unless the keep predicate protects it, and StoreFull is thrown when every one
 * is kept. Renew moves content to a new id and form token, and RequestSession creates a session
 * only when a non-empty value is stored. Threaded cases check that Set, Update, Create, Find and
 * Sweep from many threads keep values and counts consistent.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/session.h"

using namespace platform::http;
using namespace std::chrono_literals;

namespace {

// A clock the test moves by hand.
struct ManualClock {
  // Atomic, so the clock function can be read from any thread the store runs on.
  std::atomic<std::chrono::steady_clock::rep> ticks{0};
  SessionStore::Clock Fn() {
    // The lambda captures this, so the ManualClock must outlive every store using it.
    return [this] { return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks.load())); };
  }
  void Advance(std::chrono::milliseconds ms) {
    ticks += std::chrono::duration_cast<std::chrono::steady_clock::duration>(ms).count();
  }
};

Request RequestWithCookie(const std::string& cookie) {
  Request r;
  // An empty string means the request carries no cookie at all.
  if (!cookie.empty()) r.cookies.emplace_back("VYKSESSION", cookie);
  return r;
}

TEST(SessionStore, NewSessionHoldsLoggedOnAndSurvivesByCookie) {
  SessionStore store;
  // The default timeout is thirty minutes.
  EXPECT_EQ(store.Settings().timeout, 1800000ms);
  Response first;
  bool created = false;
  auto s = store.Resolve(RequestWithCookie(""), first, &created);
  EXPECT_TRUE(created);
  EXPECT_TRUE(s->Has("loggedon"));
  // Every new session starts with a 19-character LoggedOn value, and value names match regardless
  // of case.
  EXPECT_EQ(s->Value("LoggedOn").size(), 19u);
  const auto cookie = first.Header("Set-Cookie");
  ASSERT_TRUE(cookie);
  EXPECT_EQ(*cookie, "VYKSESSION=" + s->Id() + "; Path=/; HttpOnly; SameSite=Lax");
  s->Set("Admin", "yes");

  Response second;
  auto again = store.Resolve(RequestWithCookie(s->Id()), second, &created);
  EXPECT_FALSE(created);
  EXPECT_EQ(again, s);
  EXPECT_EQ(again->Value("admin"), "yes");
  EXPECT_FALSE(second.HasHeader("Set-Cookie"));

  Response forged;
  // An unknown id of plausible form does not come back to life: a fresh session with a different
  // id is made instead.
  auto other = store.Resolve(RequestWithCookie(std::string(32, 'a')), forged, &created);
  EXPECT_TRUE(created);
  EXPECT_NE(other->Id(), s->Id());
  EXPECT_FALSE(store.Find("../../etc/passwd"));
}

TEST(SessionStore, ExpiresAfterTheTimeoutWithoutRequests) {
  ManualClock clock;
  SessionStore::Options o;
  o.clock = clock.Fn();
  SessionStore store(o);
  std::vector<std::string> endedIds;
  // The callback gets the ending session before it goes. Clearing it here is visible through the
  // shared pointer s that the test still holds.
  store.SetOnEnd([&](Session& s) {
    endedIds.push_back(s.Id());
    s.Clear();
  });
  auto s = store.Create();
  s->Set("Admin", "yes");
  const std::string id = s->Id();

  // 1799999 is just under the 1800000 timeout, and each Find resets the idle time, so two such
  // steps keep the session alive.
  clock.Advance(1799999ms);
  ASSERT_EQ(store.Find(id), s) << "a request restarts the idle time";
  clock.Advance(1799999ms);
  ASSERT_EQ(store.Find(id), s);
  // Idle for exactly the timeout, the session is gone, so expiry happens on reaching the timeout,
  // not only on passing it.
  clock.Advance(1800000ms);
  EXPECT_FALSE(store.Find(id));
  EXPECT_EQ(endedIds, std::vector<std::string>{id});
  EXPECT_FALSE(s->Has("Admin")) << "the ended session's content is cleared";
  EXPECT_EQ(store.Count(), 0u);

  auto a = store.Create();
  clock.Advance(1000ms);
  auto b = store.Create();
  // After this step "a" has been idle 1800500 and "b" 1799500, so Sweep ends only "a" and returns
  // 1.
  clock.Advance(1799500ms);
  EXPECT_EQ(store.Sweep(), 1u);
  EXPECT_FALSE(store.Find(a->Id()));
  EXPECT_TRUE(store.Find(b->Id()));
}

TEST(SessionStore, ShortTimeoutAndCapEvictsLongestIdle) {
  ManualClock clock;
  SessionStore::Options o;
  o.clock = clock.Fn();
  o.timeout = 50ms;
  o.maxSessions = 3;
  o.cookieName = "VYKSSL";
  o.secureCookie = true;
  SessionStore store(o);
  std::vector<std::shared_ptr<Session>> s;
  for (int i = 0; i < 3; ++i) {
    s.push_back(store.Create());
    clock.Advance(10ms);
  }
  // The sessions were created at 0, 10 and 20 and the clock is now 30. This Find refreshes s[0],
  // leaving s[1] idle 20 and s[2] idle 10.
  ASSERT_TRUE(store.Find(s[0]->Id()));  // s[1] is now the longest idle
  s.push_back(store.Create());
  EXPECT_EQ(store.Count(), 3u);
  EXPECT_FALSE(store.Find(s[1]->Id()));
  EXPECT_TRUE(store.Find(s[0]->Id()));
  // CookieValue uses the configured cookie name and adds Secure when secureCookie is set.
  EXPECT_NE(store.CookieValue(*s[0]).find("VYKSSL=" + s[0]->Id()), std::string::npos);
  EXPECT_NE(store.CookieValue(*s[0]).find("; Secure"), std::string::npos);
  // s[0] was last touched at 30; fifty more ms reach the 50ms timeout.
  clock.Advance(50ms);
  EXPECT_FALSE(store.Find(s[0]->Id()));
}

TEST(SessionStore, KeptSessionsAreNeverEvictedAndRenewKeepsTheContent) {
  ManualClock clock;
  SessionStore::Options o;
  o.clock = clock.Fn();
  o.maxSessions = 3;
  // A session holding "Admin" is never evicted, so the fifty later creations push out only unkept
  // sessions.
  o.keep = [](const Session& s) { return s.Has("Admin"); };
  SessionStore store(o);
  auto admin = store.Create();
  admin->Set("Admin", "True");
  clock.Advance(10ms);
  for (int i = 0; i < 50; ++i) {
    store.Create();
    clock.Advance(1ms);
  }
  EXPECT_EQ(store.Count(), 3u);
  EXPECT_EQ(store.Find(admin->Id()), admin) << "the oldest, but signed in";

  // Renew gives a new id, copies the content, drops the old id and leaves the count unchanged.
  auto renewed = store.Renew(admin);
  EXPECT_NE(renewed->Id(), admin->Id());
  EXPECT_EQ(renewed->Value("Admin"), "True");
  EXPECT_FALSE(store.Find(admin->Id()));
  EXPECT_EQ(store.Count(), 3u);

  // A store full of kept sessions refuses a new one rather than end one of them.
  SessionStore::Options tiny = o;
  tiny.maxSessions = 1;
  SessionStore full(tiny);
  full.Create()->Set("Admin", "True");
  EXPECT_THROW(full.Create(), SessionStore::StoreFull);
}

TEST(Session, FormTokenIsRandomPerIdAndComparedWhole) {
  SessionStore store;
  auto a = store.Create();
  auto b = store.Create();
  // The form token is 32 lowercase hex characters, differs between sessions and from the id, and
  // stays the same across Find.
  const std::string token = a->FormToken();
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(token, b->FormToken());
  EXPECT_NE(token, a->Id()) << "the cookie does not give the token away";
  EXPECT_EQ(store.Find(a->Id())->FormToken(), token) << "the same for every request of the session";
  EXPECT_TRUE(a->FormTokenMatches(token));
  // Only the whole token matches: empty, shortened, lengthened, another session's token and the id
  // all fail.
  for (const std::string& wrong : {std::string(), token.substr(0, 31), token + "0", b->FormToken(), a->Id()})
    EXPECT_FALSE(a->FormTokenMatches(wrong)) << wrong;
  // A new id (the sign-in) brings a new token: one seen before it is worth nothing after it.
  auto renewed = store.Renew(a);
  EXPECT_NE(renewed->FormToken(), token);
  EXPECT_FALSE(renewed->FormTokenMatches(token));
}

TEST(RequestSession, MadeOnlyWhenSomethingIsStored) {
  SessionStore store;
  Response r1;
  // Without a cookie nothing exists yet: Current is null, Find gives nothing, and storing an empty
  // value creates no session and no cookie.
  RequestSession none(store, RequestWithCookie(""), r1);
  EXPECT_FALSE(none.Current());
  EXPECT_FALSE(none.Find("LoggedOn"));
  none.Set("x", "");
  EXPECT_EQ(store.Count(), 0u);
  EXPECT_FALSE(r1.HasHeader("Set-Cookie"));
  none.Set("x", "1");
  ASSERT_TRUE(none.Current());
  EXPECT_EQ(r1.Header("Set-Cookie").value_or(""), store.CookieValue(*none.Current()));

  Response r2;
  RequestSession again(store, RequestWithCookie(none.Current()->Id()), r2);
  EXPECT_EQ(again.Find("x").value_or(""), "1");
  // Renew rewrites the cookie for the new id. End removes the session and sets a cookie with
  // Max-Age=0.
  again.Renew();
  EXPECT_NE(again.Current()->Id(), none.Current()->Id());
  EXPECT_EQ(r2.Header("Set-Cookie").value_or(""), store.CookieValue(*again.Current()));
  again.End();
  EXPECT_EQ(store.Count(), 0u);
  EXPECT_NE(r2.Header("Set-Cookie").value_or("").find("Max-Age=0"), std::string::npos);
}

TEST(Session, ConcurrentRequestsOfOneSessionKeepItsValues) {
  SessionStore store;
  auto session = store.Create();
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Eight threads share one session found by id. Each thread's own key must end at its last
    // value, kRounds - 1.
    threads.emplace_back([&, t] {
      auto s = store.Find(session->Id());
      for (int i = 0; i < kRounds; ++i) {
        s->Set("own" + std::to_string(t), std::to_string(i));
        // Every third round stores an empty value, so removals run alongside the other writes.
        s->Set("scratch" + std::to_string(i % 7), (i % 3 == 0) ? "" : "v");
        (void)s->Text();
        // Update runs this read-and-increment as one step against other Updates, so the counter
        // ends at exactly kThreads * kRounds.
        s->Update([](ParamList& p) {
          const int n = p.Find("counter") ? std::stoi(*p.Find("counter")) : 0;
          p.Set("counter", std::to_string(n + 1));
        });
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(session->Value("counter"), std::to_string(kThreads * kRounds));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(session->Value("own" + std::to_string(t)), std::to_string(kRounds - 1));
  EXPECT_TRUE(session->Has("LoggedOn"));
}

TEST(SessionStore, ConcurrentCreateFindAndSweep) {
  SessionStore::Options o;
  o.maxSessions = 64;
  SessionStore store(o);
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int t = 0; t < 6; ++t) {
    // Other threads may evict or sweep a session before its creator finds it, so only found > 0
    // and the cap of 64 are checked.
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        auto s = store.Create();
        if (store.Find(s->Id())) ++found;
        store.Sweep();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(store.Count(), 64u);
  EXPECT_GT(found.load(), 0);
}

}  // namespace

/*
 * Tests PageRun, which runs template pages that mix literal text with <% %> code blocks and <%= %>
 * output blocks, by checking each RunResult's outcome, output and message. Most tests build one
 * PageRun per case and call Run once. The PageRun may first get Options carrying limits, a clock
 * or an include callback, and may have functions, globals or classes registered on it. A second
 * Run on the same object throws. SteppingClock replaces real time with a counter so that
 * time-limit checks give the same result on any machine. Cursor counts its live instances through
 * a shared int, so tests can see what the page left unreleased.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>

#include "platform/script/engine.h"

using namespace platform::script;
using namespace std::chrono_literals;

namespace {

// Each look at the clock moves it on by one second, so the limit is reached after a fixed
// number of instruction-hook calls, however fast or slow the machine is.
Options SteppingClock(std::chrono::milliseconds limit, std::atomic<int>* looks) {
  Options o;
  o.timeLimit = limit;
  // The hook interval is fixed here so that the number of clock reads depends only on how far the
  // script gets, not on wall time.
  o.hookInstructions = 1000;
  o.clock = [looks] {
    // Pre-increment makes the first reading 1 s rather than 0. The counter is atomic and shared
    // with the test, which reads it after Run returns.
    const int n = ++*looks;
    return std::chrono::steady_clock::time_point(std::chrono::seconds(n));
  };
  return o;
}

// Each case hides its endless loop in a different place: inside pcall, an xpcall handler, a
// coroutine, a __close handler, or a library callback such as gsub or sort. Every one must still
// end as TimedOut.
TEST(PageRun, EndlessLoopsAreStoppedByTheTimeLimit) {
  const struct {
    const char* name;
    const char* page;
  } cases[] = {
      {"plain loop", "before<% while true do end %>after"},
      {"loop caught by pcall", "<% while true do pcall(function() while true do end end) end %>"},
      {"error handler that loops", "<% xpcall(function() while true do end end, function() while true do end end) %>"},
      {"endless recursion in coroutines",
       "<% local function f() local co = coroutine.wrap(function() while true do end end) co() end\n"
       "while true do pcall(f) end %>"},
      {"loop in a to-be-closed handler",
       "<% do local x <close> = setmetatable({}, {__close = function() while true do end end}) while true do end end %>"},
      {"loop in a library callback", "<% string.gsub('aaa', 'a', function() while true do end end) %>"},
      {"loop in a sort comparator", "<% table.sort({3, 2, 1}, function(a, b) while true do end end) %>"},
  };
  for (const auto& c : cases) {
    std::atomic<int> looks{0};
    PageRun run(SteppingClock(90000ms, &looks));
    const RunResult r = run.Run("loop.vsp", c.page);
    EXPECT_EQ(r.outcome, Outcome::TimedOut) << c.name << ": " << r.message;
    // The message must quote the configured limit and begin with the page name, because the stop
    // is reported at the running line of loop.vsp.
    EXPECT_NE(r.message.find("90000 ms"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.rfind("loop.vsp:", 0), 0u) << r.message;
    // At one second per look, 90 looks are needed before 90000 ms have passed, so fewer means the
    // run stopped early. Reaching 1000 would mean the limit kept being missed.
    EXPECT_GE(looks.load(), 90) << c.name << ": stopped only once the limit was reached";
    EXPECT_LT(looks.load(), 1000) << c.name;
  }
}

// __gc is refused when setmetatable is called. The last block of the xp page shows that an
// ordinary metatable with __index is still accepted.
TEST(PageRun, CodeThatWouldRunWithoutTheHookIsRefusedOrDeferred) {
  // Finalizers run with hooks off, so pages cannot install them.
  PageRun gc;
  const RunResult g = gc.Run("gc.vsp", "<% setmetatable({}, {__gc = function() while true do end end}) %>");
  EXPECT_EQ(g.outcome, Outcome::RuntimeError);
  EXPECT_NE(g.message.find("gc.vsp:1: __gc metamethods are not available"), std::string::npos) << g.message;

  // xpcall still gives the handler's result for the error and passes results through.
  PageRun xp;
  // The first xpcall raises at level 0, so the handler gets the bare 'bad' without a position. The
  // second passes 'x' through to the function and must keep the nil in the middle, giving four
  // values. The third uses select('#') to show that a trailing nil still counts, giving 3.
  const RunResult x = xp.Run("xp.vsp",
                             "<% local ok, v = xpcall(function() error('bad', 0) end, function(m) return 'handled ' .. m end) %>"
                             "<%= tostring(ok) %> <%= v %>|"
                             "<% local a, b, c, d = xpcall(function(p) return p, nil, 3 end, print, 'x') %>"
                             "<%= tostring(a) %> <%= b %> <%= tostring(c) %> <%= d %>|"
                             "<%= select('#', xpcall(function() return 1, nil end, error)) %>|"
                             "<% local mt = setmetatable({}, {__index = {}}) %><%= type(mt) %>");
  ASSERT_EQ(x.outcome, Outcome::Ok) << x.message;
  EXPECT_EQ(x.output, "false handled bad|true x nil 3|3|table");
}

TEST(PageRun, RealClockStopsALoopToo) {
  Options o;
  o.timeLimit = 50ms;
  PageRun run(o);
  const RunResult r = run.Run("loop.vsp", "<% while true do end %>");
  EXPECT_EQ(r.outcome, Outcome::TimedOut);
  EXPECT_EQ(r.message, "loop.vsp:1: Script run time of 50 ms exceeded");
}

TEST(PageRun, FinishingPageIsNotStopped) {
  std::atomic<int> looks{0};
  PageRun run(SteppingClock(90000ms, &looks));
  // The sum 1..20000 is 20000*20001/2 = 200010000. The loop must finish before the stepping
  // clock's roughly 90 looks run out.
  const RunResult r = run.Run("ok.vsp", "<% local n = 0 for i = 1, 20000 do n = n + i end %><%= n %>");
  EXPECT_EQ(r.outcome, Outcome::Ok) << r.message;
  EXPECT_EQ(r.output, "200010000");
}

TEST(PageRun, RedirectKeepsTheLastUrlAndRunsToTheEnd) {
  PageRun run;
  bool reachedEnd = false;
  run.RegisterFunction("MarkEnd", [&](CallContext&) { reachedEnd = true; });
  // Redirect does not end the page. The text after it and MarkEnd still run, and only the last URL
  // given, second.vsp?a=1, is kept.
  const RunResult r = run.Run("r.vsp", "text<% Redirect('first.vsp') %>more<% Redirect('second.vsp?a=1') MarkEnd() %>");
  EXPECT_EQ(r.outcome, Outcome::Ok);
  EXPECT_TRUE(r.redirectRequested);
  EXPECT_EQ(r.redirectUrl, "second.vsp?a=1");
  EXPECT_TRUE(reachedEnd);

  PageRun plain;
  // Without any Redirect call, redirectRequested stays false.
  EXPECT_FALSE(plain.Run("p.vsp", "x").redirectRequested);
}

TEST(PageRun, OnlyTheSafeLibrariesAreThere) {
  const char* page =
      "<%= type(os) %>,<%= type(io) %>,<%= type(require) %>,<%= type(package) %>,<%= type(debug) %>,"
      "<%= type(dofile) %>,<%= type(loadfile) %>,<%= type(print) %>,<%= type(string.dump) %>,"
      "<%= type(string.format) %>,<%= type(table.concat) %>,<%= type(math.floor) %>,<%= type(utf8.char) %>,"
      "<%= type(coroutine.wrap) %>,<%= type(pcall) %>";
  PageRun run;
  const RunResult r = run.Run("libs.vsp", page);
  ASSERT_EQ(r.outcome, Outcome::Ok) << r.message;
  // The first nine names are expected to be missing. The string, table, math, utf8, coroutine and
  // pcall functions that follow remain available.
  EXPECT_EQ(r.output, "nil,nil,nil,nil,nil,nil,nil,nil,nil,function,function,function,function,function,function");

  PageRun loads;
  // load stays available. A text chunk sees the globals, so 6 * 7 gives '42'. The second load is
  // expected to give nil, and the fourth argument supplies an environment in which x is 5.
  const RunResult l = loads.Run("load.vsp",
                                "<% local f = load('return tostring(6 * 7)') %><%= f() %>,"
                                "<% local g, err = load('\\27Lua\\84\\0') %><%= tostring(g) %>,"
                                "<% local h = load('return x', 'h', 't', {x = 5}) %><%= h() %>");
  ASSERT_EQ(l.outcome, Outcome::Ok) << l.message;
  EXPECT_EQ(l.output, "42,nil,5") << "text chunks see the globals or the given environment; binary ones are refused";
}

TEST(PageRun, MemoryAndOutputAreCapped) {
  Options o;
  // An 8 MiB cap against a 64 MiB string.rep, so the allocation must fail with the interpreter's
  // out-of-memory message rather than succeed.
  o.memoryLimit = 8 * 1024 * 1024;
  PageRun run(o);
  const RunResult r = run.Run("mem.vsp", "<% local s = string.rep('x', 64 * 1024 * 1024) %>");
  EXPECT_EQ(r.outcome, Outcome::RuntimeError);
  EXPECT_NE(r.message.find("not enough memory"), std::string::npos) << r.message;

  Options small;
  small.outputLimit = 1000;
  PageRun out(small);
  // 1000 writes of 10 characters would produce 10000 bytes, ten times the 1000-byte cap, so the
  // page fails with an output error.
  const RunResult big = out.Run("out.vsp", "<% for i = 1, 1000 do Write('0123456789') end %>");
  EXPECT_EQ(big.outcome, Outcome::RuntimeError);
  EXPECT_NE(big.message.find("output"), std::string::npos) << big.message;
}

TEST(PageRun, RegisteredFunctionsTakeArgumentsAndGiveResults) {
  PageRun run;
  // Integer accepts the numeric string '40', so Add(2, '40') gives 42.
  run.RegisterFunction("Add", [](CallContext& c) { c.Return(c.Integer(1) + c.Integer(2)); });
  run.RegisterFunction("Describe", [](CallContext& c) {
    std::string s;
    // Count includes the trailing nil, and Text renders nil as an empty string, giving
    // [a][1][2.5][true][].
    for (int i = 1; i <= c.Count(); ++i) s += "[" + c.Text(i) + "]";
    c.Return(s);
  });
  // A function with a result and "var" outputs: a record table filled in place and a second result.
  run.RegisterFunction("User_Get", [](CallContext& c) {
    // Any name but the known one returns false plus a message and leaves the record untouched, so
    // rec.UserName stays 'keep'.
    if (c.String(1) != "alice") {
      c.Return(false);
      c.Return("No such user.");
      return;
    }
    // SetField writes into the table passed as argument 2, which the page then reads through its
    // own rec variable.
    c.SetField(2, "UserName", std::string("alice"));
    c.SetField(2, "Enabled", true);
    c.SetField(2, "Count", int64_t{3});
    // Two Return calls yield two results, matching the page's ok, err pair.
    c.Return(true);
    c.Return("");
  });
  // Boolean treats nil as false, so Flag(nil) prints no.
  run.RegisterFunction("Flag", [](CallContext& c) { c.Return(c.Boolean(1) ? "yes" : "no"); });
  run.SetGlobal("STR_IP_LOCALHOST", std::string("127.0.0.1"));
  const RunResult r = run.Run("f.vsp",
                              "<%= Add(2, '40') %>|<%= Describe('a', 1, 2.5, true, nil) %>|"
                              "<% local rec = {UserName = 'keep'} local ok, err = User_Get('bob', rec) %>"
                              "<%= tostring(ok) %>,<%= err %>,<%= rec.UserName %>|"
                              "<% ok, err = User_Get('alice', rec) %><%= tostring(ok) %>,<%= rec.UserName %>,"
                              "<%= tostring(rec.Enabled) %>,<%= rec.Count %>|<%= Flag(true) %><%= Flag(nil) %>|"
                              "<%= STR_IP_LOCALHOST %>");
  ASSERT_EQ(r.outcome, Outcome::Ok) << r.message;
  EXPECT_EQ(r.output, "42|[a][1][2.5][true][]|false,No such user.,keep|true,alice,true,3|yesno|127.0.0.1");
}

// Each error must begin with the page name and the line of the calling code, counted from newlines
// in the page text. It also shows that 1.5, a table, a missing argument and a string with an
// embedded zero byte are all refused as integers.
TEST(PageRun, FailingFunctionsFailThePageAtTheCallingLine) {
  const struct {
    const char* page;
    const char* message;
  } cases[] = {
      {"\n<% Boom() %>", "f.vsp:2: database is gone"},
      {"<%\n\nAdd('x', 1) %>", "f.vsp:3: Argument 1: integer expected, got string"},
      {"<% Add(1.5, 1) %>", "f.vsp:1: Argument 1: integer expected"},
      {"<% Add({}, 1) %>", "f.vsp:1: Argument 1: integer expected, got table"},
      {"<% Add(1) %>", "f.vsp:1: Argument 2: integer expected, got no value"},
      {"<% Add('12\\0junk', 1) %>", "f.vsp:1: Argument 1: integer expected, got string"},
      {"<% Index(5) %>", "f.vsp:1: List index out of bounds (5)"},
  };
  // A fresh PageRun is needed for each case because one can run only once.
  for (const auto& c : cases) {
    PageRun run;
    // The what() text of a std::runtime_error becomes the page message, just as a ScriptError's
    // does.
    run.RegisterFunction("Boom", [](CallContext&) { throw std::runtime_error("database is gone"); });
    run.RegisterFunction("Add", [](CallContext& c) { c.Return(c.Integer(1) + c.Integer(2)); });
    run.RegisterFunction("Index", [](CallContext& c) {
      throw ScriptError("List index out of bounds (" + std::to_string(c.Integer(1)) + ")");
    });
    const RunResult r = run.Run("f.vsp", c.page);
    EXPECT_EQ(r.outcome, Outcome::RuntimeError) << c.page;
    EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << c.page << "\n  gave: " << r.message;
  }
}

// alive points to a counter owned by the test. Construction increments it and destruction
// decrements it, so it equals the number of live cursors.
struct Cursor {
  explicit Cursor(int n, int* alive) : rows(n), alive(alive) { ++*alive; }
  ~Cursor() { --*alive; }
  int rows;
  int pos = 0;
  int* alive;
};

// Create takes the row count as an integer, Next and Get are methods, and Eof and Count are read
// as properties without a call.
Class<Cursor> CursorClass(int* alive) {
  return Class<Cursor>("TCursor")
      .Constructor([alive](CallContext& c) { return std::make_unique<Cursor>(static_cast<int>(c.Integer(1)), alive); })
      .Method("Next", [](Cursor& cur, CallContext&) { ++cur.pos; })
      .Method("Get", [](Cursor& cur, CallContext& c) { c.SetField(1, "Row", int64_t{cur.pos}); })
      .Property("Eof", [](Cursor& cur, CallContext& c) { c.Return(cur.pos >= cur.rows); })
      .Property("Count", [](Cursor& cur, CallContext& c) { c.Return(cur.rows); });
}

// Three rows print [0][1][2] before Eof turns true. A second Destroy must not fail, and tostring
// on a destroyed object still gives 'TCursor object'. Create works with both a dot and a colon.
TEST(PageRun, ClassesWalkAndReleaseTheirObjects) {
  int alive = 0;
  {
    PageRun run;
    run.RegisterClass(CursorClass(&alive));
    const RunResult r = run.Run("c.vsp",
                                "<% local c = TCursor.Create(3) local rec = {} %><%= c.Count %>:"
                                "<% while not c.Eof do c:Get(rec) %>[<%= rec.Row %>]<% c:Next() end %>"
                                "<% c:Destroy() c:Destroy() %><%= tostring(c) %>"
                                "<% local kept = TCursor:Create(1) %>");
    ASSERT_EQ(r.outcome, Outcome::Ok) << r.message;
    EXPECT_EQ(r.output, "3:[0][1][2]TCursor object");
    EXPECT_EQ(alive, 1) << "Destroy released the first object; the second lives until the run ends";
  }
  EXPECT_EQ(alive, 0) << "the run's end releases what the page left";
}

// Calling a destroyed object, calling a method with a dot, writing into the metatable, or passing
// a bad constructor argument each fail the page. alive must still return to zero afterwards.
TEST(PageRun, MisusedObjectsFailThePage) {
  const struct {
    const char* page;
    const char* message;
  } cases[] = {
      {"<% local c = TCursor.Create(1) c:Destroy() c:Next() %>", "used after Destroy"},
      {"<% local c = TCursor.Create(1) c.Next() %>", "call it as object:Next"},
      {"<% local c = TCursor.Create(1) c.Next({}) %>", "call it as object:Next"},
      {"<% local c = TCursor.Create(1) getmetatable(c).__gc = nil %>", "attempt to index"},
      {"<% local c = TCursor.Create('x') %>", "integer expected"},
  };
  for (const auto& c : cases) {
    int alive = 0;
    {
      PageRun run;
      run.RegisterClass(CursorClass(&alive));
      const RunResult r = run.Run("m.vsp", c.page);
      EXPECT_EQ(r.outcome, Outcome::RuntimeError) << c.page;
      EXPECT_NE(r.message.find(c.message), std::string::npos) << c.page << "\n  gave: " << r.message;
    }
    EXPECT_EQ(alive, 0) << c.page;
  }
}

TEST(PageRun, IncludesRunInPlaceAndMissingOnesAreEmpty) {
  std::map<std::string, std::string> site = {
      {"header.inc", "<header><%= title %></header>\n"},
      {"sub/footer.inc", "<% Include('sub/inner.inc') %>|footer"},
      {"sub/inner.inc", "inner"},
      {"broken.inc", "line1\n<% x = = 2 %>"},
      {"fails.inc", "\n\n<% error('inside') %>"},
      {"self.inc", "<% Include('self.inc') %>"},
  };
  std::vector<std::string> asked;
  Options o;
  // The callback records every requested name. An unknown name returns nullopt, which Include
  // treats as empty text.
  o.include = [&](const std::string& name) -> std::optional<std::string> {
    asked.push_back(name);
    auto it = site.find(name);
    if (it == site.end()) return std::nullopt;
    return it->second;
  };
  {
    PageRun run(o);
    const RunResult r = run.Run("page.vsp", "<% title = 'T' Include('header.inc') %>body<% Include('missing.inc') Include('sub/footer.inc') %>");
    ASSERT_EQ(r.outcome, Outcome::Ok) << r.message;
    // Included text is spliced in where Include is called, and header.inc sees the global title
    // set by the page.
    EXPECT_EQ(r.output, "<header>T</header>\nbodyinner|footer");
  }
  // Errors inside an included file report that file's name and its own line count. Including
  // itself stops at a nesting depth of 16.
  const struct {
    const char* page;
    const char* message;
  } failures[] = {
      {"<% Include('broken.inc') %>", "broken.inc:2: "},
      {"<% Include('fails.inc') %>", "fails.inc:3: inside"},
      {"<% Include('self.inc') %>", "nested deeper than 16"},
      {"<% Include('../htdocs.var') %>", "Invalid include name"},
      {"<% Include('/etc/passwd') %>", "Invalid include name"},
      {"<% Include('sub\\\\inner.inc') %>", "Invalid include name"},
      {"<% Include('sub//inner.inc') %>", "Invalid include name"},
      {"<% Include('') %>", "Invalid include name"},
  };
  for (const auto& f : failures) {
    asked.clear();
    PageRun run(o);
    const RunResult r = run.Run("page.vsp", f.page);
    EXPECT_EQ(r.outcome, Outcome::RuntimeError) << f.page;
    EXPECT_NE(r.message.find(f.message), std::string::npos) << f.page << "\n  gave: " << r.message;
    // Names with .., a leading slash, a backslash, a doubled slash, or empty text must be rejected
    // before the callback is asked, so asked stays empty.
    if (std::string(f.message) == "Invalid include name") {
      EXPECT_TRUE(asked.empty()) << f.page;
    }
  }
}

TEST(PageRun, RunsOnlyOnce) {
  PageRun run;
  run.Run("a.vsp", "a");
  // Reusing a PageRun throws std::logic_error instead of running again on state left by the first
  // page.
  EXPECT_THROW(run.Run("a.vsp", "a"), std::logic_error);
}

}  // namespace

// The script-page engine on Lua 5.4: one PageRun per request compiles a filtered page,
// runs it under a time limit and collects its output or its redirect.
//
// In a page:
//   Write(...)            writes its arguments (nil writes nothing)
//   HtmlEncode(s)         s with & < > " ' escaped
//   Include("name")       runs another page of the site in place (missing: nothing happens)
//   Redirect(url)         the answer becomes a redirect to the last URL given; output is dropped
// and whatever the host registers: functions (RegisterFunction) and classes (RegisterClass),
// called as Fn(a, b), Cls.Create(a), obj:Method(a), obj.Property, obj:Destroy().
// Only the base, string, table, math, utf8 and coroutine libraries are there: no os, io,
// package or debug, no dofile/loadfile, and load accepts text only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct lua_State;

namespace platform::script {

// Thrown by a registered function to fail the page run with Message; any other exception
// from a function does the same with its what().
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A plain value crossing between C++ and the script.
using Value = std::variant<std::monostate, bool, int64_t, double, std::string>;

// The arguments and results of one call from the script into C++. Argument indexes start
// at 1 and never count the object of a method. Readers throw ScriptError on a wrong type.
class CallContext {
 public:
  CallContext(lua_State* L, int firstArg);

  int Count() const;
  bool IsNil(int i) const;
  bool IsTable(int i) const;
  std::string String(int i) const;   // a string or a number
  std::string Text(int i) const;     // any plain value as text (as Write shows it); nil is ""
  int64_t Integer(int i) const;      // an integer, an integral number or a numeric string
  double Number(int i) const;
  bool Boolean(int i) const;         // a boolean; nil is false
  Value Get(int i) const;

  // Record parameters are tables the script passes in and the function fills (raw access:
  // no metamethods run).
  std::optional<Value> GetField(int i, std::string_view key) const;
  void SetField(int i, std::string_view key, const Value& value);

  // Results, in order; a function may return several (a result and "var" outputs).
  void Return(const Value& value);
  void Return(bool v) { Return(Value(v)); }
  void Return(int v) { Return(Value(static_cast<int64_t>(v))); }
  void Return(int64_t v) { Return(Value(v)); }
  void Return(double v) { Return(Value(v)); }
  void Return(std::string_view v) { Return(Value(std::string(v))); }
  void Return(const std::string& v) { Return(Value(v)); }
  void Return(const char* v) { Return(Value(std::string(v))); }
  void ReturnNil() { Return(Value()); }
  int ResultCount() const { return results_; }

  lua_State* State() const { return L_; }

 private:
  int Index(int i) const;
  lua_State* L_;
  int first_;
  int count_;
  int results_ = 0;
};

using Function = std::function<void(CallContext&)>;

// A script class backed by C++ objects; see Class<T> for the typed front.
class ClassDef {
 public:
  using Constructor = std::function<std::shared_ptr<void>(CallContext&)>;
  using Member = std::function<void(void* self, CallContext&)>;

  explicit ClassDef(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  void SetConstructor(Constructor c) { constructor_ = std::move(c); }
  void AddMethod(std::string name, Member m) { methods_[std::move(name)] = std::move(m); }
  void AddProperty(std::string name, Member getter) { properties_[std::move(name)] = std::move(getter); }

 private:
  friend class PageRun;
  std::string name_;
  std::string metaName_;
  Constructor constructor_;
  std::map<std::string, Member, std::less<>> methods_;
  std::map<std::string, Member, std::less<>> properties_;
};

// Typed registration:  Class<Users>("TSystemUsers").Constructor(make).Method("Next", fn)...
// The backing object lives until the script calls Destroy or the run ends.
template <class T>
class Class {
 public:
  explicit Class(std::string name) : def_(std::move(name)) {}
  Class& Constructor(std::function<std::unique_ptr<T>(CallContext&)> make) {
    def_.SetConstructor([make = std::move(make)](CallContext& c) -> std::shared_ptr<void> {
      return std::shared_ptr<T>(make(c));
    });
    return *this;
  }
  Class& Method(std::string name, std::function<void(T&, CallContext&)> fn) {
    def_.AddMethod(std::move(name), [fn = std::move(fn)](void* self, CallContext& c) { fn(*static_cast<T*>(self), c); });
    return *this;
  }
  // A read-only property; the getter Returns its value.
  Class& Property(std::string name, std::function<void(T&, CallContext&)> getter) {
    def_.AddProperty(std::move(name),
                     [fn = std::move(getter)](void* self, CallContext& c) { fn(*static_cast<T*>(self), c); });
    return *this;
  }
  const ClassDef& Def() const { return def_; }

 private:
  ClassDef def_;
};

// Gives the source of an included page by its name, or nothing when there is no such page.
using IncludeResolver = std::function<std::optional<std::string>(const std::string& name)>;

struct Options {
  std::chrono::milliseconds timeLimit{90000};
  // steady_clock::now when empty; tests inject their own.
  std::function<std::chrono::steady_clock::time_point()> clock;
  int hookInstructions = 10000;            // how often the clock is looked at
  size_t memoryLimit = 256 * 1024 * 1024;  // bytes the script's state may hold
  size_t outputLimit = 64 * 1024 * 1024;
  IncludeResolver include;                 // none: every include is missing
  int maxIncludeDepth = 16;
};

enum class Outcome { Ok, CompileError, RuntimeError, TimedOut };

struct RunResult {
  Outcome outcome = Outcome::Ok;
  std::string message;  // the first message: "page:line: text"
  std::string output;
  bool redirectRequested = false;
  std::string redirectUrl;
  bool Failed() const { return outcome != Outcome::Ok; }
};

// One page run: a fresh Lua state, the host's registrations, one Run.
class PageRun {
 public:
  explicit PageRun(Options options = {});
  ~PageRun();
  PageRun(const PageRun&) = delete;
  PageRun& operator=(const PageRun&) = delete;

  // A global function; replaces a built-in of the same name.
  void RegisterFunction(const std::string& name, Function fn);
  // A global table Name with Create(...) making objects of the class.
  void RegisterClass(const ClassDef& def);
  template <class T>
  void RegisterClass(const Class<T>& cls) { RegisterClass(cls.Def()); }
  void SetGlobal(const std::string& name, const Value& value);

  // Compiles and runs the page once; PageName appears in messages.
  RunResult Run(std::string_view pageName, std::string_view pageText);

  // What the built-in Redirect does, for functions of the host.
  void RequestRedirect(std::string url);
  lua_State* State() const { return L_; }

  // Internals reached from the Lua C functions.
  struct Internal;

 private:
  friend struct Internal;
  std::string RemapMessage(std::string message) const;
  std::chrono::steady_clock::time_point Now() const;

  Options options_;
  lua_State* L_ = nullptr;
  struct Alloc {
    size_t used = 0;
    size_t limit = 0;
    int unlimited = 0;  // inside host calls, which must not fail half-way
  } alloc_;
  std::deque<Function> functions_;
  std::deque<ClassDef> classes_;
  std::vector<std::pair<std::string, std::vector<int>>> chunks_;  // page name, line map
  std::string output_;
  bool redirectRequested_ = false;
  std::string redirectUrl_;
  std::chrono::steady_clock::time_point deadline_{};
  bool timedOut_ = false;
  std::string timeoutMessage_;
  int includeDepth_ = 0;
  bool ran_ = false;
};

}  // namespace platform::script

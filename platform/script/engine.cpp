/*
 * Runs one filtered script page in a fresh Lua 5.4 state, with a memory cap enforced by a custom
 * allocator, an instruction-count hook that stops the page at a deadline, and library functions
 * removed or wrapped before the host registers anything. Host functions and classes are reached
 * through C closures whose upvalues point into deques owned by the PageRun; each closure finds its
 * run through the state's extra space and runs host code inside Guarded. Every compiled chunk is
 * named "vsp#<n>", where n indexes chunks_, and RemapMessage turns those names back into page
 * names and page lines. Call order: construct, register, then Run once.
 */
#include "platform/script/engine.h"

#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/script/filter.h"

// Lua reports errors by longjmp. Every C function below keeps C++ objects with destructors
// in inner blocks that end before any Lua call that may raise, and host code runs in
// Guarded(), which turns C++ exceptions into Lua errors only after its locals are gone.

namespace platform::script {

namespace {

// The constructor stores the PageRun pointer in the state's extra space, so every C function
// called from the page finds its run here.
PageRun* RunOf(lua_State* L) { return *static_cast<PageRun**>(lua_getextraspace(L)); }

// Payload of each script object's full userdata; object becomes null after Destroy, and cls lets
// ToString name the class.
struct ObjectBox {
  std::shared_ptr<void> object;
  const ClassDef* cls;
};

// The case numbers follow the alternatives of Value: monostate, bool, int64_t, double, string. The
// throw is a C++ exception; inside Guarded it becomes a Lua error at the script's line.
void PushValue(lua_State* L, const Value& v) {
  if (!lua_checkstack(L, 1)) throw ScriptError("Script stack overflow");
  switch (v.index()) {
    case 0: lua_pushnil(L); break;
    case 1: lua_pushboolean(L, std::get<bool>(v)); break;
    case 2: lua_pushinteger(L, static_cast<lua_Integer>(std::get<int64_t>(v))); break;
    case 3: lua_pushnumber(L, std::get<double>(v)); break;
    default: {
      const std::string& s = std::get<std::string>(v);
      lua_pushlstring(L, s.data(), s.size());
    }
  }
}

// A number is copied before conversion because lua_tostring rewrites the slot in place; a table
// error object gives "(error object is a table value)".
std::string ErrorObjectText(lua_State* L, int idx) {
  if (lua_type(L, idx) == LUA_TSTRING) {
    size_t len;
    const char* s = lua_tolstring(L, idx, &len);
    return std::string(s, len);
  }
  if (lua_type(L, idx) == LUA_TNUMBER) {
    lua_pushvalue(L, idx);
    std::string text = lua_tostring(L, -1);
    lua_pop(L, 1);
    return text;
  }
  return std::string("(error object is a ") + luaL_typename(L, idx) + " value)";
}

int PageLineOf(const std::vector<int>& map, long chunkLine) {
  if (map.empty()) return static_cast<int>(chunkLine);
  if (chunkLine < 1) return map.front();
  if (static_cast<size_t>(chunkLine) > map.size()) return map.back();
  return map[static_cast<size_t>(chunkLine) - 1];
}

// Rejects empty names, names over 255 bytes, absolute names, empty segments ("a//b", "a/"), "."
// and ".." segments, control bytes, backslash and colon. "lib/../x" fails at its second segment.
bool SafeIncludeName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name.front() == '/') return false;
  size_t pos = 0;
  while (true) {
    size_t end = name.find('/', pos);
    const bool last = end == std::string::npos;
    if (last) end = name.size();
    const std::string_view segment = std::string_view(name).substr(pos, end - pos);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (last) break;
    pos = end + 1;
  }
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '\\' || c == ':') return false;
  return true;
}

}  // namespace

// ---- CallContext ----

CallContext::CallContext(lua_State* L, int firstArg) : L_(L), first_(firstArg) {
  const int top = lua_gettop(L);
  // With the stack top at 4 and firstArg 2 there are 3 arguments; a top below firstArg gives none.
  count_ = top >= firstArg ? top - firstArg + 1 : 0;
}

int CallContext::Count() const { return count_; }

// Zero is never a valid stack index, so every reader takes it to mean "no such argument".
int CallContext::Index(int i) const { return (i >= 1 && i <= count_) ? first_ + i - 1 : 0; }

bool CallContext::IsNil(int i) const {
  const int idx = Index(i);
  return idx == 0 || lua_isnil(L_, idx);
}

bool CallContext::IsTable(int i) const {
  const int idx = Index(i);
  return idx != 0 && lua_type(L_, idx) == LUA_TTABLE;
}

// Gives for example "Argument 2: string expected, got table", or "got no value" when the argument
// is absent.
static std::string ArgError(int i, const char* expected, lua_State* L, int idx) {
  return "Argument " + std::to_string(i) + ": " + expected + " expected, got " +
         (idx ? luaL_typename(L, idx) : "no value");
}

std::string CallContext::String(int i) const {
  const int idx = Index(i);
  const int type = idx ? lua_type(L_, idx) : LUA_TNONE;
  if (type != LUA_TSTRING && type != LUA_TNUMBER) throw ScriptError(ArgError(i, "string", L_, idx));
  return Text(i);
}

// Booleans give "true" or "false"; tables, functions, userdata and threads throw.
std::string CallContext::Text(int i) const {
  const int idx = Index(i);
  if (idx == 0) return "";
  switch (lua_type(L_, idx)) {
    case LUA_TNIL: return "";
    case LUA_TBOOLEAN: return lua_toboolean(L_, idx) ? "true" : "false";
    case LUA_TSTRING: {
      size_t len;
      const char* s = lua_tolstring(L_, idx, &len);
      return std::string(s, len);
    }
    case LUA_TNUMBER: {
      if (!lua_checkstack(L_, 1)) throw ScriptError("Script stack overflow");
      lua_pushvalue(L_, idx);  // tolstring converts in place: work on a copy
      size_t len;
      const char* s = lua_tolstring(L_, -1, &len);
      std::string text(s, len);
      lua_pop(L_, 1);
      return text;
    }
    default: throw ScriptError(ArgError(i, "plain value", L_, idx));
  }
}

// A numeric string is parsed by lua_stringtonumber, which pushes the number only on success, hence
// the pushed flag and the pop. The strlen check rejects strings with an embedded zero byte, which
// the parser would stop at. "12" gives 12, 3.0 gives 3 and 3.5 throws.
int64_t CallContext::Integer(int i) const {
  const int idx = Index(i);
  const int type = idx ? lua_type(L_, idx) : LUA_TNONE;
  if (type == LUA_TNUMBER || type == LUA_TSTRING) {
    if (!lua_checkstack(L_, 1)) throw ScriptError("Script stack overflow");
    bool pushed = false;
    int at = idx;
    if (type == LUA_TSTRING) {
      size_t len;
      const char* s = lua_tolstring(L_, idx, &len);
      if (std::strlen(s) != len || lua_stringtonumber(L_, s) == 0) throw ScriptError(ArgError(i, "integer", L_, idx));
      pushed = true;
      at = -1;
    }
    int64_t result = 0;
    bool ok = true;
    if (lua_isinteger(L_, at)) {
      result = lua_tointeger(L_, at);
    } else {
      const double d = lua_tonumber(L_, at);
      // Bounds just inside the int64_t range keep the cast from overflowing.
      ok = std::isfinite(d) && std::floor(d) == d && d >= -9.2e18 && d <= 9.2e18;
      if (ok) result = static_cast<int64_t>(d);
    }
    if (pushed) lua_pop(L_, 1);
    if (ok) return result;
  }
  throw ScriptError(ArgError(i, "integer", L_, idx));
}

// Nothing is pushed when parsing fails, so the failure path needs no pop.
double CallContext::Number(int i) const {
  const int idx = Index(i);
  const int type = idx ? lua_type(L_, idx) : LUA_TNONE;
  if (type == LUA_TNUMBER) return lua_tonumber(L_, idx);
  if (type == LUA_TSTRING) {
    if (!lua_checkstack(L_, 1)) throw ScriptError("Script stack overflow");
    size_t len;
    const char* s = lua_tolstring(L_, idx, &len);
    if (std::strlen(s) == len && lua_stringtonumber(L_, s) != 0) {
      const double d = lua_tonumber(L_, -1);
      lua_pop(L_, 1);
      return d;
    }
  }
  throw ScriptError(ArgError(i, "number", L_, idx));
}

// No Lua truthiness: numbers and strings throw rather than count as true.
bool CallContext::Boolean(int i) const {
  const int idx = Index(i);
  if (idx == 0 || lua_isnil(L_, idx)) return false;
  if (lua_type(L_, idx) == LUA_TBOOLEAN) return lua_toboolean(L_, idx);
  throw ScriptError(ArgError(i, "boolean", L_, idx));
}

// Integer-subtype numbers stay int64_t and floats stay double; any non-plain type throws.
static Value ValueAt(lua_State* L, int idx) {
  switch (lua_type(L, idx)) {
    case LUA_TNONE:
    case LUA_TNIL: return Value();
    case LUA_TBOOLEAN: return Value(static_cast<bool>(lua_toboolean(L, idx)));
    case LUA_TNUMBER:
      if (lua_isinteger(L, idx)) return Value(static_cast<int64_t>(lua_tointeger(L, idx)));
      return Value(static_cast<double>(lua_tonumber(L, idx)));
    case LUA_TSTRING: {
      size_t len;
      const char* s = lua_tolstring(L, idx, &len);
      return Value(std::string(s, len));
    }
    default: throw ScriptError(std::string("Unsupported value of type ") + luaL_typename(L, idx));
  }
}

Value CallContext::Get(int i) const {
  const int idx = Index(i);
  return idx ? ValueAt(L_, idx) : Value();
}

// Raw access, so __index never runs; an absent field and a nil field both give an empty optional.
// The catch pops the fetched value so the stack is balanced before the exception goes on.
std::optional<Value> CallContext::GetField(int i, std::string_view key) const {
  if (!IsTable(i)) throw ScriptError(ArgError(i, "table", L_, Index(i)));
  if (!lua_checkstack(L_, 2)) throw ScriptError("Script stack overflow");
  lua_pushlstring(L_, key.data(), key.size());
  lua_rawget(L_, Index(i));
  std::optional<Value> result;
  if (!lua_isnil(L_, -1)) {
    try {
      result = ValueAt(L_, -1);
    } catch (...) {
      lua_pop(L_, 1);
      throw;
    }
  }
  lua_pop(L_, 1);
  return result;
}

// Raw set; a monostate value pushes nil, which removes the key from the table.
void CallContext::SetField(int i, std::string_view key, const Value& value) {
  if (!IsTable(i)) throw ScriptError(ArgError(i, "table", L_, Index(i)));
  if (!lua_checkstack(L_, 2)) throw ScriptError("Script stack overflow");
  lua_pushlstring(L_, key.data(), key.size());
  PushValue(L_, value);
  lua_rawset(L_, Index(i));
}

// Results are pushed above the arguments; the C function returns ResultCount, so Lua takes that
// many values from the top.
void CallContext::Return(const Value& value) {
  PushValue(L_, value);
  ++results_;
}

// ---- Lua side ----

struct PageRun::Internal {
  // Lua passes a type code in osize when ptr is null, so the old size counts as 0 there. Only
  // growth is refused, and only while unlimited is 0; a null result makes Lua raise a memory
  // error. With limit 100, used 90, a new 20-byte block gives 110 > 100 and fails.
  static void* Allocate(void* ud, void* ptr, size_t osize, size_t nsize) {
    auto* a = static_cast<PageRun::Alloc*>(ud);
    const size_t old = ptr ? osize : 0;
    if (nsize == 0) {
      std::free(ptr);
      a->used -= old;
      return nullptr;
    }
    if (nsize > old && a->unlimited == 0 && a->used - old + nsize > a->limit) return nullptr;
    void* p = std::realloc(ptr, nsize);
    if (p) a->used = a->used - old + nsize;
    return p;
  }

  // Runs host code; a C++ exception becomes a Lua error at the script's current line.
  template <class Body>
  static int Guarded(lua_State* L, Body&& body) {
    // unlimited is raised so host work cannot hit the memory cap half-way. results stays -1 only
    // when body threw. message lives in the inner block, so it is destroyed before lua_error
    // longjmps; luaL_where at level 1 gives the script position that made the call.
    PageRun* run = RunOf(L);
    int results = -1;
    {
      std::string message;
      ++run->alloc_.unlimited;
      try {
        results = body();
      } catch (const std::exception& e) {
        message = e.what();
      } catch (...) {
        message = "Unknown error";
      }
      --run->alloc_.unlimited;
      if (results < 0) {
        luaL_where(L, 1);
        lua_pushlstring(L, message.data(), message.size());
        lua_concat(L, 2);
      }
    }
    if (results < 0) return lua_error(L);
    return results;
  }

  // Called every hookInstructions instructions. The first call past the deadline records the
  // message with a remapped script position; its allocations run uncapped and under a catch-all,
  // since no C++ exception may leave a hook.
  static void Hook(lua_State* L, lua_Debug*) {
    PageRun* run = RunOf(L);
    if (!run->timedOut_) {
      if (run->Now() < run->deadline_) return;
      run->timedOut_ = true;
      ++run->alloc_.unlimited;
      try {
        std::string where;
        lua_Debug d;
        if (lua_getstack(L, 0, &d) && lua_getinfo(L, "Sl", &d) && d.currentline > 0)
          where = run->RemapMessage(std::string(d.short_src) + ":" + std::to_string(d.currentline) + ": ");
        run->timeoutMessage_ = where + "Script run time of " + std::to_string(run->options_.timeLimit.count()) + " ms exceeded";
      } catch (...) {
      }
      --run->alloc_.unlimited;
    }
    // From now on every instruction fails, so a pcall in the page cannot go on running.
    lua_sethook(L, Hook, LUA_MASKCOUNT, 1);
    // Raises on every later instruction too, because the hook now fires at each one.
    luaL_error(L, "Script run time exceeded");
  }

  // noexcept so a failed string allocation turns into false before any Lua error is raised.
  static bool Append(PageRun* run, const char* s, size_t len) noexcept {
    try {
      run->output_.append(s, len);
      return true;
    } catch (...) {
      return false;
    }
  }

  // Strings and numbers are written as they stand; other values go through luaL_tolstring, which
  // honours __tostring.
  static int Write(lua_State* L) {
    PageRun* run = RunOf(L);
    const int n = lua_gettop(L);
    for (int i = 1; i <= n; ++i) {
      if (lua_isnil(L, i)) continue;
      size_t len;
      const char* s = (lua_type(L, i) == LUA_TSTRING || lua_type(L, i) == LUA_TNUMBER) ? lua_tolstring(L, i, &len)
                                                                                       : luaL_tolstring(L, i, &len);
      // Written to avoid unsigned overflow: with limit 10, size 8 and len 3, 8 > 7 rejects the
      // write.
      if (len > run->options_.outputLimit || run->output_.size() > run->options_.outputLimit - len)
        return luaL_error(L, "Page output larger than %I bytes", static_cast<lua_Integer>(run->options_.outputLimit));
      if (!Append(run, s, len)) return luaL_error(L, "not enough memory");
    }
    return 0;
  }

  // Works on the byte length, so zero bytes and all other bytes outside the five escaped ones pass
  // through unchanged.
  static int HtmlEncode(lua_State* L) {
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (size_t i = 0; i < len; ++i) {
      switch (s[i]) {
        case '&': luaL_addstring(&b, "&amp;"); break;
        case '<': luaL_addstring(&b, "&lt;"); break;
        case '>': luaL_addstring(&b, "&gt;"); break;
        case '"': luaL_addstring(&b, "&quot;"); break;
        case '\'': luaL_addstring(&b, "&#39;"); break;
        default: luaL_addchar(&b, s[i]);
      }
    }
    luaL_pushresult(&b);
    return 1;
  }

  // Each call overwrites the URL, so the last one wins; the assignment is kept inside try so no
  // exception crosses a Lua error.
  static int Redirect(lua_State* L) {
    size_t len;
    const char* url = luaL_checklstring(L, 1, &len);
    PageRun* run = RunOf(L);
    bool ok = true;
    try {
      run->redirectUrl_.assign(url, len);
      run->redirectRequested_ = true;
    } catch (...) {
      ok = false;
    }
    if (!ok) return luaL_error(L, "not enough memory");
    return 0;
  }

  // Leaves the compiled include on the stack (0), an error message (1) or nothing (2: missing).
  static int LoadInclude(PageRun* run, lua_State* L, const char* nameText, size_t nameLen) noexcept {
    ++run->alloc_.unlimited;
    int status = 1;
    try {
      const std::string name(nameText, nameLen);
      std::optional<std::string> source;
      if (!SafeIncludeName(name)) {
        lua_pushstring(L, ("Invalid include name \"" + name + "\"").c_str());
      } else if (!run->options_.include || !(source = run->options_.include(name))) {
        status = 2;
      } else {
        FilteredPage page;
        bool filtered = true;
        try {
          page = FilterPage(*source);
        } catch (const FilterError& e) {
          lua_pushstring(L, (name + ":" + std::to_string(e.Line()) + ": " + e.what()).c_str());
          filtered = false;
        }
        if (filtered) {
          const std::string id = "=vsp#" + std::to_string(run->chunks_.size());
          run->chunks_.emplace_back(name, std::move(page.lineMap));
          if (luaL_loadbuffer(L, page.chunk.data(), page.chunk.size(), id.c_str()) == LUA_OK) {
            status = 0;
          } else {
            const std::string message = run->RemapMessage(ErrorObjectText(L, -1));
            lua_pop(L, 1);
            lua_pushlstring(L, message.data(), message.size());
          }
        }
      }
    } catch (...) {
      lua_pushstring(L, "Include failed");
      status = 1;
    }
    --run->alloc_.unlimited;
    return status;
  }

  // Depth is checked before loading. On status 1 the message goes below the position of the
  // Include call and the two are joined. The chunk runs under lua_pcall, with no arguments and no
  // results kept, so the depth counter is restored before the same error object is raised again.
  static int Include(lua_State* L) {
    size_t len;
    const char* name = luaL_checklstring(L, 1, &len);
    PageRun* run = RunOf(L);
    if (run->includeDepth_ >= run->options_.maxIncludeDepth)
      return luaL_error(L, "Includes nested deeper than %d", run->options_.maxIncludeDepth);
    const int status = LoadInclude(run, L, name, len);
    if (status == 2) return 0;
    if (status == 1) {
      luaL_where(L, 1);
      lua_insert(L, -2);
      lua_concat(L, 2);
      return lua_error(L);
    }
    ++run->includeDepth_;
    const int rc = lua_pcall(L, 0, 0, 0);
    --run->includeDepth_;
    if (rc != LUA_OK) return lua_error(L);
    return 0;
  }

  // Upvalue 1 points at the Function inside functions_; a deque keeps that address valid as more
  // functions are added.
  static int CallFunction(lua_State* L) {
    auto* fn = static_cast<Function*>(lua_touserdata(L, lua_upvalueindex(1)));
    return Guarded(L, [&] {
      CallContext ctx(L, 1);
      (*fn)(ctx);
      return ctx.ResultCount();
    });
  }

  // Upvalue 1 is the ClassDef in classes_, upvalue 2 the class's global table. The object is
  // placed into full userdata with the class's metatable, and Collect later runs its destructor.
  static int Construct(lua_State* L) {
    auto* cls = static_cast<const ClassDef*>(lua_touserdata(L, lua_upvalueindex(1)));
    // Cls:Create(...) passes the class table first; Cls.Create(...) does not.
    const int first = lua_rawequal(L, 1, lua_upvalueindex(2)) ? 2 : 1;
    if (!cls->constructor_) return luaL_error(L, "Class %s has no constructor", cls->name_.c_str());
    return Guarded(L, [&] {
      CallContext ctx(L, first);
      std::shared_ptr<void> object = cls->constructor_(ctx);
      if (!object) throw ScriptError(cls->name_ + ".Create made no object");
      void* memory = lua_newuserdatauv(L, sizeof(ObjectBox), 0);
      new (memory) ObjectBox{std::move(object), cls};
      luaL_setmetatable(L, cls->metaName_.c_str());
      return 1;
    });
  }

  // luaL_testudata accepts only userdata carrying this registration's own metatable; luaL_error
  // does not return, so the box comes back only when it is valid and not yet destroyed.
  static ObjectBox* CheckObject(lua_State* L, const ClassDef* cls, const char* member) {
    auto* box = static_cast<ObjectBox*>(luaL_testudata(L, 1, cls->metaName_.c_str()));
    if (!box) luaL_error(L, "%s.%s needs a %s object: call it as object:%s(...)", cls->name_.c_str(), member,
                         cls->name_.c_str(), member);
    else if (!box->object) luaL_error(L, "%s object used after Destroy", cls->name_.c_str());
    return box;
  }

  // Upvalues hold the class, the member and its name for messages. The copy of the shared_ptr
  // keeps the object alive through the call even if the box is reset meanwhile; arguments start at
  // 2 because 1 is the object.
  static int CallMethod(lua_State* L) {
    auto* cls = static_cast<const ClassDef*>(lua_touserdata(L, lua_upvalueindex(1)));
    auto* member = static_cast<const ClassDef::Member*>(lua_touserdata(L, lua_upvalueindex(2)));
    const char* name = lua_tostring(L, lua_upvalueindex(3));
    ObjectBox* box = CheckObject(L, cls, name);
    return Guarded(L, [&] {
      std::shared_ptr<void> keep = box->object;
      CallContext ctx(L, 2);
      (*member)(keep.get(), ctx);
      return ctx.ResultCount();
    });
  }

  // Serves both obj:Destroy() and __close. A second call does nothing. A host method registered as
  // "Destroy" runs first, then the box's reference is dropped.
  static int Destroy(lua_State* L) {
    auto* cls = static_cast<const ClassDef*>(lua_touserdata(L, lua_upvalueindex(1)));
    auto* box = static_cast<ObjectBox*>(luaL_testudata(L, 1, cls->metaName_.c_str()));
    if (!box) return luaL_error(L, "%s.Destroy needs a %s object", cls->name_.c_str(), cls->name_.c_str());
    if (!box->object) return 0;
    auto own = cls->methods_.find("Destroy");
    if (own != cls->methods_.end()) {
      const ClassDef::Member* member = &own->second;
      Guarded(L, [&] {
        CallContext ctx(L, 2);
        (*member)(box->object.get(), ctx);
        // Drops any results the host method pushed, leaving only the object.
        lua_settop(L, 1);
        return 0;
      });
    }
    Guarded(L, [&] {
      box->object.reset();
      return 0;
    });
    return 0;
  }

  // Any key is looked up first in the methods table (upvalue 2); then string keys are tried as
  // properties; anything else reads as nil.
  static int Index(lua_State* L) {
    auto* cls = static_cast<const ClassDef*>(lua_touserdata(L, lua_upvalueindex(1)));
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(2)) != LUA_TNIL) return 1;
    lua_pop(L, 1);
    if (lua_type(L, 2) != LUA_TSTRING) return 0;
    size_t len;
    const char* key = lua_tolstring(L, 2, &len);
    auto it = cls->properties_.find(std::string_view(key, len));
    if (it == cls->properties_.end()) return 0;
    ObjectBox* box = CheckObject(L, cls, key);
    const ClassDef::Member* getter = &it->second;
    // Removes the key so the getter's context, starting at 2, sees no arguments.
    lua_settop(L, 1);
    return Guarded(L, [&] {
      std::shared_ptr<void> keep = box->object;
      CallContext ctx(L, 2);
      (*getter)(keep.get(), ctx);
      // When the getter pushes several results, only the topmost one reaches the script.
      return ctx.ResultCount() > 0 ? 1 : 0;
    });
  }

  // __gc runs the box's destructor, which releases its reference to the object.
  static int Collect(lua_State* L) {
    auto* box = static_cast<ObjectBox*>(lua_touserdata(L, 1));
    if (box) box->~ObjectBox();
    return 0;
  }

  static int ToString(lua_State* L) {
    auto* box = static_cast<ObjectBox*>(lua_touserdata(L, 1));
    lua_pushfstring(L, "%s object", box && box->cls ? box->cls->name_.c_str() : "script");
    return 1;
  }
};

// ---- PageRun ----

PageRun::PageRun(Options options) : options_(std::move(options)) {
  // memoryLimit is applied only once unlimited drops to 0 at the end of set-up.
  alloc_.limit = options_.memoryLimit;
  alloc_.unlimited = 1;  // set-up must not fail half-way
  // The allocator keeps &alloc_, which stays fixed because PageRun cannot be copied.
  L_ = lua_newstate(&Internal::Allocate, &alloc_);
  if (!L_) throw std::bad_alloc();
  *static_cast<PageRun**>(lua_getextraspace(L_)) = this;

  const std::pair<const char*, lua_CFunction> libs[] = {
      {LUA_GNAME, luaopen_base},         {LUA_STRLIBNAME, luaopen_string}, {LUA_TABLIBNAME, luaopen_table},
      {LUA_MATHLIBNAME, luaopen_math},   {LUA_UTF8LIBNAME, luaopen_utf8}, {LUA_COLIBNAME, luaopen_coroutine},
  };
  for (const auto& [name, open] : libs) {
    // With glb set to 1 each library also becomes a global; the pop drops the copy requiref leaves
    // on the stack.
    luaL_requiref(L_, name, open, 1);
    lua_pop(L_, 1);
  }
  // Runs as Lua code before any host registration; load is forced into text mode, so binary chunks
  // are refused.
  static const char* const kSandbox =
      "dofile, loadfile, print = nil, nil, nil\n"
      "string.dump = nil\n"
      "local rawload = load\n"
      // The environment passes on only when given: an explicit nil would leave the chunk none.
      "load = function(chunk, name, mode, ...) return rawload(chunk, name, 't', ...) end\n"
      // Lua runs message handlers of errors raised by the time-limit hook, and finalizers,
      // with hooks off: such code could loop for ever. So the handler of xpcall runs after
      // the unwinding, and pages cannot give tables a __gc finalizer.
      "local pcall, pack, unpack, rawget, rawsetmetatable, error, type = pcall, table.pack, table.unpack, rawget, setmetatable, error, type\n"
      "xpcall = function(f, handler, ...)\n"
      "  local r = pack(pcall(f, ...))\n"
      "  if r[1] then return unpack(r, 1, r.n) end\n"
      "  local ok, v = pcall(handler, r[2])\n"
      "  return false, v\n"
      "end\n"
      "setmetatable = function(t, mt)\n"
      "  if type(mt) == 'table' and rawget(mt, '__gc') ~= nil then error('__gc metamethods are not available', 2) end\n"
      "  return rawsetmetatable(t, mt)\n"
      "end\n";
  // A throwing constructor never reaches the destructor, so the state is closed here.
  if (luaL_dostring(L_, kSandbox) != LUA_OK) {
    lua_close(L_);
    throw std::runtime_error("Cannot set up the script engine");
  }
  // These become globals; a host RegisterFunction under the same name replaces them.
  lua_register(L_, "Write", &Internal::Write);
  lua_register(L_, "HtmlEncode", &Internal::HtmlEncode);
  lua_register(L_, "Include", &Internal::Include);
  lua_register(L_, "Redirect", &Internal::Redirect);
  alloc_.unlimited = 0;
}

PageRun::~PageRun() {
  if (L_) {
    // Close runs finalizers, which must be free to allocate.
    alloc_.unlimited = 1;
    lua_close(L_);  // releases every object the page left behind
  }
}

// functions_ is a deque, so the light userdata stays valid as more functions are added.
void PageRun::RegisterFunction(const std::string& name, Function fn) {
  ++alloc_.unlimited;
  functions_.push_back(std::move(fn));
  lua_pushlightuserdata(L_, &functions_.back());
  lua_pushcclosure(L_, &Internal::CallFunction, 1);
  lua_setglobal(L_, name.c_str());
  --alloc_.unlimited;
}

void PageRun::RegisterClass(const ClassDef& def) {
  ++alloc_.unlimited;
  // The definition is copied into a deque, so the class and member addresses given to closures
  // stay valid. The numbered suffix makes each registration's metatable distinct, such as
  // "vyk.class.Users#1".
  classes_.push_back(def);
  ClassDef* cls = &classes_.back();
  cls->metaName_ = "vyk.class." + cls->name_ + "#" + std::to_string(classes_.size());

  luaL_newmetatable(L_, cls->metaName_.c_str());
  const int mt = lua_gettop(L_);
  lua_newtable(L_);
  const int methods = lua_gettop(L_);
  for (auto& [name, member] : cls->methods_) {
    // Destroy is skipped here and bound below to Internal::Destroy, which calls it.
    if (name == "Destroy") continue;
    lua_pushlightuserdata(L_, cls);
    lua_pushlightuserdata(L_, &member);
    lua_pushstring(L_, name.c_str());
    lua_pushcclosure(L_, &Internal::CallMethod, 3);
    lua_setfield(L_, methods, name.c_str());
  }
  lua_pushlightuserdata(L_, cls);
  lua_pushcclosure(L_, &Internal::Destroy, 1);
  lua_pushvalue(L_, -1);
  lua_setfield(L_, mt, "__close");
  lua_setfield(L_, methods, "Destroy");
  lua_pushlightuserdata(L_, cls);
  lua_pushvalue(L_, methods);
  lua_pushcclosure(L_, &Internal::Index, 2);
  lua_setfield(L_, mt, "__index");
  lua_pushcfunction(L_, &Internal::Collect);
  lua_setfield(L_, mt, "__gc");
  lua_pushcfunction(L_, &Internal::ToString);
  lua_setfield(L_, mt, "__tostring");
  // __metatable makes getmetatable return "locked" and makes setmetatable refuse the object.
  lua_pushstring(L_, "locked");
  lua_setfield(L_, mt, "__metatable");
  // Pops the metatable and the methods table.
  lua_settop(L_, mt - 1);

  // The new table becomes upvalue 2 of Create, so Construct can spot the Cls:Create call form.
  lua_newtable(L_);
  lua_pushlightuserdata(L_, cls);
  lua_pushvalue(L_, -2);
  lua_pushcclosure(L_, &Internal::Construct, 2);
  lua_setfield(L_, -2, "Create");
  lua_setglobal(L_, cls->name_.c_str());
  --alloc_.unlimited;
}

// Host-side: a stack overflow in PushValue throws straight to the caller.
void PageRun::SetGlobal(const std::string& name, const Value& value) {
  ++alloc_.unlimited;
  PushValue(L_, value);
  lua_setglobal(L_, name.c_str());
  --alloc_.unlimited;
}

void PageRun::RequestRedirect(std::string url) {
  redirectRequested_ = true;
  redirectUrl_ = std::move(url);
}

// An injected clock wins over steady_clock, both for the deadline and for the hook's checks.
std::chrono::steady_clock::time_point PageRun::Now() const {
  return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

// Each "vsp#<n>:<line>:" with a known n becomes "<page>:<page line>:". Digits are capped at 6 and
// 9 so the sums cannot overflow, and an unmatched "vsp#" is copied through. With chunks_[1] =
// ("menu", {1,1,2}), "vsp#1:3: boom" becomes "menu:2: boom".
std::string PageRun::RemapMessage(std::string message) const {
  // Chunks are loaded as "vsp#<n>"; show the page's name and its own line instead.
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t at = message.find("vsp#", pos);
    if (at == std::string::npos) break;
    size_t i = at + 4;
    size_t chunk = 0;
    long line = 0;
    const size_t chunkStart = i;
    while (i < message.size() && std::isdigit(static_cast<unsigned char>(message[i])) && i - chunkStart < 6)
      chunk = chunk * 10 + static_cast<size_t>(message[i++] - '0');
    bool matched = i > chunkStart && i < message.size() && message[i] == ':' && chunk < chunks_.size();
    size_t lineStart = ++i;
    while (matched && i < message.size() && std::isdigit(static_cast<unsigned char>(message[i])) && i - lineStart < 9)
      line = line * 10 + (message[i++] - '0');
    matched = matched && i > lineStart && i < message.size() && message[i] == ':';
    if (!matched) {
      out.append(message, pos, at + 4 - pos);
      pos = at + 4;
      continue;
    }
    out.append(message, pos, at - pos);
    out += chunks_[chunk].first + ":" + std::to_string(PageLineOf(chunks_[chunk].second, line)) + ":";
    pos = i + 1;
  }
  out.append(message, pos, std::string::npos);
  return out;
}

RunResult PageRun::Run(std::string_view pageName, std::string_view pageText) {
  // The state keeps globals and objects from its run, so a second Run throws.
  if (ran_) throw std::logic_error("A PageRun runs one page only");
  ran_ = true;
  RunResult result;
  // An empty page name shows as "page" in messages.
  const std::string name = pageName.empty() ? "page" : std::string(pageName);

  FilteredPage page;
  try {
    page = FilterPage(pageText);
  } catch (const FilterError& e) {
    result.outcome = Outcome::CompileError;
    result.message = name + ":" + std::to_string(e.Line()) + ": " + e.what();
    return result;
  }
  const std::string id = "=vsp#" + std::to_string(chunks_.size());
  chunks_.emplace_back(name, std::move(page.lineMap));

  // Compiling is uncapped; only running the page counts against memoryLimit.
  ++alloc_.unlimited;  // compiling is bounded by the page's size
  const int loaded = luaL_loadbuffer(L_, page.chunk.data(), page.chunk.size(), id.c_str());
  --alloc_.unlimited;
  if (loaded != LUA_OK) {
    result.outcome = Outcome::CompileError;
    result.message = RemapMessage(ErrorObjectText(L_, -1));
    lua_settop(L_, 0);
    return result;
  }

  // The clock starts after compiling; the hook interval is at least 1.
  deadline_ = Now() + options_.timeLimit;
  lua_sethook(L_, &Internal::Hook, LUA_MASKCOUNT, std::max(1, options_.hookInstructions));
  const int rc = lua_pcall(L_, 0, 0, 0);
  lua_sethook(L_, nullptr, 0, 0);
  // A timeout is checked first, so its message replaces whatever error the unwinding produced.
  if (timedOut_) {
    result.outcome = Outcome::TimedOut;
    result.message = timeoutMessage_;
  } else if (rc != LUA_OK) {
    result.outcome = Outcome::RuntimeError;
    result.message = RemapMessage(ErrorObjectText(L_, -1));
  }
  lua_settop(L_, 0);
  // Output is returned even on failure and alongside a redirect.
  result.output = std::move(output_);
  output_.clear();
  result.redirectRequested = redirectRequested_;
  result.redirectUrl = redirectUrl_;
  return result;
}

}  // namespace platform::script

/*
 * Loads a codec shared library with dlopen and keeps its handle and its Encode and Decode entry
 * points in one mutex-guarded record. SecurityEncode and SecurityDecode both go through Call,
 * which gives empty text while no library is loaded.
 */
#include "uSecurity.h"

#include <dlfcn.h>

#include <mutex>

namespace {

using CodecFn = const char* (*)(const char*);

struct Library {
  void* handle = nullptr;
  CodecFn encode = nullptr;
  CodecFn decode = nullptr;
};

std::mutex mu;
Library lib;

// The lock stays held across the library call and the copy of its result, so UnloadSecurityLibrary
// cannot close the handle while Encode or Decode runs; a null result becomes empty text.
std::string Call(CodecFn Library::*fn, std::string_view text) {
  std::lock_guard lk(mu);
  if (!lib.handle) return "";
  const std::string arg(text);
  const char* r = (lib.*fn)(arg.c_str());
  return r ? std::string(r) : std::string();
}

}  // namespace

bool LoadSecurityLibrary(const std::string& folder) {
  // Unloading first means a failed load leaves no library loaded, not the earlier one.
  UnloadSecurityLibrary();
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += SecurityLibraryName;
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return false;
  auto enc = reinterpret_cast<CodecFn>(dlsym(h, "Encode"));
  auto dec = reinterpret_cast<CodecFn>(dlsym(h, "Decode"));
  if (!enc || !dec) {
    dlclose(h);
    return false;
  }
  std::lock_guard lk(mu);
  lib = {h, enc, dec};
  return true;
}

bool SecurityLibraryLoaded() {
  std::lock_guard lk(mu);
  return lib.handle != nullptr;
}

void UnloadSecurityLibrary() {
  std::lock_guard lk(mu);
  if (lib.handle) dlclose(lib.handle);
  lib = {};
}

std::string SecurityEncode(std::string_view text) { return Call(&Library::encode, text); }
std::string SecurityDecode(std::string_view text) { return Call(&Library::decode, text); }

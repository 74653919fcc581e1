// The password codec library (libvyksecurity.so in the program folder), loaded once at start-up.
// Only the options store calls it, to keep Login/Password out of Shared.config in clear.
#pragma once

#include <string>
#include <string_view>

inline constexpr const char* SecurityLibraryName = "libvyksecurity.so";

// Loads the library from Folder (with or without a trailing "/") and finds Encode and Decode;
// false when either is missing. Loading again replaces the earlier library. Main thread only.
bool LoadSecurityLibrary(const std::string& folder);
bool SecurityLibraryLoaded();
void UnloadSecurityLibrary();

// The library's Encode and Decode. Without a library both return the empty text, so that no
// password is ever written in clear. Decode of a text that does not decode is empty.
std::string SecurityEncode(std::string_view text);
std::string SecurityDecode(std::string_view text);

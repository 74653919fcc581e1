// Small rules of the file transfer: the size text, which names from the network may become
// file or folder names, and how a received file finds a name that is free.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Files of this size or more cannot travel: the stream's length is a signed 32-bit number.
inline constexpr int64_t MaxTransferFileSize = 2147483647;

// "1.00 KB", "1023 bytes", "2.50 MB", "1.20 GB"; the decimal separator is the system's.
std::string FormatFileSize(int64_t size);

// Text without the characters that change the direction in which what follows them is shown
// (U+202A to U+202E, U+2066 to U+2069, U+200E, U+200F, U+061C): with them, a peer's
// "invoice<U+202E>gpj.exe" reads "invoiceexe.jpg".
std::string WithoutBidiControls(std::string_view text);

// The last part of a path from the network, after any "/" or "\", without direction controls;
// none when that part is empty, "." or "..", has control characters, or is longer than 255
// bytes.
std::optional<std::string> SafeBaseName(std::string_view name);
// A name that may be used as one folder or file name as it stands: no separators at all, and
// the rules of SafeBaseName.
bool IsSafeName(std::string_view name);

// An offered size as decimal text; none unless it is a whole number from 0 to
// MaxTransferFileSize.
std::optional<int64_t> ParseOfferedSize(std::string_view text);

// The stream's first four bytes: the file's length, signed 32-bit big-endian; none when it is
// negative (a length of 2 GiB or more).
std::optional<int64_t> StreamLength(const unsigned char* header);

// Bytes that an unprivileged user may still write in Folder, or in its nearest existing parent
// when Folder is not there yet (it is created when the transfer starts); none when unknown.
std::optional<int64_t> FreeSpace(const std::string& folder);

// The folder a received file goes to by default: DefaultFolder, followed directly by the
// sender's user name when CreateSubFolder is on and the name is a safe folder name.
std::string ReceiveFolder(const std::string& defaultFolder, bool createSubFolder, const std::string& userName);

// Moves a complete file from its temporary path to Folder/Name without replacing anything:
// when the name is taken, "Name (1).ext", "Name (2).ext" ... is used. Returns the name it got;
// raises std::runtime_error when it cannot move the file.
std::string MoveToFreeName(const std::string& tempPath, const std::string& folder, const std::string& name);

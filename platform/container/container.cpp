/*
 * Wraps one password-protected zip archive on disk and keeps a libzip handle open between calls.
 * Open reopens an existing archive and decrypts its first encrypted entry, so a wrong password
 * fails there; Create makes an empty archive, replacing any file of that name. Reads find entries
 * by normalized, case-insensitive names under mutex_ and copy each one out whole, with a size cap.
 * Writes go through WriteAll, which stages every file deflated and AES-256 encrypted, drops all
 * staged changes if any file fails, and then calls Commit. Commit writes the archive and reopens
 * it.
 */
#include "platform/container/container.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>

namespace platform::container {

namespace {

// zip_ is null after a failed reopen, so null gives a fixed text instead of a libzip call.
std::string ZipErrorText(zip_t* zip) { return zip ? zip_strerror(zip) : "unknown error"; }

// zip_open has no archive to report on when it fails, only an int code, so the code is turned into
// text through a temporary zip_error_t.
std::string ErrorCodeText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

// Turns backslashes into slashes and refuses control bytes, an empty path, a leading slash and any
// empty, "." or ".." segment. For example "img\\a.png" becomes "img/a.png", while "a//b", "a/" and
// "../x" all give nullopt.
std::optional<std::string> Container::NormalizePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return std::nullopt;
    out += (c == '\\') ? '/' : c;
  }
  if (out.empty() || out.front() == '/') return std::nullopt;
  size_t pos = 0;
  while (true) {
    size_t end = out.find('/', pos);
    // The last segment has no slash after it, so end is set to the text's end and the loop stops
    // after checking it.
    const bool last = end == std::string::npos;
    if (last) end = out.size();
    const std::string_view segment = std::string_view(out).substr(pos, end - pos);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    if (last) break;
    pos = end + 1;
  }
  return out;
}

Container::Container(std::string fileName, std::string password)
    : fileName_(std::move(fileName)), password_(std::move(password)) {}

Container::~Container() {
  // Everything written has been committed already; nothing is pending here.
  if (zip_) zip_discard(zip_);
}

// Setting the default password here means every later zip_fopen_index decrypts without naming a
// password. If zip_open fails, this throws with zip_ left null.
void Container::OpenArchive(int flags) {
  int code = 0;
  zip_ = zip_open(fileName_.c_str(), flags, &code);
  if (!zip_) throw ContainerError("Cannot open container " + fileName_ + ": " + ErrorCodeText(code));
  if (zip_set_default_password(zip_, password_.c_str()) != 0) throw ContainerError("Cannot set container password");
}

std::unique_ptr<Container> Container::Open(const std::string& fileName, std::string password) {
  std::unique_ptr<Container> c(new Container(fileName, std::move(password)));
  // ZIP_CHECKCONS asks libzip to check the archive's structure on open. Without ZIP_CREATE a
  // missing file fails here.
  c->OpenArchive(ZIP_CHECKCONS);
  // Decrypt one encrypted entry completely (password check value and authentication code),
  // so that a wrong password fails here and not on the first page served.
  const zip_int64_t count = zip_get_num_entries(c->zip_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(c->zip_, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    // Unencrypted entries prove nothing about the password. If no entry is encrypted, the loop
    // ends with no password check.
    if (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method == ZIP_EM_NONE) continue;
    zip_file_t* f = zip_fopen_index(c->zip_, static_cast<zip_uint64_t>(i), 0);
    if (!f) {
      // A wrong password gets its own message, so callers can tell it from a damaged archive.
      const int code = zip_error_code_zip(zip_get_error(c->zip_));
      throw ContainerError(code == ZIP_ER_WRONGPASSWD ? "Wrong password for container " + fileName
                                                      : "Cannot read container " + fileName + ": " + ZipErrorText(c->zip_));
    }
    char buf[8192];
    zip_int64_t n;
    // The data is discarded. Reading to the end is what makes libzip verify the entry, and a
    // failure shows up as a negative n.
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) {
    }
    const bool failed = n < 0;
    const std::string text = failed ? zip_file_strerror(f) : "";
    zip_fclose(f);
    if (failed) throw ContainerError("Wrong password or damaged container " + fileName + ": " + text);
    // One encrypted entry is enough, and the rest are left unread to keep Open short.
    break;
  }
  return c;
}

std::unique_ptr<Container> Container::Create(const std::string& fileName, std::string password) {
  std::unique_ptr<Container> c(new Container(fileName, std::move(password)));
  c->OpenArchive(ZIP_CREATE | ZIP_TRUNCATE);
  return c;
}

// Takes no lock, so callers must hold mutex_. An invalid path gives -1, the same as "not found",
// and the lookup ignores case.
long long Container::Locate(std::string_view path) const {
  const std::optional<std::string> name = NormalizePath(path);
  if (!name) return -1;
  return zip_name_locate(zip_, name->c_str(), ZIP_FL_NOCASE);
}

bool Container::Exists(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return Locate(path) >= 0;
}

std::optional<std::string> Container::StoredName(std::string_view path) const {
  std::lock_guard lock(mutex_);
  const long long index = Locate(path);
  if (index < 0) return std::nullopt;
  // The stored spelling is returned, which can differ in case from the path asked for.
  // ZIP_FL_ENC_GUESS lets libzip decode the name from its stored encoding.
  const char* name = zip_get_name(zip_, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
  if (!name) return std::nullopt;
  return std::string(name);
}

// Returns nullopt only when no entry matches. Any other failure throws. The size from the
// directory is checked against maxSize before anything is decompressed.
std::optional<std::string> Container::TryRead(std::string_view path, size_t maxSize) const {
  std::lock_guard lock(mutex_);
  const long long index = Locate(path);
  if (index < 0) return std::nullopt;
  const auto idx = static_cast<zip_uint64_t>(index);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_, idx, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    throw ContainerError("Cannot read " + std::string(path) + ": " + ZipErrorText(zip_));
  if (st.size > maxSize) throw ContainerError("File too large: " + std::string(path));
  zip_file_t* f = zip_fopen_index(zip_, idx, 0);
  if (!f) throw ContainerError("Cannot open " + std::string(path) + ": " + ZipErrorText(zip_));
  std::string data(static_cast<size_t>(st.size), '\0');
  size_t got = 0;
  bool failed = false;
  while (true) {
    char probe;
    // Once the buffer is full, one more byte is asked for into probe. For a size of 10, the first
    // read gives 10 bytes and the next asks for 1 byte. A result of 0 ends the read cleanly, while
    // 1 means the entry is longer than its directory size.
    char* dest = got < data.size() ? data.data() + got : &probe;
    const zip_uint64_t want = got < data.size() ? data.size() - got : 1;
    const zip_int64_t n = zip_fread(f, dest, want);
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    if (got >= data.size()) {  // more data than the directory said
      failed = true;
      break;
    }
    got += static_cast<size_t>(n);
  }
  const std::string text = failed ? zip_file_strerror(f) : "";
  zip_fclose(f);
  // got != size catches an entry that ends early without a read error.
  if (failed || got != data.size()) throw ContainerError("Cannot read " + std::string(path) + ": " + text);
  return data;
}

std::string Container::Read(std::string_view path, size_t maxSize) const {
  std::optional<std::string> data = TryRead(path, maxSize);
  if (!data) throw ContainerError("No such file: " + std::string(path));
  return std::move(*data);
}

// Copies data into a malloc buffer because libzip reads the source only when Commit writes the
// archive, and the caller's view may be gone by then. A freep of 1 hands the copy to libzip. A
// name that matches an entry ignoring case replaces that entry in place. Any other name is added
// as UTF-8.
void Container::AddLocked(const std::string& name, std::string_view data) {
  // libzip frees the copy once written; an empty file needs no buffer at all.
  void* copy = nullptr;
  if (!data.empty()) {
    copy = std::malloc(data.size());
    if (!copy) throw ContainerError("Out of memory");
    std::memcpy(copy, data.data(), data.size());
  }
  zip_source_t* src = zip_source_buffer(zip_, copy, data.size(), copy ? 1 : 0);
  if (!src) {
    std::free(copy);
    throw ContainerError("Cannot write " + name + ": " + ZipErrorText(zip_));
  }
  const zip_int64_t existing = zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE);
  zip_int64_t index = existing;
  if (existing >= 0) {
    if (zip_file_replace(zip_, static_cast<zip_uint64_t>(existing), src, 0) != 0) index = -1;
  } else {
    index = zip_file_add(zip_, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  }
  // A source that was not taken by replace or add still belongs to this code, so it is freed here.
  if (index < 0) {
    zip_source_free(src);
    throw ContainerError("Cannot write " + name + ": " + ZipErrorText(zip_));
  }
  const auto idx = static_cast<zip_uint64_t>(index);
  // Compression and encryption are set for each entry. Level 9 deflate and AES-256 use the
  // container password. If either fails, the entry stays staged until WriteAll's catch undoes it.
  if (zip_set_file_compression(zip_, idx, ZIP_CM_DEFLATE, 9) != 0 ||
      zip_file_set_encryption(zip_, idx, ZIP_EM_AES_256, password_.c_str()) != 0)
    throw ContainerError("Cannot write " + name + ": " + ZipErrorText(zip_));
}

// zip_close writes all staged changes and frees the handle on success. The handle is then
// reopened, and ZIP_CREATE lets that reopen succeed even when no archive file is on disk.
void Container::Commit() {
  if (zip_close(zip_) != 0) {
    const std::string text = ZipErrorText(zip_);
    zip_discard(zip_);
    zip_ = nullptr;
    // Go on with what is on disk; the failed changes are gone.
    try {
      // After a failed close, the archive is reopened as it is on disk, or created empty if that
      // fails. Then the close error is thrown. If the create fails as well, its error is thrown
      // instead and zip_ stays null.
      OpenArchive(0);
    } catch (const ContainerError&) {
      OpenArchive(ZIP_CREATE);
    }
    throw ContainerError("Cannot save container " + fileName_ + ": " + text);
  }
  zip_ = nullptr;
  OpenArchive(ZIP_CREATE);
}

void Container::Write(std::string_view path, std::string_view data) {
  // Each single write is its own batch, so it commits the whole archive at once.
  WriteAll({{std::string(path), std::string(data)}});
}

// The whole batch is checked and staged before anything is written. One bad name or failed add
// discards every staged change, and the archive is then written once, under the same lock.
void Container::WriteAll(const std::vector<std::pair<std::string, std::string>>& files) {
  std::lock_guard lock(mutex_);
  try {
    for (const auto& [path, data] : files) {
      const std::optional<std::string> name = NormalizePath(path);
      if (!name) throw ContainerError("Invalid file name: " + path);
      AddLocked(*name, data);
    }
  } catch (...) {
    zip_unchange_all(zip_);
    throw;
  }
  Commit();
}

// Names come in index order as stored, with no case folding. An entry whose name libzip cannot
// give is left out.
std::vector<std::string> Container::List() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  const zip_int64_t count = zip_get_num_entries(zip_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip_, static_cast<zip_uint64_t>(i), 0);
    if (name) names.emplace_back(name);
  }
  return names;
}

}  // namespace platform::container

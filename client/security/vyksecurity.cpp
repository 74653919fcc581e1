// Encodes the stored login password: AES-256-GCM under a random key that lives in a file only
// the user can read ("security.key" in the client's data folder), the nonce, cipher text and
// tag written as Base64 text after a version tag, so the result is plain XML-safe text.
//
// Entry points (C calling convention): Encode and Decode each take one zero-terminated text and
// return one, valid until the next call on the same thread; the caller copies it at once.
// Decode returns the empty text for anything it cannot decode (another machine's key, a changed
// key, a damaged or foreign text). Encode of the empty text is the empty text.

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kTag = "vyk1:";
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kMacSize = 16;
// Binds every cipher text to its one use.
constexpr std::string_view kAssociated = "Varnolt Enterprise Client/Login/Password";

using Key = std::array<unsigned char, kKeySize>;

std::string DataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && *xdg == '/') base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) base = std::string(home) + "/.local/share";
  else return "";
  return base + "/Varnolt Enterprise Client";
}

std::string KeyPath() {
  const std::string folder = DataFolder();
  return folder.empty() ? "" : folder + "/security.key";
}

bool ReadKey(const std::string& path, Key& key) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kKeySize) &&
            st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
  if (ok) ok = ::read(fd, key.data(), kKeySize) == static_cast<ssize_t>(kKeySize);
  ::close(fd);
  return ok;
}

bool MakeFolders(const std::string& folder) {
  // Creates each missing level; the product folder itself is private to the user.
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    const std::string part = folder.substr(0, pos);
    if (::mkdir(part.c_str(), pos == folder.size() ? 0700 : 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The user's key, made on first use. A file that is not a usable key (wrong size, readable by
// others) is replaced: what was encoded with it could not be trusted anyway.
bool LoadOrCreateKey(Key& key) {
  const std::string path = KeyPath();
  if (path.empty()) return false;
  if (ReadKey(path, key)) return true;
  if (!MakeFolders(DataFolder())) return false;
  if (RAND_bytes(key.data(), kKeySize) != 1) return false;
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, key.data(), kKeySize) == static_cast<ssize_t>(kKeySize) &&
            ::fsync(fd) == 0;
  ::close(fd);
  if (ok) {
    // Another client process may have made a key meanwhile: keep the first one.
    if (::link(temp.c_str(), path.c_str()) != 0) {
      ok = errno == EEXIST && ReadKey(path, key);
      if (!ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    }
  }
  ::unlink(temp.c_str());
  return ok;
}

std::string Base64(const unsigned char* data, size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

bool Unbase64(std::string_view text, std::string& out) {
  if (text.empty() || text.size() % 4 != 0) return false;
  out.assign(3 * text.size() / 4 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  size_t size = static_cast<size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (text.back() == '=') --size;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
  out.resize(size);
  return true;
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

std::string EncodeText(std::string_view plain) {
  if (plain.empty()) return "";
  Key key;
  if (!LoadOrCreateKey(key)) return "";
  std::string blob(kNonceSize + plain.size() + kMacSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  if (RAND_bytes(out, kNonceSize) != 1) return "";
  CipherCtx c;
  int len = 0;
  bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), out) == 1 &&
            EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kAssociated.data()),
                              static_cast<int>(kAssociated.size())) == 1 &&
            EVP_EncryptUpdate(c.ctx, out + kNonceSize, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(c.ctx, out + kNonceSize + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kMacSize, out + kNonceSize + plain.size()) == 1;
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) return "";
  return std::string(kTag) + Base64(out, blob.size());
}

std::string DecodeText(std::string_view text) {
  if (text.substr(0, kTag.size()) != kTag) return "";
  std::string blob;
  if (!Unbase64(text.substr(kTag.size()), blob) || blob.size() < kNonceSize + kMacSize) return "";
  Key key;
  if (!ReadKey(KeyPath(), key)) return "";
  const size_t size = blob.size() - kNonceSize - kMacSize;
  auto* in = reinterpret_cast<unsigned char*>(blob.data());
  std::string plain(size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  CipherCtx c;
  int len = 0;
  bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), in) == 1 &&
            EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kAssociated.data()),
                              static_cast<int>(kAssociated.size())) == 1 &&
            EVP_DecryptUpdate(c.ctx, out, &len, in + kNonceSize, static_cast<int>(size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kMacSize, in + kNonceSize + size) == 1 &&
            EVP_DecryptFinal_ex(c.ctx, out + len, &len) == 1;
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return "";
  }
  return plain;
}

thread_local std::string result;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const char* Encode(const char* text) {
  result = EncodeText(text ? std::string_view(text) : std::string_view());
  return result.c_str();
}

__attribute__((visibility("default"))) const char* Decode(const char* text) {
  result = DecodeText(text ? std::string_view(text) : std::string_view());
  return result.c_str();
}

}

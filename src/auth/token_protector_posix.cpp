#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "auth/token_protector.h"
#include "base/private_files.h"

namespace tvx {
namespace {

constexpr size_t kKeyBytes = 32;    // AES-256
constexpr size_t kNonceBytes = 12;  // GCM's standard nonce
constexpr size_t kTagBytes = 16;

struct Key {
  unsigned char bytes[kKeyBytes];
  Key() = default;
  Key(const Key&) = delete;
  ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

constexpr char kKeyName[] = "credential.key";

// The key lives in the user's data folder, not beside the credential file in
// the configuration folder, so that a copy of one folder alone opens nothing.
std::string keyFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::string base;
  if (data != nullptr && data[0] == '/') {
    base = data;
  } else if (home != nullptr && home[0] != '\0') {
    base = std::string(home) + "/.local/share";
  } else {
    return std::string();
  }
  return base + "/Tervanix";
}

// The key folder, made and closed to others when needed; -1 with errno set
// when it is missing from the environment or must not be used.
int openKeyFolder() {
  const std::string folder = keyFolder();
  if (folder.empty()) {
    errno = ENOENT;
    return -1;
  }
  return openPrivateFolder(folder);
}

enum class KeyFile { Read, Missing, Refused, Unreadable };

// Reads the key. A key that is not exactly a private regular file of the
// user's holding one key is Refused: a link, another user's file, one that
// others may read or write (they may have a copy), one of another size.
// Unreadable sets errno.
KeyFile readKey(int folder, Key& key) {
  const int fd = ::openat(folder, kKeyName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT)
      return KeyFile::Missing;
    return errno == ELOOP ? KeyFile::Refused : KeyFile::Unreadable;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return KeyFile::Unreadable;
  }
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0 ||
      info.st_size != static_cast<off_t>(kKeyBytes)) {
    ::close(fd);
    return KeyFile::Refused;
  }
  size_t got = 0;
  while (got < kKeyBytes) {
    ssize_t n = ::read(fd, key.bytes + got, kKeyBytes - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got == kKeyBytes)
    return KeyFile::Read;
  errno = EIO;
  return KeyFile::Unreadable;
}

bool fillRandom(unsigned char* out, size_t length) {
  size_t filled = 0;
  while (filled < length) {
    ssize_t got = getrandom(out + filled, length - filled, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    filled += static_cast<size_t>(got);
  }
  return true;
}

// Writes a new key whole to a private temporary file and puts it in place.
// Where none stood, it is linked into place, which fails if another process got
// there first; that process's key is then used. A refused key is replaced (a
// link itself, never what it points to), since it may be known to others.
bool writeNewKey(int folder, KeyFile existing, Key& key, unsigned long& errorCode) {
  if (!fillRandom(key.bytes, kKeyBytes)) {
    errorCode = static_cast<unsigned long>(errno);
    return false;
  }
  std::string temp;
  const int fd = createTemporaryFile(folder, kKeyName, temp);
  if (fd < 0) {
    errorCode = static_cast<unsigned long>(errno);
    return false;
  }
  bool written =
      ::write(fd, key.bytes, kKeyBytes) == static_cast<ssize_t>(kKeyBytes) && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  const bool placed = written && (existing == KeyFile::Missing
                                      ? ::linkat(folder, temp.c_str(), folder, kKeyName, 0)
                                      : ::renameat(folder, temp.c_str(), folder, kKeyName)) == 0;
  const int placeError = errno;
  ::unlinkat(folder, temp.c_str(), 0);
  if (placed)
    return true;
  if (written && placeError == EEXIST && readKey(folder, key) == KeyFile::Read)
    return true;
  errorCode = static_cast<unsigned long>(written ? placeError : EIO);
  return false;
}

// The existing key, or a new one where there is none or it is refused.
bool loadOrCreateKey(Key& key, unsigned long& errorCode) {
  const int folder = openKeyFolder();
  if (folder < 0) {
    errorCode = static_cast<unsigned long>(errno);
    return false;
  }
  const KeyFile existing = readKey(folder, key);
  bool ok = existing == KeyFile::Read;
  if (existing == KeyFile::Unreadable)
    errorCode = static_cast<unsigned long>(errno);
  else if (!ok)
    ok = writeNewKey(folder, existing, key, errorCode);
  ::close(folder);
  return ok;
}

// The existing key only: nothing is made or replaced to open a blob.
bool loadKey(Key& key) {
  const int folder = openKeyFolder();
  if (folder < 0)
    return false;
  const bool read = readKey(folder, key) == KeyFile::Read;
  ::close(folder);
  return read;
}

}  // namespace

bool protectTokens(const std::string& plain, std::vector<uint8_t>& blob, unsigned long& errorCode) {
  blob.clear();
  errorCode = 0;
  Key key;
  if (!loadOrCreateKey(key, errorCode))
    return false;
  // Layout: nonce, ciphertext, tag.
  std::vector<uint8_t> out(kNonceBytes + plain.size() + kTagBytes);
  if (!fillRandom(out.data(), kNonceBytes)) {
    errorCode = static_cast<unsigned long>(errno);
    return false;
  }
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int length = 0;
  bool ok = context != nullptr &&
            EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key.bytes, out.data()) == 1 &&
            EVP_EncryptUpdate(context, nullptr, &length,
                              reinterpret_cast<const unsigned char*>(kTokenProtectionEntropy),
                              static_cast<int>(sizeof kTokenProtectionEntropy - 1)) == 1 &&
            EVP_EncryptUpdate(context, out.data() + kNonceBytes, &length,
                              reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(context, out.data() + kNonceBytes + length, &length) == 1 &&
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                                out.data() + kNonceBytes + plain.size()) == 1;
  EVP_CIPHER_CTX_free(context);
  if (!ok) {
    errorCode = ERR_get_error();
    if (errorCode == 0)
      errorCode = EIO;
    return false;
  }
  blob.swap(out);
  return true;
}

bool unprotectTokens(const std::vector<uint8_t>& blob, std::string& plain) {
  plain.clear();
  if (blob.size() < kNonceBytes + kTagBytes)
    return false;
  Key key;
  if (!loadKey(key))
    return false;
  const size_t cipherBytes = blob.size() - kNonceBytes - kTagBytes;
  std::string out(cipherBytes, '\0');
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int length = 0;
  unsigned char tag[kTagBytes];
  std::copy(blob.end() - kTagBytes, blob.end(), tag);
  unsigned char* outBytes = reinterpret_cast<unsigned char*>(out.data());
  bool ok =
      context != nullptr &&
      EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key.bytes, blob.data()) == 1 &&
      EVP_DecryptUpdate(context, nullptr, &length,
                        reinterpret_cast<const unsigned char*>(kTokenProtectionEntropy),
                        static_cast<int>(sizeof kTokenProtectionEntropy - 1)) == 1 &&
      EVP_DecryptUpdate(context, outBytes, &length, blob.data() + kNonceBytes,
                        static_cast<int>(cipherBytes)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) == 1 &&
      EVP_DecryptFinal_ex(context, outBytes + length, &length) == 1;
  EVP_CIPHER_CTX_free(context);
  ERR_clear_error();
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return false;
  }
  plain.swap(out);
  return true;
}

}  // namespace tvx

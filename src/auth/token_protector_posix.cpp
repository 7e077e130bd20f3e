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
#include "base/text.h"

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

void makeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
  ::mkdir(path.c_str(), 0700);
}

// Reads the key; false (errno set) when there is none or it is not exactly a
// private regular file of ours holding one key.
bool readKey(const std::string& path, Key& key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return false;
  struct stat info;
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            info.st_size == static_cast<off_t>(kKeyBytes);
  if (ok && (info.st_mode & 077) != 0)
    ok = ::fchmod(fd, 0600) == 0;
  size_t got = 0;
  while (ok && got < kKeyBytes) {
    ssize_t n = ::read(fd, key.bytes + got, kKeyBytes - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (!ok && errno == 0)
    errno = EINVAL;
  return ok;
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

// The existing key, or a new one. A new key is written whole to a private
// temporary file and then linked into place, which fails if another process
// got there first; that process's key is then used.
bool loadOrCreateKey(Key& key, unsigned long& errorCode) {
  const std::string folder = keyFolder();
  if (folder.empty()) {
    errorCode = ENOENT;
    return false;
  }
  const std::string path = folder + "/credential.key";
  errno = 0;
  if (readKey(path, key))
    return true;
  if (errno != ENOENT) {
    errorCode = static_cast<unsigned long>(errno);
    return false;
  }
  makeFolders(folder);
  if (!fillRandom(key.bytes, kKeyBytes)) {
    errorCode = static_cast<unsigned long>(errno);
    return false;
  }
  const std::string temp = formatString("%s.%ld.tmp", path.c_str(), static_cast<long>(::getpid()));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    errorCode = static_cast<unsigned long>(errno);
    return false;
  }
  bool written =
      ::write(fd, key.bytes, kKeyBytes) == static_cast<ssize_t>(kKeyBytes) && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  const bool linked = written && ::link(temp.c_str(), path.c_str()) == 0;
  const int linkError = errno;
  ::unlink(temp.c_str());
  if (linked)
    return true;
  if (written && linkError == EEXIST && readKey(path, key))
    return true;
  errorCode = static_cast<unsigned long>(written ? linkError : EIO);
  return false;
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
  const std::string folder = keyFolder();
  Key key;
  if (folder.empty() || !readKey(folder + "/credential.key", key))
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

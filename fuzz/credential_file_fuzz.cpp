// Feeds arbitrary bytes to the loading of the credential file from disk, as a
// damaged disk, another program or another user may leave it. The first byte
// chooses what the rest is: the whole file, or (odd first byte) the text sealed
// in the file's "protected" blob with this user's key, so that what a blob
// holds once opened is read too. A load ends in a usable sign-in or in none,
// with one of its two reasons or none, and never touches the tokens it fails.
//
// The harness keeps its application-data and key folders in a scratch folder
// of its own (XDG_CONFIG_HOME, XDG_DATA_HOME), so a run never reads or replaces
// a real sign-in.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "auth/auth_types.h"
#include "auth/credential_store.h"
#include "auth/token_protector.h"
#include "base/encoding.h"
#include "json/field_reader.h"

namespace {

void check(bool condition) {
  if (!condition)
    std::abort();
}

class ScratchHome {
 public:
  ScratchHome() {
    namespace fs = std::filesystem;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = fs::temp_directory_path() / ("tvx-credential-fuzz-" + std::to_string(stamp));
    fs::create_directories(folder_);
    setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
    path_ = tvx::credentialFilePath();
  }
  ~ScratchHome() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& credentialFile() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  check(file.good());
}

// A well-formed file around a blob that seals `plain`.
std::string fileSealing(const std::string& plain) {
  std::vector<uint8_t> blob;
  unsigned long errorCode = 0;
  check(tvx::protectTokens(plain, blob, errorCode));
  return "{\r\n  \"version\": 1,\r\n  \"email\": \"trader@example.com\",\r\n"
         "  \"expiresUtc\": \"2030-01-02T03:04:05Z\",\r\n  \"protected\": \"" +
         tvx::base64Encode(blob.data(), blob.size(), false) + "\"\r\n}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchHome home;
  if (size == 0)
    return 0;
  const bool sealed = (data[0] & 1) != 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  writeFile(home.credentialFile(), sealed ? fileSealing(rest) : rest);

  tvx::AuthTokens before;
  before.accessToken = "untouched";
  before.expiresUtc = 7;
  tvx::AuthTokens tokens = before;
  std::string error = "stale";
  if (tvx::loadCredentials(tokens, error)) {
    check(error.empty());
    check(!tokens.accessToken.empty() || !tokens.refreshToken.empty());
    return 0;
  }
  check(error.empty() || error == "unsupported auth store version" ||
        error == "stored credentials could not be decrypted; please sign in again");
  check(tokens.accessToken == before.accessToken && tokens.expiresUtc == before.expiresUtc);
  if (sealed) {
    // This user's own blob always opens; it fails only for want of a token.
    check(error.empty());
    check(tvx::getStringField(rest, "access_token").empty() &&
          tvx::getStringField(rest, "refresh_token").empty());
  }
  return 0;
}

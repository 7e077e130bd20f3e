// Feeds arbitrary bytes to the JSON field reader. The first byte chooses how
// many of the following bytes form the key; the rest is the text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/field_reader.h"
#include "json/json_writer.h"

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const size_t keySize = data[0] % 16 < size - 1 ? data[0] % 16 : size - 1;
  const std::string_view key(reinterpret_cast<const char*>(data + 1), keySize);
  const std::string_view text(reinterpret_cast<const char*>(data + 1 + keySize),
                              size - 1 - keySize);

  const uint64_t start = tvx::findValueStart(text, key);
  check(start == tvx::kJsonValueNotFound || start <= text.size());
  // Every escape is at least as long as what it stands for.
  check(tvx::getStringField(text, key).size() <= text.size());
  check(tvx::getFirstArrayString(text, key).size() <= text.size());
  check(tvx::jsonUnescape(text).size() <= text.size());
  check(tvx::jsonUnescape(tvx::jsonEscape(text)) == text);
  return 0;
}

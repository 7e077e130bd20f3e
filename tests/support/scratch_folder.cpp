/*
 * Gives each object its own empty folder under the system temporary folder and deletes it,
 * contents and all, when the object is destroyed. Names join a steady-clock reading with a
 * process-wide atomic counter, so two folders made in one clock tick still differ.
 */
#include "support/scratch_folder.h"

#include <atomic>
#include <chrono>
#include <filesystem>

namespace tvx::test {
namespace {

std::atomic<int> counter{0};

}  // namespace

ScratchFolder::ScratchFolder() {
  namespace fs = std::filesystem;
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  fs::path folder = fs::temp_directory_path() /
                    ("tvx-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  fs::create_directories(folder);
  path_ = folder.string();
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // Error-code overload, so a failed removal never throws out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::file(const std::string& name) const {
  return (std::filesystem::path(path_) / name).string();
}

int entriesIn(const std::string& folder) {
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++entries;
  }
  return entries;
}

}  // namespace tvx::test

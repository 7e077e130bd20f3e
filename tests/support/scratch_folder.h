#pragma once

#include <string>

namespace tvx::test {

// A fresh, empty folder under the system's temporary folder, removed with its
// contents when the object goes away.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  // `name` inside the folder, joined with the platform's separator.
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// How many entries (files, folders, links) `folder` holds: what a write left
// behind.
int entriesIn(const std::string& folder);

}  // namespace tvx::test

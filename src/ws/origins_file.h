#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ws/allowed_origins.h"

namespace tvx {

// The trader's own list of web pages that may connect, in the application-data folder.
inline constexpr char kOriginsFileName[] = "allowed_origins.txt";
// A list of origins is a few hundred bytes; what lies beyond this is not read.
inline constexpr size_t kOriginsFileMaxBytes = 65536;
// Lines that are not origins logged at one read; the rest are counted in one line.
inline constexpr size_t kNotOriginLinesLogged = 5;

struct OriginsFileLines {
  OriginList origins;
  std::vector<std::string> notOrigins;  // lines that are not origins, without the blanks around
};

// One origin ("scheme://host[:port]") a line. '#' begins a comment that runs
// to the end of the line; blank lines, blanks around an origin, a CR before
// the line's end and a UTF-8 byte order mark at the start are ignored.
OriginsFileLines parseOriginsFile(const std::string& text);

// The file at `path`, read again at each server start. A line that is not an
// origin is logged (escaped) at the first read that finds it, and not again
// while it stays in the file. Not thread-safe: the server's start calls it.
class OriginsFile {
 public:
  explicit OriginsFile(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  // The origins the file lists now; none when it is missing or unreadable.
  OriginList read();

 private:
  std::string path_;
  std::set<std::string> reported_;  // the lines of the last read that are not origins
};

}  // namespace tvx

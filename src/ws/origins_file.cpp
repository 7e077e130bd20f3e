/*
 * Reads the allowed-origins file. readFileStart loads whole lines up to kOriginsFileMaxBytes,
 * parseOriginsFile splits them into origins and other lines, and OriginsFile::read logs the other
 * lines not reported before. reported_ carries the non-origin lines from one read to the next, so
 * repeats stay quiet.
 */
#include "ws/origins_file.h"

#include <fstream>

#include "base/log_queue.h"
#include "base/outside_text.h"
#include "base/text.h"

namespace tvx {
namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// The file's first kOriginsFileMaxBytes; `cut` tells whether it went on.
bool readFileStart(const std::string& path, std::string& text, bool& cut) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return false;
  // One byte past the limit is requested so that gcount tells whether the file goes on.
  text.assign(kOriginsFileMaxBytes + 1, '\0');
  file.read(&text[0], static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(file.gcount()));
  cut = text.size() > kOriginsFileMaxBytes;
  if (cut) {
    // The line the limit falls in is not read either.
    const size_t lastLineEnd = text.rfind('\n', kOriginsFileMaxBytes - 1);
    text.resize(lastLineEnd == std::string::npos ? 0 : lastLineEnd + 1);
  }
  return true;
}

}  // namespace

OriginsFileLines parseOriginsFile(const std::string& text) {
  OriginsFileLines lines;
  size_t at = text.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(at, end - at);
    line = trimmed(line.substr(0, line.find('#')), " \t\r");
    WebOrigin origin;
    if (parseWebOrigin(line, origin))
      lines.origins.push_back(origin);
    else if (!line.empty())
      lines.notOrigins.push_back(line);
    at = end + 1;
  }
  return lines;
}

OriginList OriginsFile::read() {
  std::string text;
  bool cut = false;
  if (!readFileStart(path_, text, cut)) {
    // Clearing reported_ means every bad line is logged again once the file can be read.
    reported_.clear();
    return {};
  }
  if (cut) {
    postLog(kLogWarning,
            formatString("Tervanix Bridge: %s is larger than %u bytes; only the lines within "
                         "its first %u bytes were read",
                         path_.c_str(), static_cast<unsigned>(kOriginsFileMaxBytes),
                         static_cast<unsigned>(kOriginsFileMaxBytes)));
  }
  OriginsFileLines lines = parseOriginsFile(text);
  std::set<std::string> found;
  size_t logged = 0;
  size_t leftOut = 0;
  for (const std::string& line : lines.notOrigins) {
    // found collects every distinct non-origin line, including those only counted in leftOut. It
    // becomes reported_, so those lines are not logged by name at later reads either.
    if (!found.insert(line).second || reported_.count(line) != 0)
      continue;
    if (logged == kNotOriginLinesLogged) {
      ++leftOut;
      continue;
    }
    ++logged;
    postLog(kLogWarning, formatString("Tervanix Bridge: skipped a line of %s that is not an origin "
                                      "(scheme://host[:port]): %s",
                                      path_.c_str(), escapeOutsideText(line).c_str()));
  }
  if (leftOut > 0) {
    postLog(kLogWarning,
            formatString("Tervanix Bridge: skipped %u more lines of %s that are not origins",
                         static_cast<unsigned>(leftOut), path_.c_str()));
  }
  reported_ = std::move(found);
  return lines.origins;
}

}  // namespace tvx

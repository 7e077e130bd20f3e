/*
 * Provides the Windows file helpers. They place the module's folder under roaming AppData, read a
 * file whole, and replace a file's content. writeWholeFile writes a temporary file beside the
 * target, flushes it, and moves it over the target. When the move is refused, it deletes the
 * temporary file and falls back to writeDirectly, which truncates the target in place. Both write
 * paths share writeHandle, which treats a short write as failure.
 */
#include <shlobj.h>
#include <windows.h>

#include "base/files.h"
#include "base/text.h"

namespace tvx {
namespace {

// Writes `content` to an open handle; true only
// when every byte went out.
bool writeHandle(HANDLE file, const std::string& content) {
  DWORD written = 0;
  // One WriteFile call for the whole content. Fewer bytes written than asked counts as failure.
  BOOL ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  return ok && written == content.size();
}

bool writeDirectly(const std::string& path, const std::string& content) {
  // CREATE_ALWAYS truncates an existing file or makes a new one. FILE_SHARE_READ still lets other
  // readers open it while it is being written.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  bool ok = writeHandle(file, content);
  CloseHandle(file);
  return ok;
}

}  // namespace

std::string appDataFolder() {
  char path[MAX_PATH] = {};
  // On failure no folder is created, and callers get ".", the current directory.
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) {
    return ".";
  }
  std::string folder = std::string(path) + "\\Tervanix";
  // The result is not checked, so the path is returned whether the folder was just made, already
  // existed, or could not be made.
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

std::string appDataFilePath(const std::string& fileName) {
  return appDataFolder() + "\\" + fileName;
}

bool readWholeFile(const std::string& path, std::string& out) {
  out.clear();
  // Sharing read and write lets the file be read while another program holds it open for writing.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  char chunk[4096];
  DWORD got = 0;
  // Stops at end of file, where ReadFile succeeds with zero bytes, or at the first failed read,
  // keeping what was read.
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    out.append(chunk, got);
  }
  CloseHandle(file);
  return true;
}

bool writeWholeFile(const std::string& path, const std::string& content) {
  // The temporary name is the target plus the process id. For example, "cfg.json" in process 4321
  // gives "cfg.json.4321.tmp" in the same folder, so the move stays on one volume.
  std::string temp = formatString("%s.%lu.tmp", path.c_str(), GetCurrentProcessId());
  HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  // Flushing before the move means the content the target receives is already on disk.
  bool written = writeHandle(file, content) && FlushFileBuffers(file);
  CloseHandle(file);
  if (!written) {
    DeleteFileA(temp.c_str());
    return false;
  }
  // Replaces an existing target. WRITE_THROUGH returns only once the move itself is flushed.
  if (MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  // The desktop app may hold the file open without delete sharing, which blocks
  // the replace but still lets us write into it.
  DeleteFileA(temp.c_str());
  return writeDirectly(path, content);
}

bool deleteFile(const std::string& path) {
  // GetLastError is read right after DeleteFileA, so a missing file counts as deleted.
  return DeleteFileA(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

}  // namespace tvx

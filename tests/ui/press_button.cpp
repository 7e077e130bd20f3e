// press_button: works the bridge window of another process the way a user
// would, for end-to-end tests. Windows only; run it under Wine beside hostsim.
//
//   press_button [--timeout SECONDS] [--owner TITLE] ACTION...
//     --wait         only wait for the window
//     --set-port T   put T into the port edit box (1004)
//     --press ID     click the control ID (1005 Apply, 1009 account, 1010 Close)
//     --texts        print the title, whether the window is shown, and the
//                    text of every control as "ID: text" (list items as
//                    "1007: item")
//     --until ID=T   wait (up to the timeout) until control ID shows T, or
//                    with ID "visible", until the window is shown (1) or
//                    hidden (0): a click is posted, so its effect comes when
//                    the host next pumps messages
//     --sleep MS     wait MS milliseconds
//     --screenshot F write a picture of the whole window, frame and caption
//                    included, to F as a 24-bit BMP file
//
// Waits up to --timeout seconds (default 30) for a window of the class
// "TervanixBridgeForm" -- with --owner, one owned by the window titled TITLE
// (hostsim's chart windows are "hostsim chart N SYMBOL"), since tests running
// side by side under one Wine server each have their own bridge window --
// and for all its controls, then runs the actions in order. Exit status: 0 done,
// 1 no window within the timeout, 2 bad arguments, 3 a control is missing, did
// not answer, or never showed the text --until waited for.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr char kWindowClass[] = "TervanixBridgeForm";
constexpr UINT kAnswerTimeoutMs = 5000;
constexpr int kLabelIds[] = {1001, 1002, 1003, 1004, 1005, 1006, 1008, 1009, 1010};
constexpr int kListId = 1007;

struct Action {
  std::string name;
  std::string value;
};

int usage(const char* problem) {
  std::fprintf(stderr,
               "press_button: %s\nusage: press_button [--timeout SECONDS] [--owner TITLE] "
               "(--wait | --set-port TEXT | --press ID | --texts | --until ID=TEXT | --sleep MS | "
               "--screenshot FILE)...\n",
               problem);
  return 2;
}

struct Search {
  const std::string* ownerTitle;
  HWND found;
};

BOOL CALLBACK checkWindow(HWND window, LPARAM context) {
  Search& search = *reinterpret_cast<Search*>(context);
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  if (std::string(name) != kWindowClass)
    return TRUE;
  if (!search.ownerTitle->empty()) {
    char title[256] = {};
    HWND owner = GetWindow(window, GW_OWNER);
    if (owner == nullptr || GetWindowTextA(owner, title, sizeof title) == 0 ||
        *search.ownerTitle != title)
      return TRUE;
  }
  search.found = window;
  return FALSE;
}

bool hasEveryControl(HWND window) {
  for (int id : kLabelIds) {
    if (GetDlgItem(window, id) == nullptr)
      return false;
  }
  return GetDlgItem(window, kListId) != nullptr;
}

// The window exists before its controls do: it counts as there once they are
// all made, or a look at a control could come too early and find none.
HWND waitForWindow(const std::string& ownerTitle, double timeoutSeconds) {
  const DWORD start = GetTickCount();
  for (;;) {
    Search search{&ownerTitle, nullptr};
    EnumWindows(checkWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr && hasEveryControl(search.found))
      return search.found;
    if (GetTickCount() - start >= static_cast<DWORD>(timeoutSeconds * 1000))
      return nullptr;
    Sleep(100);
  }
}

// Another process's control: its text comes by message, with a bound so a
// host that stopped pumping cannot hang the test. On failure `error` is the
// system's reason.
bool readText(HWND control, std::string& text, DWORD& error) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(control, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kAnswerTimeoutMs,
                           &length)) {
    error = GetLastError();
    return false;
  }
  std::vector<char> buffer(length + 1, '\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(control, WM_GETTEXT, buffer.size(),
                           reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG,
                           kAnswerTimeoutMs, &copied)) {
    error = GetLastError();
    return false;
  }
  text.assign(buffer.data(), copied);
  return true;
}

// List items are read in UTF-16: Wine hands another process's list box text
// to the ANSI call still in UTF-16.
bool printListItems(HWND list) {
  DWORD_PTR count = 0;
  if (!SendMessageTimeoutW(list, LB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &count))
    return false;
  for (DWORD_PTR i = 0; i < count; ++i) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(list, LB_GETTEXTLEN, i, 0, SMTO_ABORTIFHUNG, kAnswerTimeoutMs,
                             &length) ||
        length == static_cast<DWORD_PTR>(LB_ERR))
      return false;
    std::vector<wchar_t> item(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(item.data()),
                             SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &copied))
      return false;
    std::vector<char> text(item.size() * 4, '\0');
    WideCharToMultiByte(CP_UTF8, 0, item.data(), -1, text.data(), static_cast<int>(text.size()),
                        nullptr, nullptr);
    std::printf("%d: %s\n", kListId, text.data());
  }
  return true;
}

bool printTexts(HWND window) {
  char title[256] = {};
  GetWindowTextA(window, title, sizeof title);
  std::printf("title: %s\n", title);
  std::printf("visible: %d\n", IsWindowVisible(window) ? 1 : 0);
  for (int id : kLabelIds) {
    HWND control = GetDlgItem(window, id);
    std::string text;
    DWORD error = 0;
    if (control == nullptr || !readText(control, text, error)) {
      std::fprintf(stderr, "press_button: control %d missing or not answering\n", id);
      return false;
    }
    std::printf("%d: %s\n", id, text.c_str());
  }
  HWND list = GetDlgItem(window, kListId);
  return list != nullptr && printListItems(list);
}

bool waitForText(HWND window, const std::string& condition, double timeoutSeconds) {
  const size_t equals = condition.find('=');
  if (equals == std::string::npos) {
    std::fprintf(stderr, "press_button: --until needs ID=TEXT, got %s\n", condition.c_str());
    return false;
  }
  const std::string name = condition.substr(0, equals);
  const std::string wanted = condition.substr(equals + 1);
  const bool visibility = name == "visible";
  HWND control = visibility ? window : GetDlgItem(window, std::atoi(name.c_str()));
  if (control == nullptr) {
    std::fprintf(stderr, "press_button: no control %s\n", name.c_str());
    return false;
  }
  const DWORD start = GetTickCount();
  std::string text;
  bool read = false;  // `text` is what the control showed last
  DWORD error = 0;    // why the last read failed
  for (;;) {
    if (visibility) {
      text = IsWindowVisible(window) ? "1" : "0";
      read = true;
    } else {
      // A failed read is "not yet": a host busy with a chart answers later.
      std::string now;
      if (readText(control, now, error)) {
        text = now;
        read = true;
      }
    }
    if (read && text == wanted)
      return true;
    if (GetTickCount() - start >= static_cast<DWORD>(timeoutSeconds * 1000))
      break;
    Sleep(50);
  }
  if (!read) {
    std::fprintf(stderr, "press_button: control %s never answered (error %lu)\n", name.c_str(),
                 static_cast<unsigned long>(error));
  } else {
    std::fprintf(stderr, "press_button: %s shows \"%s\", not \"%s\"\n", name.c_str(), text.c_str(),
                 wanted.c_str());
  }
  return false;
}

// Copied from the screen: under Wine a window of another process does not draw
// itself into our bitmap (PrintWindow gives a blank one). The window is put
// on top first, so that no other window hides part of it.
bool writeScreenshot(HWND window, const std::string& path) {
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  Sleep(500);
  RECT frame = {};
  if (!GetWindowRect(window, &frame))
    return false;
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  if (width <= 0 || height <= 0)
    return false;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  const bool printed =
      BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY) != 0;
  SelectObject(memory, previous);

  BITMAPINFOHEADER info = {};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;  // bottom-up rows, as a BMP file stores them
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  const DWORD rowBytes = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  info.biSizeImage = rowBytes * static_cast<DWORD>(height);
  std::vector<unsigned char> pixels(info.biSizeImage);
  const bool read =
      printed && GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                           reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS) == height;
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (!read) {
    std::fprintf(stderr, "press_button: could not copy the window (error %lu)\n", GetLastError());
    return false;
  }

  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + info.biSizeImage;
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "press_button: cannot write %s\n", path.c_str());
    return false;
  }
  const bool written = std::fwrite(&file, sizeof file, 1, out) == 1 &&
                       std::fwrite(&info, sizeof info, 1, out) == 1 &&
                       std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
  return std::fclose(out) == 0 && written;
}

bool run(HWND window, const Action& action, double timeoutSeconds) {
  if (action.name == "--wait")
    return true;
  if (action.name == "--sleep") {
    Sleep(static_cast<DWORD>(std::atoi(action.value.c_str())));
    return true;
  }
  if (action.name == "--texts")
    return printTexts(window);
  if (action.name == "--until")
    return waitForText(window, action.value, timeoutSeconds);
  if (action.name == "--screenshot")
    return writeScreenshot(window, action.value);
  const int id = action.name == "--set-port" ? 1004 : std::atoi(action.value.c_str());
  HWND control = GetDlgItem(window, id);
  if (control == nullptr) {
    std::fprintf(stderr, "press_button: no control %d\n", id);
    return false;
  }
  if (action.name == "--set-port") {
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutA(control, WM_SETTEXT, 0,
                               reinterpret_cast<LPARAM>(action.value.c_str()), SMTO_ABORTIFHUNG,
                               kAnswerTimeoutMs, &ignored) != 0;
  }
  // Posted, as a click arrives: the host handles it in its own time.
  return PostMessageA(control, BM_CLICK, 0, 0) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  double timeoutSeconds = 30;
  std::string ownerTitle;
  std::vector<Action> actions;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const bool takesValue = name == "--timeout" || name == "--owner" || name == "--set-port" ||
                            name == "--press" || name == "--until" || name == "--sleep" ||
                            name == "--screenshot";
    if (!takesValue && name != "--wait" && name != "--texts")
      return usage(("unknown argument " + name).c_str());
    if (takesValue && i + 1 >= argc)
      return usage((name + " needs a value").c_str());
    const std::string value = takesValue ? argv[++i] : "";
    if (name == "--timeout")
      timeoutSeconds = std::atof(value.c_str());
    else if (name == "--owner")
      ownerTitle = value;
    else
      actions.push_back({name, value});
  }
  if (actions.empty())
    return usage("nothing to do");
  HWND window = waitForWindow(ownerTitle, timeoutSeconds);
  if (window == nullptr) {
    std::fprintf(stderr,
                 "press_button: no window of class %s (owner \"%s\") with all its controls "
                 "within %.1f s\n",
                 kWindowClass, ownerTitle.c_str(), timeoutSeconds);
    return 1;
  }
  for (const Action& action : actions) {
    if (!run(window, action, timeoutSeconds))
      return 3;
  }
  std::fflush(stdout);
  return 0;
}

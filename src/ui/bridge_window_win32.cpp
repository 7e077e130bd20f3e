#include "ui/bridge_window_win32.h"

#include "base/log_queue.h"
#include "base/text.h"
#include "ui/bridge_window.h"
#include "ui/window_layout.h"

namespace tvx {
namespace {

constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU;
constexpr DWORD kWindowExStyle = WS_EX_TOOLWINDOW;
constexpr int kListTabStops[] = {72, 120};

// The module this code is linked into (the study module, or a test program),
// found from an address inside it.
HINSTANCE moduleInstance() {
  HMODULE module = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&bridgeWindowProc), &module);
  return module;
}

int screenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen != nullptr)
    ReleaseDC(nullptr, screen);
  return dpi;
}

HFONT makeFont(int points, int weight, int dpi) {
  return CreateFontA(fontHeightForDpi(points, dpi), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, "Segoe UI");
}

// True when the class of our name under `instance` runs this module's
// procedure: a class left behind by an earlier image of the module, or put
// there by anyone else, has a procedure that is not ours.
bool classIsOurs(HINSTANCE instance) {
  WNDCLASSEXA found{};
  found.cbSize = sizeof found;
  return GetClassInfoExA(instance, kBridgeWindowClass, &found) != 0 &&
         found.lpfnWndProc == bridgeWindowProc;
}

// Registers the class unless this image already has it. A class of the same
// name may already be there under the module's handle: the system lets go of
// a module's classes only when the process ends, so an earlier image of the
// module that was freed without unregistering (an update of the study loads
// the new build at the same address) leaves its class, whose procedure is
// now an address inside whatever code the new image has there. Such a class
// is replaced; when it cannot be (a window of it still exists), no window is
// made from it.
bool registerWindowClass(BridgeWindowState& state) {
  const HINSTANCE instance = moduleInstance();
  if (state.classInstance == instance && classIsOurs(instance))
    return true;
  state.classInstance = nullptr;
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = bridgeWindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  windowClass.lpszClassName = kBridgeWindowClass;
  if (RegisterClassExA(&windowClass) == 0) {
    if (GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      return false;
    if (!UnregisterClassA(kBridgeWindowClass, instance) || RegisterClassExA(&windowClass) == 0)
      return false;
  }
  if (!classIsOurs(instance)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return false;
  }
  state.classInstance = instance;
  return true;
}

// Unregistering fails while a window of the class exists; the class is then
// kept (and known as ours) for a later try.
void unregisterWindowClass(BridgeWindowState& state) {
  if (state.classInstance == nullptr)
    return;
  if (UnregisterClassA(kBridgeWindowClass, state.classInstance))
    state.classInstance = nullptr;
}

struct ControlClass {
  const char* name;
  DWORD style;
  DWORD exStyle;
};

ControlClass controlClass(ControlKind kind) {
  switch (kind) {
    case ControlKind::TitleLabel:
    case ControlKind::Label:
      return {"STATIC", SS_LEFT, 0};
    case ControlKind::EllipsisLabel:
      return {"STATIC", SS_ENDELLIPSIS, 0};
    case ControlKind::MessageLine:
      return {"STATIC", SS_WORDELLIPSIS, 0};
    case ControlKind::PortEdit:
      return {"EDIT", ES_NUMBER | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
    case ControlKind::PushButton:
      return {"BUTTON", BS_PUSHBUTTON, 0};
    case ControlKind::DefaultButton:
      return {"BUTTON", BS_DEFPUSHBUTTON, 0};
    case ControlKind::SymbolList:
      return {"LISTBOX", WS_VSCROLL | LBS_NOSEL | LBS_USETABSTOPS, WS_EX_CLIENTEDGE};
  }
  return {"STATIC", SS_LEFT, 0};
}

// A control that cannot be made is left out; the refresh skips what it
// cannot find.
void createControls(BridgeWindowState& state, const BridgeWindowLayout& layout,
                    HINSTANCE instance) {
  for (const ControlSlot& slot : layout.controls) {
    const ControlClass type = controlClass(slot.kind);
    HWND control =
        CreateWindowExA(type.exStyle, type.name, slot.text, WS_CHILD | WS_VISIBLE | type.style,
                        slot.x, slot.y, slot.width, slot.height, state.window,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(slot.id)), instance, nullptr);
    if (control == nullptr)
      continue;
    HFONT font = slot.kind == ControlKind::TitleLabel ? state.titleFont : state.normalFont;
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    if (slot.kind == ControlKind::SymbolList) {
      SendMessageA(control, LB_SETTABSTOPS, 2,
                   reinterpret_cast<LPARAM>(const_cast<int*>(kListTabStops)));
    }
  }
}

Colour staticTextColour(const BridgeWindowState& state, int controlId) {
  switch (controlId) {
    case kServerLabelId:
      return state.serverColour;
    case kAppLabelId:
      return state.appColour;
    case kMessageLineId:
      return state.messageColour;
    default:
      return kBlack;
  }
}

void hide(HWND window) {
  ShowWindow(window, SW_HIDE);
}

void showAndFocus(HWND window) {
  ShowWindow(window, SW_SHOWNORMAL);
  SetForegroundWindow(window);
}

}  // namespace

BridgeWindowState& bridgeWindowState() {
  static BridgeWindowState state;
  return state;
}

bool createBridgeWindow(HWND owner) {
  BridgeWindowState& state = bridgeWindowState();
  if (!registerWindowClass(state))
    return false;
  const int dpi = screenDpi();
  if (state.normalFont == nullptr) {
    state.normalFont = makeFont(9, FW_NORMAL, dpi);
    state.titleFont = makeFont(14, FW_BOLD, dpi);
  }
  const BridgeWindowLayout layout = bridgeWindowLayout(dpi);
  // The frame is measured with the window's own extended style: a tool
  // window's caption is shorter than a normal one, and measuring it as normal
  // would leave the client area taller than the layout.
  RECT frame{0, 0, layout.clientWidth, layout.clientHeight};
  AdjustWindowRectEx(&frame, kWindowStyle, FALSE, kWindowExStyle);
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  RECT ownerRect;
  if (owner != nullptr && GetWindowRect(owner, &ownerRect)) {
    x = ownerRect.left + layout.ownerOffset;
    y = ownerRect.top + layout.ownerOffset;
  }
  const HINSTANCE instance = moduleInstance();
  state.window = CreateWindowExA(kWindowExStyle, kBridgeWindowClass, kBridgeWindowTitle,
                                 kWindowStyle, x, y, frame.right - frame.left,
                                 frame.bottom - frame.top, owner, nullptr, instance, nullptr);
  if (state.window == nullptr)
    return false;
  createControls(state, layout, instance);
  SetTimer(state.window, kRefreshTimerId, kRefreshPeriodMs, nullptr);
  return true;
}

void openBridgeWindow(void* ownerWindow) {
  BridgeWindowState& state = bridgeWindowState();
  state.windowNote = WindowNote();
  if (state.window != nullptr && !IsWindow(state.window))
    state.window = nullptr;
  if (state.window != nullptr) {
    refreshBridgeWindow();
    showAndFocus(state.window);
    return;
  }
  if (!createBridgeWindow(static_cast<HWND>(ownerWindow))) {
    const unsigned long error = GetLastError();
    postLog(kLogError,
            formatString("Tervanix Bridge: could not create the bridge window (error %lu)", error));
    return;
  }
  fillPortEdit();
  refreshBridgeWindow();
  showAndFocus(state.window);
}

void destroyBridgeWindow() {
  BridgeWindowState& state = bridgeWindowState();
  if (state.window != nullptr && IsWindow(state.window))
    DestroyWindow(state.window);
  state.window = nullptr;
  state.symbolListCache.clear();
  if (state.normalFont != nullptr) {
    DeleteObject(state.normalFont);
    state.normalFont = nullptr;
  }
  if (state.titleFont != nullptr) {
    DeleteObject(state.titleFont);
    state.titleFont = nullptr;
  }
  // The class goes with the window: a class left registered outlives the
  // module that owns its procedure.
  unregisterWindowClass(state);
}

void releaseBridgeWindowClassAtUnload() {
  BridgeWindowState& state = bridgeWindowState();
  // A window still there (the host frees the module without last calls) keeps
  // the class; nothing here may destroy it under the loader lock.
  if (state.window != nullptr && IsWindow(state.window))
    return;
  unregisterWindowClass(state);
}

LRESULT CALLBACK bridgeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  BridgeWindowState& state = bridgeWindowState();
  switch (message) {
    case WM_CLOSE:
      hide(window);
      return 0;
    case WM_NCDESTROY:
      KillTimer(window, kRefreshTimerId);
      state.window = nullptr;
      state.symbolListCache.clear();
      return 0;
    case WM_COMMAND:
      // Any notification from these buttons runs the action.
      switch (LOWORD(wParam)) {
        case kApplyButtonId:
          onApplyPort();
          return 0;
        case kAccountButtonId:
          onAccountButton();
          return 0;
        case kCloseButtonId:
          hide(window);
          return 0;
        default:
          break;
      }
      break;
    case WM_TIMER:
      if (wParam == kRefreshTimerId)
        refreshBridgeWindow();
      return 0;
    case WM_CTLCOLORSTATIC: {
      HDC context = reinterpret_cast<HDC>(wParam);
      SetTextColor(context, staticTextColour(state, GetDlgCtrlID(reinterpret_cast<HWND>(lParam))));
      SetBkMode(context, TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    }
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace tvx

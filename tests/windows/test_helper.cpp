// Another program on the desktop, for the tests of the Windows layer:
//   windows_test_helper target           a window with an edit control that has the focus
//   windows_test_helper hold MODS VK     holds a hotkey (RegisterHotKey) as another program would
// It runs until it is ended. Readiness is signalled through the named event given in
// TALVIX_HELPER_READY.

#include <windows.h>

#include <cwchar>
#include <string>

namespace {

constexpr wchar_t TARGET_CLASS[] = L"TalvixTestTarget";

void signal_ready() {
  wchar_t name[128] = {};
  if (!GetEnvironmentVariableW(L"TALVIX_HELPER_READY", name, 128)) return;
  if (HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, name)) {
    SetEvent(ready);
    CloseHandle(ready);
  }
}

LRESULT CALLBACK target_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  static HWND edit = nullptr;
  switch (message) {
    case WM_CREATE:
      edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, 0, 0,
                             400, 200, window, nullptr, GetModuleHandleW(nullptr), nullptr);
      return 0;
    case WM_ACTIVATE:
    case WM_SETFOCUS:
      if (edit) SetFocus(edit);
      return message == WM_ACTIVATE ? DefWindowProcW(window, message, wparam, lparam) : 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

int run_target() {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = target_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = TARGET_CLASS;
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, TARGET_CLASS, L"Talvix test target", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 200, 200, 420,
                                240, nullptr, nullptr, window_class.hInstance, nullptr);
  SetForegroundWindow(window);
  signal_ready();
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

int run_hold(UINT modifiers, UINT vk) {
  if (!RegisterHotKey(nullptr, 1, modifiers, vk)) return 2;
  signal_ready();
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"target") return run_target();
  if (mode == L"hold" && argc > 3) return run_hold(std::wcstoul(argv[2], nullptr, 0), std::wcstoul(argv[3], nullptr, 0));
  return 1;
}

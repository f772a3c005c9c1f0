/*
 * Offers at start-up to replace this process with an elevated copy of itself. The decision in
 * _check_elevation reaches the system only through ElevationPrompt, and SystemElevationPrompt
 * forwards its calls to the functions here and to a message box. Control runs from the rights
 * check to the question, the launch and the exit; rights already held, or an answer other than
 * Yes, return to the caller instead.
 */
#include "platform/windows/elevation.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/windows/log_sink.h"

namespace talvix::platform::win32 {
namespace {

std::wstring executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // A path that does not fit gives the buffer's full size, so only a smaller length means a
    // whole path: 300 characters fail at 260, then fit after doubling to 520.
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) return path.substr(0, length);
    path.resize(path.size() * 2);
  }
}

std::wstring working_directory() {
  // Without a buffer the call returns the size including the terminating null; the second call
  // returns the length without it, so substr cuts the null off.
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::wstring directory(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, directory.data());
  return directory.substr(0, length);
}

class SystemElevationPrompt final : public ElevationPrompt {
 public:
  explicit SystemElevationPrompt(const std::vector<std::wstring>& arguments) : arguments_(arguments) {}
  // The qualified name picks the free function; a bare is_admin() would call this member again
  // without end.
  bool is_admin() override { return win32::is_admin(); }
  bool ask(const std::wstring& title, const std::wstring& message) override {
    // No window of this program exists yet: the box is a top-level window of its own, brought
    // to the front so it is not hidden behind the window the program was started from.
    return MessageBoxW(nullptr, message.c_str(), title.c_str(), MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES;
  }
  void elevate() override { win32::elevate(arguments_); }
  [[noreturn]] void exit_now() override {
    // _Exit does not flush the C streams, so buffered output would be lost without this.
    std::fflush(nullptr);
    std::_Exit(0);
  }

 private:
  const std::vector<std::wstring>& arguments_;
};

}  // namespace

bool is_admin() { return IsUserAnAdmin() != FALSE; }

std::wstring elevation_parameters(const std::vector<std::wstring>& arguments) {
  for (const std::wstring& argument : arguments)
    if (argument == L"--verbose" || argument == L"-v") return L"--verbose";
  return L"";
}

void elevate(const std::vector<std::wstring>& arguments) {
  const std::wstring program = executable_path();
  const std::wstring parameters = elevation_parameters(arguments);
  const std::wstring directory = working_directory();
  ShellExecuteW(nullptr, L"runas", program.c_str(), parameters.c_str(), directory.c_str(), SW_SHOWNORMAL);
}

void _check_elevation(ElevationPrompt& prompt) {
  if (prompt.is_admin()) {
    log(LogLevel::Info, "Running as Administrator");
    return;
  }
  if (!prompt.ask(ELEVATION_TITLE, ELEVATION_MESSAGE)) return;
  prompt.elevate();
  prompt.exit_now();
}

void _check_elevation(const std::vector<std::wstring>& arguments) {
  SystemElevationPrompt prompt(arguments);
  _check_elevation(prompt);
}

}  // namespace talvix::platform::win32

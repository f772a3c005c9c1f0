/*
 * Starts helper programs, finds and reads their window, sends input and captures log lines for the
 * tests. A HelperProcess hands its child the name of an event through the environment and returns
 * once the child has set it. TargetWindow builds on that: its helper is ready before the window is
 * looked up, and its text is then read and cleared by messages with a time limit. Waiting for a
 * condition goes through wait_until, which LogLines also uses, with a mutex around its lines.
 */
#include "test_desktop.h"

#include <stdexcept>
#include <thread>

#include "platform/windows/log_sink.h"

namespace talvix::platform::testing {
namespace {

// Keeps the test program's directory and swaps the file name. Without a separator, npos + 1 wraps
// to 0 and the bare helper name remains.
std::wstring helper_path() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring directory(path);
  return directory.substr(0, directory.find_last_of(L"\\/") + 1) + L"windows_test_helper.exe";
}

// Widens char by char without decoding UTF-8, so command lines must be ASCII.
std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // Asks once more after the deadline, so a condition that came true during the last sleep still
    // counts.
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

HelperProcess::HelperProcess(const std::wstring& arguments) {
  const std::wstring event_name = L"TalvixHelperReady" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                  std::to_wstring(GetTickCount64());
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
  SetEnvironmentVariableW(L"TALVIX_HELPER_READY", event_name.c_str());
  // CreateProcessW may write into the command line, so it needs a mutable buffer. The quotes keep
  // a path with blanks in one piece.
  std::wstring command = L"\"" + helper_path() + L"\" " + arguments;
  STARTUPINFOW startup = {sizeof startup};
  const bool started =
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_);
  // The child already has its own copy of the environment; removing the name keeps later children
  // from inheriting it.
  SetEnvironmentVariableW(L"TALVIX_HELPER_READY", nullptr);
  // Waiting for the process as well ends the wait at once if the helper exits early, instead of
  // after ten seconds.
  const HANDLE waited[2] = {ready, process_.hProcess};
  const DWORD outcome = started ? WaitForMultipleObjects(2, waited, FALSE, 10000) : WAIT_FAILED;
  CloseHandle(ready);
  if (outcome != WAIT_OBJECT_0) throw std::runtime_error("the test helper did not become ready");
}

HelperProcess::~HelperProcess() {
  TerminateProcess(process_.hProcess, 0);
  // Termination is asynchronous. Waiting for it keeps the old window from being found by the next
  // TargetWindow.
  WaitForSingleObject(process_.hProcess, 5000);
  CloseHandle(process_.hThread);
  CloseHandle(process_.hProcess);
}

TargetWindow::TargetWindow() {
  window_ = FindWindowW(L"TalvixTestTarget", nullptr);
  edit_ = window_ ? FindWindowExW(window_, nullptr, L"EDIT", nullptr) : nullptr;
  if (!edit_) throw std::runtime_error("the test target has no edit control");
  // Keys from the X server reach Wine only while one of its windows has the X focus.
  SetForegroundWindow(window_);
  if (!wait_until([&] { return GetForegroundWindow() == window_; }))
    throw std::runtime_error("the test target did not become the foreground window");
}

std::wstring TargetWindow::text() const {
  wchar_t buffer[4096] = {};
  DWORD_PTR length = 0;
  SendMessageTimeoutW(edit_, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000, &length);
  return std::wstring(buffer, length);
}

void TargetWindow::clear() const {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(edit_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""), SMTO_ABORTIFHUNG, 2000, &result);
}

void TargetWindow::take_x_focus() const {
  run_unix("/usr/bin/xdotool search --sync --name \"^Talvix test target$\" windowactivate --sync");
}

void run_unix(const std::string& command_line) {
  // Wine starts a Unix program named by its path like any other.
  std::wstring command = widen(command_line);
  STARTUPINFOW startup = {sizeof startup};
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    throw std::runtime_error("cannot run " + command_line);
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

void send_user_keys(const std::vector<std::pair<WORD, bool>>& keys) {
  std::vector<INPUT> inputs(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    inputs[i].type = INPUT_KEYBOARD;
    inputs[i].ki.wVk = keys[i].first;
    // The bool is true for a press and false for a release.
    inputs[i].ki.dwFlags = keys[i].second ? 0 : KEYEVENTF_KEYUP;
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

LogLines::LogLines() {
  win32::set_log_sink([this](win32::LogLevel, const std::string& message) {
    std::lock_guard lock(mutex_);
    lines_.push_back(message);
  });
}

// The sink holds a pointer to this object and must be replaced before the object goes away.
LogLines::~LogLines() { win32::set_log_sink({}); }

std::size_t LogLines::count(const std::string& part) {
  std::lock_guard lock(mutex_);
  std::size_t found = 0;
  // Counts matching lines; a line containing the part twice adds one.
  for (const auto& line : lines_) found += line.find(part) != std::string::npos;
  return found;
}

bool LogLines::wait_for(const std::string& part, std::chrono::milliseconds timeout) {
  return wait_until([&] { return contains(part); }, timeout);
}

std::string LogLines::all() {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const auto& line : lines_) text += line + "\n";
  return text;
}

}  // namespace talvix::platform::testing

#pragma once
// The desktop around the Windows layer's tests and benchmarks under Wine: other programs
// (windows_test_helper), real key presses through the X server (xdotool), user input through
// SendInput, and the layer's log lines.

#include <windows.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace talvix::platform::testing {

using namespace std::chrono_literals;

// Polls `done` until it holds or `timeout` passes; returns its last answer.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5000ms);

// A helper program started with `arguments`, ready when this returns, ended on destruction.
class HelperProcess {
 public:
  explicit HelperProcess(const std::wstring& arguments);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

 private:
  PROCESS_INFORMATION process_ = {};
};

// Another program's window with an edit control, made the foreground window.
class TargetWindow {
 public:
  TargetWindow();
  HWND window() const { return window_; }
  std::wstring text() const;
  void clear() const;
  // Waits until the X server's focus is on this window too: only then do real key presses
  // (xdotool) reach it. Wine's foreground window may run ahead of the window manager.
  void take_x_focus() const;

 private:
  HelperProcess process_{L"target"};
  HWND window_ = nullptr;
  HWND edit_ = nullptr;
};

// Runs a command of the Unix side (xdotool) and waits for it to end.
void run_unix(const std::string& command_line);

// Key events as the user's keyboard would give them (not marked as this program's own).
void send_user_keys(const std::vector<std::pair<WORD, bool>>& keys);

// Collects the layer's log lines while it exists.
class LogLines {
 public:
  LogLines();
  ~LogLines();
  bool contains(const std::string& part) { return count(part) > 0; }
  std::size_t count(const std::string& part);
  bool wait_for(const std::string& part, std::chrono::milliseconds timeout = 5000ms);
  std::string all();

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace talvix::platform::testing

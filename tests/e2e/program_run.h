#pragma once
// The real talvix binary driven from outside, as a user's desktop runs it: a home of its own
// (configuration, data, caches and the model cache in a temporary directory), the current
// DISPLAY, no session bus, and every network service it would reach on a dead loopback port
// unless a test names its own. For the end-to-end tests and the application benchmark.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QProcess>

#include "core/base/json_io.h"
#include "test_support.h"

namespace talvix::testing {

using Clock = std::chrono::steady_clock;

// The hotkey the tests give the program, unless a test is about another one.
inline constexpr const char* HOTKEY = "ctrl+alt+d";

// Where the speech test assets are (TALVIX_SPEECH_ASSETS); empty when that is not set.
std::filesystem::path speech_assets();

// One user's directories. The program finds them through HOME and the XDG variables.
class ProgramHome {
 public:
  ProgramHome();

  std::filesystem::path path() const { return dir_.path(); }
  std::filesystem::path config_file() const;
  // A file of the program's data directory (history.json, stats.json).
  std::filesystem::path data_file(const std::string& name) const;
  std::filesystem::path hub_cache() const { return path() / "hub"; }

  // config.json with these members only; the program fills in the rest with its defaults.
  void write_config(const json_io::Json& members) const;
  // A JSON file the program wrote; null when it is missing.
  json_io::Json read_json(const std::filesystem::path& file) const;
  // Puts faster-whisper's `model_size` in the model cache, as a download would: links to the
  // files of `ct2_model_dir`. The program imports it when it loads the model.
  void cache_model(const std::filesystem::path& ct2_model_dir, const std::string& model_size) const;

 private:
  TempDir dir_;
};

struct WindowGeometry {
  unsigned long window = 0;
  int x = 0;  // of the top-left corner, on the screen
  int y = 0;
  int width = 0;
  int height = 0;
};

// The window's place and size on the screen as the X server has them.
WindowGeometry window_geometry(unsigned long window);
// The mapped windows of process `pid`.
std::vector<WindowGeometry> mapped_windows(pid_t pid);

// The titles of the window manager's client windows from the bottom of the stack to the top
// (_NET_CLIENT_LIST_STACKING).
std::vector<std::string> stacking_titles();

// `talvix --verbose` started at construction; its output goes to a log file of its own. Killed at
// destruction if it still runs.
class ProgramRun {
 public:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  // `environment` adds to or overrides what the program gets (say TALVIX_UPDATE_SERVER);
  // `arguments` follow --verbose. Programs started in one home share its runtime directory, as
  // the starts of one user session do.
  explicit ProgramRun(const ProgramHome& home, const Environment& environment = {},
                      const std::vector<std::string>& arguments = {});
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  pid_t pid() const { return pid_; }
  Clock::time_point started() const { return started_; }

  // What the program wrote, without the sound libraries' probing of devices this machine lacks
  // (ALSA's and JACK's many lines per microphone opened), which would bury the program's own.
  std::string log() const;
  // How many lines of the log contain `text`.
  int count(std::string_view text) const;
  // Until `occurrences` lines contain `text`; false when the time ran out or the program ended.
  bool wait_for(std::string_view text, int occurrences = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

  // The widget's window once the X server has mapped it; nullopt when that does not happen
  // within `timeout`. The first call also notes when it was mapped (see shown_at).
  std::optional<WindowGeometry> widget(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::optional<Clock::time_point> shown_at() const { return shown_at_; }

  // Ends the program as a logout does (SIGTERM) and waits for it: its exit status, or -1 when
  // it crashed or did not end within 30 s.
  int terminate();
  // Waits for the program to end by itself: its exit status, or -1 (see terminate).
  int wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // False once the program has ended.
  bool running() const;
  // From /proc while the program runs.
  double rss_mb() const;
  // User and system time used so far.
  double cpu_seconds() const;

 private:
  void watch_new_windows();
  bool is_widget(unsigned long window) const;

  std::filesystem::path log_file_;
  QProcess process_;
  pid_t pid_ = -1;
  Clock::time_point started_;
  void* display_ = nullptr;  // our own X connection, told about every new top-level window
  std::optional<WindowGeometry> widget_;
  std::optional<Clock::time_point> shown_at_;
};

}  // namespace talvix::testing

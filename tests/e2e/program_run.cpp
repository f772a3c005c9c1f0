#include "program_run.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <QProcessEnvironment>

#include "x11_support.h"

// Last: Xlib's macros (None, Bool, ...) clash with Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace talvix::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* APP_DIR = "Talvix";
constexpr const char* WIDGET_TITLE = "Talvix";
// Nothing listens here: every request is refused at once.
constexpr const char* DEAD_ENDPOINT = "http://127.0.0.1:9";

Display* as_display(void* display) { return static_cast<Display*>(display); }

// Windows come and go while we look at them; a request about one that is gone just fails.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

std::optional<std::string> property_bytes(Display* display, Window window, const char* name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 256, False, type, &actual, &format,
                         &count, &remaining, &data) != Success || !data) {
    return std::nullopt;
  }
  // Xlib hands 32-bit items over as longs.
  const std::size_t item_size = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
  std::string bytes(reinterpret_cast<const char*>(data), count * item_size);
  XFree(data);
  return bytes;
}

std::optional<pid_t> window_pid(Display* display, Window window) {
  const auto bytes = property_bytes(display, window, "_NET_WM_PID", XA_CARDINAL);
  if (!bytes || bytes->size() < sizeof(long)) return std::nullopt;
  return static_cast<pid_t>(*reinterpret_cast<const long*>(bytes->data()));
}

bool viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

WindowGeometry geometry_on(Display* display, Window window) {
  WindowGeometry geometry{.window = window};
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return geometry;
  geometry.width = attributes.width;
  geometry.height = attributes.height;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &geometry.x, &geometry.y, &child);
  return geometry;
}

void for_each_window(Display* display, Window parent, const std::function<void(Window)>& visit) {
  Window root = 0;
  Window up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return;
  for (unsigned int i = 0; i < count; ++i) {
    visit(children[i]);
    for_each_window(display, children[i], visit);
  }
  if (children) XFree(children);
}

// Empty when the process is gone.
std::string proc_file(pid_t pid, const char* name) {
  return read_text(fs::path("/proc") / std::to_string(pid) / name);
}

// Numbers each run's log file.
std::atomic<int> program_runs{0};

}  // namespace

fs::path speech_assets() {
  const char* dir = std::getenv("TALVIX_SPEECH_ASSETS");
  return dir ? fs::path(dir) : fs::path();
}

ProgramHome::ProgramHome() = default;

fs::path ProgramHome::config_file() const { return path() / "config" / APP_DIR / "config.json"; }

fs::path ProgramHome::data_file(const std::string& name) const { return path() / "data" / APP_DIR / name; }

void ProgramHome::write_config(const json_io::Json& members) const {
  fs::create_directories(config_file().parent_path());
  json_io::write_file(config_file(), members);
}

json_io::Json ProgramHome::read_json(const fs::path& file) const {
  if (!fs::exists(file)) return nullptr;
  return json_io::read_file(file);
}

void ProgramHome::cache_model(const fs::path& ct2_model_dir, const std::string& model_size) const {
  link_faster_whisper_model(hub_cache(), ct2_model_dir, model_size);
}

WindowGeometry window_geometry(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) throw std::runtime_error("cannot open the display");
  XSetErrorHandler(ignore_x_errors);
  const WindowGeometry geometry = geometry_on(display, window);
  XCloseDisplay(display);
  return geometry;
}

std::vector<WindowGeometry> mapped_windows(pid_t pid) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) throw std::runtime_error("cannot open the display");
  XSetErrorHandler(ignore_x_errors);
  std::vector<WindowGeometry> found;
  for_each_window(display, DefaultRootWindow(display), [&](Window window) {
    if (window_pid(display, window) == pid && viewable(display, window)) found.push_back(geometry_on(display, window));
  });
  XCloseDisplay(display);
  return found;
}

std::vector<std::string> stacking_titles() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) throw std::runtime_error("cannot open the display");
  XSetErrorHandler(ignore_x_errors);
  std::vector<std::string> titles;
  const auto list = property_bytes(display, DefaultRootWindow(display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  // Format 32 properties arrive as longs.
  for (std::size_t at = 0; list && at + sizeof(long) <= list->size(); at += sizeof(long)) {
    long window = 0;
    std::memcpy(&window, list->data() + at, sizeof(long));
    titles.push_back(property_bytes(display, static_cast<Window>(window), "WM_NAME", AnyPropertyType).value_or(""));
  }
  XCloseDisplay(display);
  return titles;
}

ProgramRun::ProgramRun(const ProgramHome& home, const Environment& environment,
                       const std::vector<std::string>& arguments)
    : log_file_(home.path() / ("talvix-" + std::to_string(++program_runs) + ".log")) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) throw std::runtime_error("cannot open the display");
  XSetErrorHandler(ignore_x_errors);
  // Before the program starts, so that no window of it goes unnoticed.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  display_ = display;

  const fs::path root = home.path();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", QString::fromStdString(root.string()));
  env.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "config").string()));
  env.insert("XDG_DATA_HOME", QString::fromStdString((root / "data").string()));
  env.insert("XDG_CACHE_HOME", QString::fromStdString((root / "cache").string()));
  const fs::path runtime_dir = root / "run";
  fs::create_directories(runtime_dir);
  fs::permissions(runtime_dir, fs::perms::owner_all);
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_dir.string()));
  env.insert("HUGGINGFACE_HUB_CACHE", QString::fromStdString(home.hub_cache().string()));
  env.insert("HF_ENDPOINT", DEAD_ENDPOINT);
  env.insert("TALVIX_UPDATE_SERVER", DEAD_ENDPOINT);
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.remove("DBUS_SESSION_BUS_ADDRESS");
  for (const auto& [name, value] : environment) env.insert(QString::fromStdString(name), QString::fromStdString(value));

  process_.setProgram(TALVIX_PROGRAM);
  QStringList program_arguments{"--verbose"};
  for (const auto& argument : arguments) program_arguments << QString::fromStdString(argument);
  process_.setArguments(program_arguments);
  process_.setProcessEnvironment(env);
  process_.setProcessChannelMode(QProcess::MergedChannels);
  process_.setStandardOutputFile(QString::fromStdString(log_file_.string()));
  process_.setStandardInputFile(QProcess::nullDevice());
  started_ = Clock::now();
  process_.start();
  if (!process_.waitForStarted()) throw std::runtime_error("talvix did not start: " + process_.errorString().toStdString());
  pid_ = static_cast<pid_t>(process_.processId());
}

ProgramRun::~ProgramRun() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished();
  }
  XCloseDisplay(as_display(display_));
}

std::string ProgramRun::log() const {
  static constexpr std::string_view SOUND_PROBING[] = {"ALSA lib ", "Cannot connect to server", "jack server is not",
                                                        "JackShmReadWritePtr"};
  std::istringstream lines(read_text(log_file_));
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    const auto probing = [&](std::string_view prefix) { return line.starts_with(prefix); };
    if (std::ranges::none_of(SOUND_PROBING, probing)) kept += line + '\n';
  }
  return kept;
}

int ProgramRun::count(std::string_view text) const {
  std::istringstream lines(log());
  int found = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(text) != std::string::npos) ++found;
  }
  return found;
}

bool ProgramRun::running() const {
  // The state follows the command name, which is in parentheses; a zombie has ended.
  const std::string stat = proc_file(pid_, "stat");
  const auto name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z';
}

bool ProgramRun::wait_for(std::string_view text, int occurrences, std::chrono::milliseconds timeout) const {
  wait_until([&] { return count(text) >= occurrences || !running(); }, timeout);
  return count(text) >= occurrences;
}

bool ProgramRun::is_widget(unsigned long window) const {
  Display* display = as_display(display_);
  return window_pid(display, window) == pid_ && property_bytes(display, window, "WM_NAME", AnyPropertyType) == WIDGET_TITLE &&
         viewable(display, window);
}

std::optional<WindowGeometry> ProgramRun::widget(std::chrono::milliseconds timeout) {
  Display* display = as_display(display_);
  if (widget_) return geometry_on(display, widget_->window);
  const auto found = [&](Window window) {
    shown_at_ = Clock::now();
    widget_ = geometry_on(display, window);
    return widget_;
  };
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == CreateNotify) {
        // Told about its own mapping from now on; it may have been mapped already.
        const Window window = event.xcreatewindow.window;
        XSelectInput(display, window, StructureNotifyMask);
        XSync(display, False);
        if (is_widget(window)) return found(window);
      } else if (event.type == MapNotify && is_widget(event.xmap.window)) {
        return found(event.xmap.window);
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd readable = {ConnectionNumber(display), POLLIN, 0};
    ::poll(&readable, 1, static_cast<int>(std::min<long>(left.count(), 50)));
  }
}

int ProgramRun::terminate() {
  if (process_.state() != QProcess::NotRunning) ::kill(pid_, SIGTERM);
  return wait_for_exit();
}

int ProgramRun::wait_for_exit(std::chrono::milliseconds timeout) {
  if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(static_cast<int>(timeout.count()))) return -1;
  return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

double ProgramRun::rss_mb() const {
  std::istringstream status(proc_file(pid_, "status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  throw std::runtime_error("no VmRSS for process " + std::to_string(pid_));
}

double ProgramRun::cpu_seconds() const {
  // The fields after the command name, which is in parentheses and may hold blanks.
  const std::string stat = proc_file(pid_, "stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
  // utime and stime are the 14th and 15th fields of the whole line, the 12th and 13th here.
  if (values.size() < 13) throw std::runtime_error("unreadable /proc stat of process " + std::to_string(pid_));
  return (std::stod(values[11]) + std::stod(values[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace talvix::testing

/*
 * Connects to the Wayland compositor, reads the clipboard other programs filled and serves ours to
 * those that paste. The constructor binds the seat and the data-control manager, takes in the
 * current clipboard and starts serve(), which alternates between queued tasks and compositor
 * events. Calls from other threads go through run(), which queues a task, wakes the thread through
 * an eventfd and blocks for the result. The listener callbacks update `offers`, `selection` and
 * `sources` on the serving thread, so those take no lock; the task queue and the read flag have a
 * mutex each.
 */
#include "platform/wayland/data_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <wayland-client.h>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace talvix::platform {
namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Everything Wayland happens on the serving thread; other threads hand it work and wait.
struct DataControlClipboard::Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  zwlr_data_control_device_v1* device = nullptr;
  // Offers the compositor announced, with their formats; `selection` is the clipboard's.
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers;
  zwlr_data_control_offer_v1* selection = nullptr;
  // What we put on the clipboard, served until the compositor cancels it.
  std::map<zwlr_data_control_source_v1*, ClipboardContents> sources;
  // The source set last; null once it was cancelled or an empty set() cleared the clipboard.
  zwlr_data_control_source_v1* latest_source = nullptr;
  // Once true it stays true: later tasks fail in check(), and only a new Connection helps.
  bool broken = false;

  int wake = -1;
  std::mutex tasks_mutex;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  std::thread thread;

  std::mutex read_mutex;
  std::condition_variable read_changed;
  bool latest_read = false;

  Connection() {
    display = wl_display_connect(nullptr);
    if (!display) throw ClipboardUnavailable("cannot connect to the Wayland compositor");
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &REGISTRY, this);
    wl_display_roundtrip(display);
    if (!seat || !manager) {
      // The destructor does not run when the constructor throws, so what was made so far is
      // released here.
      release();
      throw ClipboardUnavailable("the compositor offers no clipboard control to programs");
    }
    device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
    zwlr_data_control_device_v1_add_listener(device, &DEVICE, this);
    wl_display_roundtrip(display);  // the current clipboard arrives
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last: up to here the constructing thread dispatches the events itself, from here on
    // serve() does.
    thread = std::thread([this] { serve(); });
  }

  ~Connection() {
    {
      std::lock_guard lock(tasks_mutex);
      stopping = true;
    }
    wake_up();
    thread.join();
    ::close(wake);
    release();
  }

  // Returns the result of `work` or rethrows its exception, which the future carries across. The
  // queue refers to a task on the caller's stack, so the caller has to stay until it has run.
  // Called on the serving thread, this would wait for a task that thread cannot reach.
  template <typename Work>
  auto run(Work work) -> decltype(work()) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    {
      std::lock_guard lock(tasks_mutex);
      tasks.emplace_back([&task] { task(); });
    }
    wake_up();
    return result.get();
  }

  void check() const {
    if (broken) throw std::runtime_error("the connection to the Wayland compositor broke");
  }

  void flush() {
    // EAGAIN means the socket is full for now: the rest stays buffered for a later flush.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) broken = true;
  }

 private:
  // Adds one to the eventfd's counter. Three calls before the next read leave 3, and one read
  // takes that back to 0, which is enough because run_tasks() takes the whole queue.
  void wake_up() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
  }

  bool run_tasks() {
    std::deque<std::function<void()>> ready;
    {
      std::lock_guard lock(tasks_mutex);
      ready.swap(tasks);
      if (stopping && ready.empty()) return false;
    }
    for (auto& task : ready) task();
    return true;
  }

  void serve() {
    while (run_tasks()) {
      if (broken) {
        // A hung-up display would make poll return at once, over and over. Waiting for the eventfd
        // alone lets the thread sleep until a task or the stop comes.
        pollfd woken{wake, POLLIN, 0};
        ::poll(&woken, 1, -1);
      } else {
        while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
        // Requests have to be out before the wait, or their answers would not come. The read
        // prepared above must end in wl_display_read_events or wl_display_cancel_read, whatever
        // poll returns.
        flush();
        pollfd ready[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(ready, 2, -1) > 0 && (ready[0].revents & POLLIN)) {
          if (wl_display_read_events(display) < 0) broken = true;
        } else {
          wl_display_cancel_read(display);
        }
        if (ready[0].revents & (POLLERR | POLLHUP)) broken = true;
        if (!broken && wl_display_dispatch_pending(display) < 0) broken = true;
      }
      // Reset before the queue is looked at again: a task queued after this read leaves a new
      // count, so the next poll returns at once. The eventfd does not block, so after a wake by
      // the display alone this finds nothing and goes on.
      std::uint64_t count = 0;
      [[maybe_unused]] const auto got = ::read(wake, &count, sizeof count);
    }
  }

  // Copes with a half-made connection. Must run while no serving thread exists: before its start
  // or after the join.
  void release() {
    for (const auto& [source, contents] : sources) zwlr_data_control_source_v1_destroy(source);
    for (const auto& [offer, formats] : offers) zwlr_data_control_offer_v1_destroy(offer);
    if (device) zwlr_data_control_device_v1_destroy(device);
    if (manager) zwlr_data_control_manager_v1_destroy(manager);
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    wl_display_flush(display);
    wl_display_disconnect(display);
  }

  static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* self = static_cast<Connection*>(data);
    if (!self->seat && std::strcmp(interface, wl_seat_interface.name) == 0) {
      self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (!self->manager && std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
      self->manager = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    }
  }
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener REGISTRY = {on_global, on_global_remove};

  static void on_format(void* data, zwlr_data_control_offer_v1* offer, const char* mime_type) {
    static_cast<Connection*>(data)->offers[offer].emplace_back(mime_type);
  }
  static constexpr zwlr_data_control_offer_v1_listener OFFER = {on_format};

  static void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<Connection*>(data);
    // Makes an entry without formats, so that an offer that names none is tracked and destroyed
    // too.
    self->offers[offer];
    zwlr_data_control_offer_v1_add_listener(offer, &OFFER, self);
  }
  static void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<Connection*>(data);
    // Offers other than the new clipboard's are of no more use.
    for (auto it = self->offers.begin(); it != self->offers.end();) {
      // `offer` is null for an empty clipboard: nothing matches and all offers go. With offers A
      // and B and B selected, A is destroyed and B stays.
      if (it->first == offer) {
        ++it;
        continue;
      }
      zwlr_data_control_offer_v1_destroy(it->first);
      it = self->offers.erase(it);
    }
      self->selection = offer;
  }
  static void on_finished(void* data, zwlr_data_control_device_v1*) {
    auto* self = static_cast<Connection*>(data);
    zwlr_data_control_device_v1_destroy(self->device);
    // Keeps release() from destroying the device a second time.
    self->device = nullptr;
    self->broken = true;
  }
  static void on_primary_selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
  static constexpr zwlr_data_control_device_v1_listener DEVICE = {on_data_offer, on_selection, on_finished,
                                                                  on_primary_selection};

  static void on_send(void* data, zwlr_data_control_source_v1* source, const char* mime_type, std::int32_t fd) {
    auto* self = static_cast<Connection*>(data);
    // The pasting program takes the end of file for the end of the data, so the descriptor is
    // closed even when no source or format matches.
    const FdCloser closer{fd};
    const auto served = self->sources.find(source);
    if (served == self->sources.end()) return;
    for (const auto& [format, bytes] : served->second.formats) {
      if (format != mime_type) continue;
      write_format(fd, bytes);
      break;
    }
    // A late paste from a replaced source says nothing about the newest contents.
    if (source != self->latest_source) return;
    std::lock_guard lock(self->read_mutex);
    self->latest_read = true;
    self->read_changed.notify_all();
  }
  static void on_cancelled(void* data, zwlr_data_control_source_v1* source) {
    auto* self = static_cast<Connection*>(data);
      self->sources.erase(source);
    zwlr_data_control_source_v1_destroy(source);
    if (source == self->latest_source) self->latest_source = nullptr;
  }
  static constexpr zwlr_data_control_source_v1_listener SOURCE = {on_send, on_cancelled};

 public:
  void offer(const ClipboardContents& contents) {
    {
      std::lock_guard lock(read_mutex);
      latest_read = false;
    }
    if (contents.formats.empty()) {
      zwlr_data_control_device_v1_set_selection(device, nullptr);
      latest_source = nullptr;
      return;
    }
    zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(manager);
    zwlr_data_control_source_v1_add_listener(source, &SOURCE, this);
    for (const auto& [format, bytes] : contents.formats) zwlr_data_control_source_v1_offer(source, format.c_str());
    // A copy, since pastes are served long after set() returned. The source it replaces stays in
    // the map until on_cancelled().
    sources[source] = contents;
    latest_source = source;
    zwlr_data_control_device_v1_set_selection(device, source);
  }
};

DataControlClipboard::DataControlClipboard() : connection_(std::make_unique<Connection>()) {}

DataControlClipboard::~DataControlClipboard() = default;

ClipboardContents DataControlClipboard::contents() {
  Connection& connection = *connection_;
  const auto [offer, formats] = connection.run([&connection] {
    connection.check();
    return std::make_pair(connection.selection,
                          connection.selection ? connection.offers[connection.selection] : std::vector<std::string>{});
  });
  // The read end goes back to read_formats instead of being read inside a task: when the clipboard
  // is our own, the serving thread must be free to answer in on_send().
  return read_formats(formats, [&, offer = offer](const std::string& format) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe to read the clipboard");
    const bool asked = connection.run([&] {
      const FdCloser writer{pipe_ends[1]};  // the request carries its own copy
      // After a change of selection, on_selection() has destroyed `offer`, so it must not be used.
      if (connection.broken || connection.selection != offer) return false;
      zwlr_data_control_offer_v1_receive(offer, format.c_str(), pipe_ends[1]);
      connection.flush();
      return true;
    });
    if (asked) return pipe_ends[0];
    ::close(pipe_ends[0]);
    throw std::runtime_error("the clipboard changed while it was being read");
  });
}

void DataControlClipboard::set(const ClipboardContents& contents) {
  Connection& connection = *connection_;
  connection.run([&] {
    connection.check();
    connection.offer(contents);
    // Once this returns the compositor has handled the new selection, and a failure reaches this
    // caller through the check below.
    if (wl_display_roundtrip(connection.display) < 0) connection.broken = true;
    connection.check();
  });
}

bool DataControlClipboard::broken() const {
  return connection_->broken;
}

Clipboard& kept_data_control_clipboard() {
  static std::mutex mutex;
  // Never destroyed: at exit the process takes the clipboard away with it anyway, and a thread
  // joined during static destruction could outlive what it uses.
  static DataControlClipboard* kept = nullptr;
  std::lock_guard lock(mutex);
  if (kept && kept->broken()) {
    // Joins the old thread and disconnects before a new connection is made. If the constructor
    // below throws, `kept` is null and the next call tries again.
    delete kept;
    kept = nullptr;
  }
  if (!kept) kept = new DataControlClipboard();
  return *kept;
}

bool DataControlClipboard::wait_until_read(std::chrono::milliseconds wait) {
  Connection& connection = *connection_;
  std::unique_lock lock(connection.read_mutex);
  // Waiting gives up the lock, so on_send() can set the flag; a paste between set() and this call
  // counts too. False means the time ran out.
  return connection.read_changed.wait_for(lock, wait, [&connection] { return connection.latest_read; });
}

}  // namespace talvix::platform

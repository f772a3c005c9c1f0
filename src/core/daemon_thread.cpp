#include "core/daemon_thread.h"

#include <exception>
#include <thread>

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

#include "core/log.h"

namespace talvix {
namespace {

void name_current_thread(const std::string& name) {
  const std::string cut = name.substr(0, 15);
#if defined(__APPLE__)
  pthread_setname_np(cut.c_str());
#elif defined(__linux__)
  pthread_setname_np(pthread_self(), cut.c_str());
#else
  (void)cut;
#endif
}

}  // namespace

void start_daemon_thread(const std::string& name, std::function<void()> work) {
  std::thread([name, work = std::move(work)] {
    name_current_thread(name);
    try {
      work();
    } catch (const std::exception& e) {
      log::get("talvix.core.threads")->error("Thread {} ended with an error: {}", name, e.what());
    } catch (...) {
      log::get("talvix.core.threads")->error("Thread {} ended with an unknown error", name);
    }
  }).detach();
}

}  // namespace talvix

#pragma once
// The few pieces of the Sentry wire protocol the crash reporter needs: the DSN, the envelope
// that carries one event, and a background sender so that reporting never blocks its caller.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/http.h"
#include "core/base/json_io.h"

namespace talvix::sentry {

// {scheme}://{public_key}[:{secret_key}]@{host}[:{port}]/[{path}/]{project_id}
struct Dsn {
  std::string public_key;
  std::string secret_key;
  std::string envelope_url;  // {scheme}://{host}[:{port}]/[{path}/]api/{project_id}/envelope/

  // The X-Sentry-Auth header's value for a client named `client` ("name/version").
  std::string auth_header(const std::string& client) const;
};

// No value when the text is not an http(s) DSN with a public key, a host and a project id.
std::optional<Dsn> parse_dsn(std::string_view text);

// The envelope (header line, item header line, event line) that carries one event.
std::string make_envelope(const json_io::Json& event);

// Posts requests one after another on a daemon thread of its own. Producers never wait: when
// MAX_PENDING requests are already waiting, a new one is dropped.
class BackgroundSender {
 public:
  static constexpr std::size_t MAX_PENDING = 32;

  void post(http::Request request);
  // Waits up to `timeout` until everything posted so far has been sent or has failed; false when
  // something is still waiting.
  bool flush(std::chrono::milliseconds timeout);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<http::Request> waiting_;
  bool sending_ = false;
  bool started_ = false;
};

// The process's sender. It is never destroyed, so its thread may outlive main().
BackgroundSender& background_sender();

}  // namespace talvix::sentry

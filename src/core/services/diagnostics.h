#pragma once
// Opt-in crash and error reports to the Sentry service. Every event is scrubbed of credentials,
// local paths and values under sensitive keys before it leaves the machine, and is sent from a
// background thread: reporting never blocks or fails its caller.

#include <chrono>
#include <exception>
#include <string>
#include <string_view>

#include "core/base/json_io.h"

namespace talvix::diagnostics {

inline constexpr const char* REDACTED = "[redacted]";

struct SentryOptions {
  bool enabled = false;  // the user's opt-in (Config::sentry_enabled)
  std::string version = "unknown";
};

// Turns reporting on once per process when the user opted in and a DSN is known: SENTRY_DSN
// when set (set but empty turns reporting off), otherwise the built-in DSN. SENTRY_ENVIRONMENT
// and SENTRY_RELEASE name the environment and release. Later calls do nothing.
void init_sentry_if_enabled(const SentryOptions& options = {});

// Reports `error` with an optional map of context values, attached as the context
// "diagnostics". Does nothing unless reporting is on; never throws.
void capture_exception(const std::exception& error, const json_io::Json& context = nullptr) noexcept;

// Waits up to `timeout` for queued reports to go out; false when some are still waiting.
bool flush(std::chrono::milliseconds timeout);

// A copy of a nested value with secrets and local paths removed (the before-send hook).
json_io::Json sanitize_for_sentry(const json_io::Json& value);

bool _is_sensitive_key(std::string_view key);
std::string _sanitize_string(std::string_view value);

// Turns reporting off again so that tests can initialise it afresh.
void _reset_for_tests();

}  // namespace talvix::diagnostics

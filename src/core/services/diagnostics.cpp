/*
 * Turns exceptions into Sentry events, scrubs them and queues them for sending.
 * init_sentry_if_enabled publishes one Client through an atomic pointer, and capture_exception
 * returns at once while that pointer is null. Otherwise the stack walk, make_event and
 * sanitize_for_sentry run on the reporting thread, and only the finished request goes to
 * sentry::background_sender, whose queue flush waits for.
 */
#include "core/services/diagnostics.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <typeinfo>

#if defined(__GLIBC__)
#include <dlfcn.h>
#include <execinfo.h>
#endif

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/base/build_settings.h"
#include "core/base/log.h"
#include "core/services/sentry_client.h"

namespace talvix::diagnostics {
namespace {

using json_io::Json;

constexpr auto SEND_TIMEOUT = std::chrono::milliseconds(3000);
constexpr auto SEND_TOTAL_TIMEOUT = std::chrono::milliseconds(10000);
constexpr std::size_t MAX_STACK_FRAMES = 64;

// What each report needs to know about this process. It is filled in before the pointer to it is
// published and is const from then on, so reporting threads read it without a lock.
struct Client {
  sentry::Dsn dsn;
  std::string environment;
  std::string release;
  std::string sdk_version;
};

// Set once when reporting is turned on (the process's "initialised" flag). Never freed, so a
// report from a thread that outlives main() still finds it.
std::atomic<const Client*> current_client{nullptr};
// Keeps initialisation and the test reset apart; capture_exception does not take it.
std::mutex init_mutex;

// A variable that is set but empty counts as set and gives "", which is how an empty SENTRY_DSN
// overrides the built-in one.
std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : fallback;
}

struct Patterns {
  static constexpr auto UNICODE = QRegularExpression::UseUnicodePropertiesOption;
  static constexpr auto ANY_CASE = QRegularExpression::CaseInsensitiveOption | UNICODE;

  QRegularExpression bearer{QStringLiteral(R"(Bearer\s+[A-Za-z0-9._~+/=-]+)"), ANY_CASE};
  QRegularExpression drive_path{QStringLiteral(R"([A-Za-z]:[\\/][^\s"'<>]+)"), UNICODE};
  QRegularExpression unix_path{QStringLiteral(R"(/(?:home|Users|mnt|tmp|var|app)/[^\s"'<>]+)"), UNICODE};
  QRegularExpression vendor_token = make_vendor_token_pattern();
  // Searched for anywhere in a key and in any case, so "max_tokens" matches through "token". None
  // of the fixed keys that make_event writes matches; a new one that did would lose its value.
  QRegularExpression sensitive_key{
      QStringLiteral("authorization|cookie|token|password|secret|api[_-]?key|dsn|prompt|transcript|memory|"
                     "content|replacement|model[_-]?(request|response|payload)|body"),
      ANY_CASE};

  // Builds one alternation from a list separated by semicolons: "ab_;cd_" gives
  // (?:ab_|cd_)[A-Za-z0-9_-]+. Escaping makes each prefix match literally.
  static QRegularExpression make_vendor_token_pattern() {
    QStringList prefixes;
    for (const QString& prefix : QString::fromStdString(build_settings::vendor_token_prefixes()).split(';')) {
      // An empty part, as left by a trailing semicolon, would become an empty alternative and
      // redact ordinary words.
      if (!prefix.isEmpty()) prefixes << QRegularExpression::escape(prefix);
    }
    // With no prefixes configured the pattern can never match.
    return QRegularExpression(prefixes.isEmpty() ? QStringLiteral("(?!)")
                                                 : "(?:" + prefixes.join('|') + ")[A-Za-z0-9_-]+",
                              UNICODE);
  }
};

// QRegularExpression objects are reentrant, not thread-safe: each thread gets its own.
const Patterns& patterns() {
  thread_local const Patterns compiled;
  return compiled;
}

// The demangler allocates its result with malloc, hence the free() deleter. A name it cannot
// decode is returned as it is.
std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

// The reporting thread's stack, oldest call first, without the reporter's own frames. Called
// directly by capture_exception and never inlined, so those are exactly the two newest frames.
[[gnu::noinline]] Json current_stack_frames() {
  Json frames = Json::array();
#if defined(__GLIBC__)
  void* addresses[MAX_STACK_FRAMES];
  const int count = backtrace(addresses, static_cast<int>(MAX_STACK_FRAMES));
  constexpr int OWN_FRAMES = 2;  // this function and capture_exception
  // backtrace() lists the newest call first and Sentry expects the oldest first, so the loop
  // counts down. With count 5 it emits addresses 4, 3 and 2 and leaves out the reporter's own 1
  // and 0.
  for (int i = count - 1; i >= OWN_FRAMES; --i) {
    Json frame{{"instruction_addr", fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(addresses[i]))}};
    Dl_info info{};
    // Where no symbol is found, the frame keeps its address alone.
    if (dladdr(addresses[i], &info) && info.dli_sname) frame["function"] = demangle(info.dli_sname);
    frames.push_back(std::move(frame));
  }
#endif
  return frames;
}

Json make_event(const Client& client, const std::exception& error, const Json& context, Json frames) {
  // The error is taken by reference and std::exception is polymorphic, so typeid gives the type
  // actually thrown, such as GroqReplyError.
  Json exception{{"type", demangle(typeid(error).name())}, {"value", error.what()}};
  if (!frames.empty()) exception["stacktrace"] = {{"frames", std::move(frames)}};
  Json event{
      {"event_id", QUuid::createUuid().toString(QUuid::Id128).toStdString()},
      {"timestamp", fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()))},
      {"platform", "native"},
      {"level", "error"},
      {"environment", client.environment},
      {"release", client.release},
      {"tags", {{"app", "talvix"}}},
      {"exception", {{"values", Json::array({std::move(exception)})}}},
      {"sdk", {{"name", "talvix.diagnostics"}, {"version", client.sdk_version}}},
  };
  if (!context.is_null() && !context.empty()) event["contexts"] = {{"diagnostics", context}};
  return event;
}

}  // namespace

void init_sentry_if_enabled(const SentryOptions& options) {
  std::lock_guard lock(init_mutex);
  // Check and store happen under one lock, so two threads cannot both create a Client. A call that
  // ends without storing one, because reporting is disabled or no usable DSN is found, leaves a
  // later call free to try again.
  if (current_client.load() || !options.enabled) return;
  const std::string dsn_text = env_or("SENTRY_DSN", build_settings::sentry_dsn());
  if (dsn_text.empty()) return;
  const std::optional<sentry::Dsn> dsn = sentry::parse_dsn(dsn_text);
  if (!dsn) {
    log::get("talvix.core.diagnostics")->warn("Crash reporting is off: the DSN is malformed");
    return;
  }
  current_client.store(new Client{*dsn, env_or("SENTRY_ENVIRONMENT", "development"),
                                  env_or("SENTRY_RELEASE", "talvix@" + options.version), options.version});
}

void capture_exception(const std::exception& error, const Json& context) noexcept {
  const Client* client = current_client.load();
  if (!client) return;
  try {
    // The whole event passes the sanitiser, so nothing reaches the queue unscrubbed.
    const Json event = sanitize_for_sentry(make_event(*client, error, context, current_stack_frames()));
    http::Request request{"POST", client->dsn.envelope_url,
                          {{"Content-Type", "application/x-sentry-envelope"},
                           {"X-Sentry-Auth", client->dsn.auth_header("talvix/" + client->sdk_version)}},
                          sentry::make_envelope(event)};
    request.timeout = SEND_TIMEOUT;
    request.total_timeout = SEND_TOTAL_TIMEOUT;
    sentry::background_sender().post(std::move(request));
  } catch (...) {
    // Reporting is best effort; the caller's own error handling goes on regardless.
  }
}

bool flush(std::chrono::milliseconds timeout) { return sentry::background_sender().flush(timeout); }

// Walks the value recursively and builds a new one. {"token": 5, "note": "see /tmp/a"} becomes
// {"token": "[redacted]", "note": "see [redacted]"}. A sensitive key replaces its whole member,
// nested or not, without looking inside; numbers, booleans and null under other keys pass
// unchanged.
Json sanitize_for_sentry(const Json& value) {
  if (value.is_string()) return _sanitize_string(value.get_ref<const std::string&>());
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) out.push_back(sanitize_for_sentry(element));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, member] : value.items()) {
      out[key] = _is_sensitive_key(key) ? Json(REDACTED) : sanitize_for_sentry(member);
    }
    return out;
  }
  return value;
}

bool _is_sensitive_key(std::string_view key) {
  return patterns().sensitive_key.match(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()))).hasMatch();
}

std::string _sanitize_string(std::string_view value) {
  const Patterns& p = patterns();
  QString text = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
  // The scheme word is put back so that a report still shows what kind of value stood there:
  // "bearer abc" becomes "Bearer [redacted]".
  text.replace(p.bearer, QStringLiteral("Bearer ") + REDACTED);
  text.replace(p.drive_path, REDACTED);
  text.replace(p.unix_path, REDACTED);
  text.replace(p.vendor_token, REDACTED);
  return text.toStdString();
}

// Call it only while no other thread is reporting: capture_exception uses the Client without the
// lock, and this deletes it.
void _reset_for_tests() {
  std::lock_guard lock(init_mutex);
  delete current_client.exchange(nullptr);
}

}  // namespace talvix::diagnostics

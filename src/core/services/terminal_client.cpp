/*
 * Builds a JSON request from a transcript, posts it over HTTP and turns the answer into a
 * TerminalLaunchResult. send_transcript_async copies what it needs from the configuration and
 * starts a worker; the worker runs _hand_off, which picks the path from the mode, and then calls
 * the handler if there is one. Transfer errors, statuses from 400 up and unreadable delegate
 * replies all become an empty result plus a log line, so the handler hears of failures too. Only a
 * delegated task has its reply body read; an ingest is judged by its status code alone.
 */
#include "core/services/terminal_client.h"

#include <chrono>

#include <fmt/format.h>

#include "core/base/http.h"
#include "core/base/json_io.h"
#include "core/base/log.h"
#include "core/base/utc_timestamp.h"
#include "core/base/worker_group.h"

namespace talvix::terminal_client {
namespace {

using json_io::Json;

// Ostrel's replies are a few hundred bytes; anything near this is not Ostrel.
constexpr std::size_t MAX_REPLY_BYTES = 256 * 1024;
// Caps the whole exchange, while CONNECT_TIMEOUT_SECS bounds each single wait; without it a peer
// that trickles bytes could hold the worker much longer.
constexpr std::chrono::seconds MAX_TRANSFER_TIME{30};
// Selects the delegate path; any other mode string is handled as an ingest.
constexpr const char* DELEGATE_MODE = "delegate_task";

auto terminal_client_logger() { return log::get("talvix.core.terminal_client"); }

// Null, false, 0 and empty strings, arrays and objects are false. Only emptiness counts for a
// string, so the text "false" is true.
bool truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
  return true;
}

// Missing and null members read as empty text. A member that is not a string is kept as its JSON
// text, so a numeric id 42 becomes "42" instead of failing the reply.
std::string text_of(const Json& reply, const char* key) {
  const auto it = reply.find(key);
  if (it == reply.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

bool truth_of(const Json& reply, const char* key) {
  const auto it = reply.find(key);
  return it != reply.end() && truthy(*it);
}

// Skips elements that are not strings and gives no value when none are left, so a list that is
// present is never empty: ["a", 1] gives {"a"}, while [1] gives no value.
std::optional<std::vector<std::string>> hints_of(const Json& reply) {
  const auto it = reply.find("quorinHints");
  if (it == reply.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> hints;
  for (const auto& element : *it) {
    if (element.is_string()) hints.push_back(element.get<std::string>());
  }
  if (hints.empty()) return std::nullopt;
  return hints;
}

std::string profile_or_default(const std::string& profile) { return profile.empty() ? "default" : profile; }

}  // namespace

// The project goes to one of two places: a given id becomes the top-level projectId, while an
// empty one puts a projectHint inside the event instead. The profile is sent only in delegate
// mode.
std::string _request_body(const std::string& text, const std::string& project_id, const std::string& mode,
                          const std::string& requested_profile, const std::string& created_at) {
  Json event = Json::object();
  event["rawTranscript"] = text;
  event["sourceApp"] = "talvix";
  event["createdAt"] = created_at;
  if (project_id.empty()) event["projectHint"] = "talvix";

  Json body = Json::object();
  body["event"] = std::move(event);
  // Ostrel keys its handling on this value; it is the same on every system by agreement.
  body["hostKind"] = "windows";
  if (!project_id.empty()) body["projectId"] = project_id;
  if (mode == DELEGATE_MODE) body["requestedProfile"] = profile_or_default(requested_profile);
  return json_io::dump(body, {json_io::Layout::OneLine, true});
}

// An empty body is read as {}, which leaves the flags false and the texts empty rather than
// throwing. The mode, project and profile fields stay as the caller set them.
void _read_delegate_reply(const std::string& body, TerminalLaunchResult& result) {
  const Json reply = body.empty() ? Json::object() : json_io::parse(body);
  if (!reply.is_object()) throw std::runtime_error("reply is not a JSON object");
  result.accepted = truth_of(reply, "accepted");
  result.status = text_of(reply, "status");
  result.run_id = text_of(reply, "runId");
  result.summary_message = text_of(reply, "summaryMessage");
  result.quorin_context_used = truth_of(reply, "quorinContextUsed");
  result.quorin_hints = hints_of(reply);
}

std::optional<TerminalLaunchResult> _hand_off(const std::string& base_url, const std::string& text, const std::string& project_id,
               const std::string& mode, const std::string& requested_profile) {
  const bool delegate = mode == DELEGATE_MODE;
  http::Request request;
  request.method = "POST";
  request.url = base_url + (delegate ? DELEGATE_PATH : INGEST_PATH);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = _request_body(text, project_id, mode, requested_profile, utc_iso_timestamp());
  request.timeout = std::chrono::seconds(CONNECT_TIMEOUT_SECS);
  request.total_timeout = MAX_TRANSFER_TIME;
  request.max_body_bytes = MAX_REPLY_BYTES;
  request.skip_body = !delegate;

  http::Response response;
  try {
    response = http::send(request);
  } catch (const http::TransferError& e) {
    // A timeout before any response began is taken as nobody listening and logged at debug level,
    // as the service is optional. A timeout after that point, or another kind of error, is a
    // warning.
    const bool unreachable = e.kind() == http::TransferError::Kind::Connection ||
                             (e.kind() == http::TransferError::Kind::Timeout && !e.response_started());
    if (unreachable) terminal_client_logger()->debug("Terminal hand-off ({}) skipped — Ostrel not running: {}", mode, e.what());
    else terminal_client_logger()->warn("Terminal hand-off ({}) failed: {}", mode, e.what());
    return std::nullopt;
  }
  if (response.status >= 400) {
    terminal_client_logger()->debug("Terminal hand-off ({}) skipped — Ostrel not running: HTTP {}", mode, response.status);
    return std::nullopt;
  }

  TerminalLaunchResult result;
  // These echo the request with its defaults applied. The profile is filled in for an ingest as
  // well, although that request does not carry it.
  result.mode = mode;
  result.project_id = project_id.empty() ? "talvix" : project_id;
  result.requested_profile = profile_or_default(requested_profile);
  if (delegate) {
    try {
      _read_delegate_reply(response.body, result);
    } catch (const std::exception& e) {
      terminal_client_logger()->warn("Terminal hand-off ({}) failed: {}", mode, e.what());
      return std::nullopt;
    }
    terminal_client_logger()->debug("Terminal delegate: HTTP {} runId={}", response.status, result.run_id);
  } else {
    // Another status below 400, such as 204, still yields a result here, but with accepted false.
    result.accepted = response.status == 200 || response.status == 201 || response.status == 202;
    result.status = "ingested";
    terminal_client_logger()->debug("Terminal ingest: HTTP {}", response.status);
  }
  return result;
}

void send_transcript_async(const std::string& text, const Config& config, WorkerGroup& workers,
                           ResultHandler on_result, std::string base_url) {
  // With the integration off, the handler is not called at all.
  if (!config.terminal_integration_enabled) return;
  // Everything is captured by value because the worker runs after this call has returned, when the
  // caller's text and configuration may have changed or gone. The stop token is ignored, so a
  // hand-off that has begun runs until it finishes or times out.
  workers.start("terminal-ingest", [text, project = config.terminal_project_id, mode = config.terminal_integration_mode,
                                    profile = config.terminal_requested_profile, on_result = std::move(on_result),
                                    base_url = std::move(base_url)](std::stop_token) {
    const auto result = _hand_off(base_url, text, project, mode, profile);
    if (on_result) on_result(result);
  });
}

}  // namespace talvix::terminal_client

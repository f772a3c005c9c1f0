#pragma once
// Hands finished transcripts to Ostrel, the companion terminal application listening on the
// loopback interface. Ostrel is optional: nothing here ever delays or fails a dictation.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/records/config.h"

namespace talvix {
class WorkerGroup;
}

namespace talvix::terminal_client {

inline constexpr const char* TERMINAL_BASE_URL = "http://127.0.0.1:4302";
inline constexpr const char* INGEST_PATH = "/api/talvix/ingest";
inline constexpr const char* DELEGATE_PATH = "/api/transcripts/delegate";
inline constexpr int CONNECT_TIMEOUT_SECS = 5;  // seconds, for connecting and for each wait on the network

struct TerminalLaunchResult {
  std::string mode;
  std::string project_id;
  std::string requested_profile;
  bool accepted = false;
  std::string status;
  std::string run_id;
  std::string summary_message;
  bool quorin_context_used = false;
  std::optional<std::vector<std::string>> quorin_hints;

  bool operator==(const TerminalLaunchResult&) const = default;
};

// No value when Ostrel did not answer usably.
using ResultHandler = std::function<void(const std::optional<TerminalLaunchResult>& result)>;

// Returns at once. With the integration on, hands `text` off on a "terminal-ingest" worker of
// `workers`, using the project, mode and profile the configuration holds now. `on_result`
// receives the result of this hand-off, on that worker: Ostrel's answer at `base_url`, or none.
void send_transcript_async(const std::string& text, const Config& config, WorkerGroup& workers,
                           ResultHandler on_result = {}, std::string base_url = TERMINAL_BASE_URL);

// The hand-off itself, synchronous, against `base_url` (TERMINAL_BASE_URL in the program); no
// value when Ostrel could not be reached or did not answer usably (logged).
std::optional<TerminalLaunchResult> _hand_off(const std::string& base_url, const std::string& text, const std::string& project_id,
               const std::string& mode, const std::string& requested_profile);

// Fills the answer fields of `result` from the reply to a delegated task. Throws for a reply
// that is not a JSON object.
void _read_delegate_reply(const std::string& body, TerminalLaunchResult& result);

// The request body, on one line; `created_at` as from utc_iso_timestamp().
std::string _request_body(const std::string& text, const std::string& project_id, const std::string& mode,
                          const std::string& requested_profile, const std::string& created_at);

}  // namespace talvix::terminal_client

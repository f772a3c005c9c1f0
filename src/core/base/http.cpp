/*
 * Runs one blocking HTTP exchange per call on a fresh curl handle. send and download each fill a
 * Transfer on their own stack and hand it to perform, which sets the options and lets curl call
 * on_header, on_body and on_progress with that Transfer as their user pointer. The callbacks
 * collect the reply or feed the sinks; to stop early they set a flag and return a value that makes
 * curl abort. perform then reads the flags before curl's own code to decide between a Response and
 * a TransferError.
 */
#include "core/base/http.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>

#include <curl/curl.h>

namespace talvix::http {
namespace {

// curl_global_init has to run before the first handle is made; call_once makes threads that arrive
// together wait for it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one exchange, shared by perform and the callbacks. It points at the request and sinks
// without owning them, so they must outlive the transfer; sink stays null for send, which sends
// every body to response.body.
struct Transfer {
  CURL* handle = nullptr;
  const Request* request = nullptr;
  Response response;
  std::size_t body_bytes = 0;
  bool body_skipped = false;
  bool too_large = false;
  const ChunkSink* sink = nullptr;
  const ProgressSink* progress = nullptr;
  const ReplySink* on_reply = nullptr;
  bool reply_announced = false;
  bool cancelled = false;
  // The last moment bytes moved (or the connection was still being set up), for the stall limit.
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  bool stalled = false;
};

// curl calls this once per header line, status lines and the closing blank line included; those
// without a colon store nothing. A name that occurs twice keeps its last value.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {  // a new reply after a redirect
    transfer->response.headers.clear();
    transfer->reply_announced = false;
  }
  if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    transfer->response.headers[name] = std::string(value);
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view chunk(data, size * count);
  if (transfer->request->skip_body) {
    transfer->body_skipped = true;
    return 0;  // ends the transfer; the status and headers are all the caller wants
  }
  // Counted for the sink as well as for response.body. With a limit of 1000, 900 bytes so far and
  // a chunk of 200, the sum of 1100 ends the transfer before the chunk is passed on.
  transfer->body_bytes += chunk.size();
  const std::size_t limit = transfer->request->max_body_bytes;
  if (limit > 0 && transfer->body_bytes > limit) {
    transfer->too_large = true;
    return 0;
  }
  long status = 0;
  curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
  // Only a successful reply's body goes to the sink: an error page is not the file.
  if (!transfer->sink || status < 200 || status >= 300) {
    transfer->response.body.append(chunk);
    return chunk.size();
  }
  // Announced from here rather than from on_header, so a redirect or an error page does not
  // trigger it. A 2xx reply without a body does not get here; its status is in the returned
  // Response.
  if (!transfer->reply_announced && transfer->on_reply && *transfer->on_reply) {
    transfer->reply_announced = true;
    (*transfer->on_reply)(status, transfer->response.headers);
  }
  if (!(*transfer->sink)(chunk)) {
    transfer->cancelled = true;
    return 0;
  }
  return chunk.size();
}

int on_progress(void* user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t sent) {
  auto* transfer = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(transfer->handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  // Setting up the connection has its own limit (CURLOPT_CONNECTTIMEOUT_MS).
  if (pretransfer == 0 || done != transfer->last_down || sent != transfer->last_up) {
    transfer->last_down = done;
    transfer->last_up = sent;
    transfer->last_activity = now;
  } else if (now - transfer->last_activity > transfer->request->timeout) {
    transfer->stalled = true;
    return 1;
  }
  if (transfer->progress && *transfer->progress) {
    (*transfer->progress)(static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(total));
  }
  return 0;
}

Response perform(const Request& request, Transfer& transfer) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw TransferError(TransferError::Kind::Other, "cannot start an HTTP transfer");
  CURL* handle = curl.get();
  transfer.handle = handle;
  transfer.request = &request;

  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : request.headers) {
    header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
  }
  // curl keeps only a pointer to the list, so it must stay alive until curl_easy_perform returns.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(header_list, &curl_slist_free_all);

  const long timeout_ms = static_cast<long>(request.timeout.count());
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // CUSTOMREQUEST changes only the verb sent; without NOBODY curl would wait for a body that a
  // HEAD reply does not carry.
  if (request.method == "HEAD") curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    // POSTFIELDS does not copy the body, which therefore has to stay unchanged during the
    // transfer. The explicit size lets it hold zero bytes, and gives an empty POST or PUT a length
    // of 0.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  // One redirect more fails the transfer with Kind::Other.
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  if (request.total_timeout.count() > 0) {
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  }
  // Keeps curl from using signals for its time-outs, which would be unsound with several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  // "No wait longer than the time-out" is checked here rather than with curl's low-speed limit,
  // whose speed is averaged over several seconds: right after a request body went out, a peer
  // that never answers would go unnoticed for seconds past the time-out.
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  // curl does not call the progress function unless NOPROGRESS is off, and the stall limit depends
  // on it.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  // With skip_body, on_body's return of 0 makes curl report a write error although the caller has
  // what it wants.
  if (code == CURLE_OK || transfer.body_skipped) return std::move(transfer.response);

  const std::string message = std::string(curl_easy_strerror(code)) + " (" + request.url + ")";
  const bool started = transfer.response.status != 0;
  // The flags come first because curl's code is too coarse here: a cancelled sink and an oversized
  // reply both show up as a write error.
  if (transfer.stalled) {
    throw TransferError(TransferError::Kind::Timeout,
                        "no data for " + std::to_string(request.timeout.count()) + " ms (" + request.url + ")", started);
  }
  if (transfer.cancelled) throw TransferError(TransferError::Kind::Cancelled, "transfer cancelled", started);
  if (transfer.too_large) {
    throw TransferError(TransferError::Kind::TooLarge,
                        "reply larger than " + std::to_string(request.max_body_bytes) + " bytes (" + request.url + ")",
                        started);
  }
  switch (code) {
    // Covers the connection limit as well as total_timeout, so a connection that takes too long is
    // a Timeout, not a Connection failure.
    case CURLE_OPERATION_TIMEDOUT: throw TransferError(TransferError::Kind::Timeout, message, started);
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: throw TransferError(TransferError::Kind::Connection, message, started);
    default: throw TransferError(TransferError::Kind::Other, message, started);
  }
}

}  // namespace

Response send(const Request& request) {
  Transfer transfer;
  return perform(request, transfer);
}

Response download(const Request& request, const ChunkSink& sink, const ProgressSink& progress,
                  const ReplySink& on_reply) {
  Transfer transfer;
  transfer.sink = &sink;
  transfer.progress = &progress;
  transfer.on_reply = &on_reply;
  return perform(request, transfer);
}

}  // namespace talvix::http

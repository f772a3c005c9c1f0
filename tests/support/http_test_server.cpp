/*
 * Accepts connections on a loopback socket and answers each with one scripted reply. One thread
 * polls the listener and gives every accepted client a thread of its own, which reads the request,
 * records it, asks the handler for a reply, sends it and closes the connection. The recorded
 * requests and the list of threads share one mutex. Waits for input and reply delays run in short
 * slices that check a stop flag, so the destructor can join every thread.
 */
#include "http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace talvix::testing {
namespace {

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Gathers bytes until the head and the announced body are in. With the blank line found at offset
// 60 and a Content-Length of 5, it stops once 60 + 4 + 5 = 69 bytes are there. False means the
// client left early or the server is stopping, and then nothing gets recorded.
bool read_request(int client, ReceivedRequest& request, const std::atomic<bool>& stopping) {
  std::string data;
  char buffer[8192];
  size_t head_end = std::string::npos;
  size_t content_length = 0;
  for (;;) {
    if (head_end != std::string::npos && data.size() >= head_end + 4 + content_length) break;
    pollfd fd{client, POLLIN, 0};
    // A client that connects and stays silent would hold up the destructor's join if this waited
    // without a limit.
    if (::poll(&fd, 1, 50) == 0) {
      if (stopping) return false;
      continue;
    }
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
    // The search covers all data so far, because the blank line may be split between two reads.
    // The head is parsed only once.
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      std::istringstream head(data.substr(0, head_end));
      std::string line;
      std::getline(head, line);
      std::istringstream first(line);
      first >> request.method >> request.path;
      while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        // A value of nothing but spaces gives npos here, which erases it all and leaves an empty
        // string.
        value.erase(0, value.find_first_not_of(' '));
        // A repeated header keeps its last value.
        request.headers[name] = value;
      }
      if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
        content_length = std::stoul(it->second);
      }
    }
  }
  request.body = data.substr(head_end + 4, content_length);
  return true;
}

bool send_all(int client, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // Without MSG_NOSIGNAL, a client that hung up would kill the test process with SIGPIPE instead
    // of making the send fail.
    const ssize_t n = ::send(client, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

HttpTestServer::HttpTestServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
    ::close(listener_);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
  stopping_ = true;
  acceptor_.join();
  // Only the acceptor adds threads, so once it is joined the list is stable without the lock.
  // Holding the lock here could deadlock with a connection still recording its request.
  for (auto& connection : connections_) connection.join();
  ::close(listener_);
}

std::string HttpTestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<ReceivedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpTestServer::accept_loop() {
  while (!stopping_) {
    pollfd fd{listener_, POLLIN, 0};
    if (::poll(&fd, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, client] { serve(client); });
  }
}

void HttpTestServer::serve(int client) {
  ReceivedRequest request;
  if (read_request(client, request, stopping_)) {
    {
      // Recorded before the handler runs, so a request shows up even while its reply is delayed.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    // Called without the lock, so a handler may call requests(). Connections being served together
    // can run it at the same time.
    const ScriptedReply reply = handler_(request);
    const auto until = std::chrono::steady_clock::now() + reply.delay;
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!stopping_) {
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
      bool has_type = false;
      for (const auto& [name, value] : reply.headers) {
        out += name + ": " + value + "\r\n";
        has_type = has_type || name == "Content-Type";
      }
      if (!has_type) out += "Content-Type: application/json\r\n";
      if (reply.endless) {
        // No Content-Length is sent, so only the closing connection ends the body.
        send_all(client, out + "Connection: close\r\n\r\n");
        while (!stopping_ && send_all(client, reply.body)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        // The length is that of the whole body even when cut_after shortens it: a 100-byte body
        // cut after 10 announces 100 and sends 10.
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
        out += reply.cut_after ? reply.body.substr(0, *reply.cut_after) : reply.body;
        send_all(client, out);
      }
    }
  }
  ::close(client);
}

}  // namespace talvix::testing

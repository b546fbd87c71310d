#include "support/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace test {

namespace {

// A loopback listening socket on a free port.
int listen_loopback(int& port, int backlog = 1024) {
  // The port stays zero from the value-initialised address, so bind takes any free port and
  // getsockname reads back the chosen one.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, backlog) != 0)
    throw std::runtime_error("cannot listen on loopback");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Reads the request up to the end of its head; the rest is of no interest.
void read_request_head(int conn) {
  std::string head;
  char buf[4096];
  // Stops at the blank line that ends the head or when the peer closes or errors; any bytes read
  // past the head are dropped.
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

LoopbackServer::LoopbackServer(int threads) {
  server.new_task_queue = [threads] {
    return new httplib::ThreadPool(static_cast<size_t>(threads));
  };
}

LoopbackServer::~LoopbackServer() {
  // The listening thread returns only after stop(), so the join must follow it.
  server.stop();
  if (thread_.joinable()) thread_.join();
}

void LoopbackServer::start() {
  port_ = server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = std::thread([this] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string LoopbackServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string closed_address() {
  // base() is built before `gone` is destroyed at return, so the address names a port whose
  // listener has just stopped.
  LoopbackServer gone;
  gone.start();
  return gone.base();
}

SilentServer::SilentServer() { fd_ = listen_loopback(port_); }

SilentServer::~SilentServer() {
  if (fd_ >= 0) ::close(fd_);
}

std::string SilentServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

FullServer::FullServer() {
  // A backlog of 0 lets only a few connections wait in the kernel queue before further attempts go
  // unanswered.
  fd_ = listen_loopback(port_, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  // Connect until an attempt is left unanswered: the queue is full from then on.
  for (int i = 0; i < 16; ++i) {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (c < 0) break;
    ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    pollfd p{c, POLLOUT, 0};
    // The non-blocking connect becomes writable only once the kernel completes it; 200 ms without
    // that means the queue is full, and the earlier connections stay open in waiting_ to keep it
    // so.
    if (::poll(&p, 1, 200) <= 0) {
      ::close(c);
      return;
    }
    waiting_.push_back(c);
  }
  throw std::runtime_error("the loopback backlog never filled");
}

FullServer::~FullServer() {
  for (int c : waiting_) ::close(c);
  if (fd_ >= 0) ::close(fd_);
}

std::string FullServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

RawServer::RawServer(std::string answer) : answer_(std::move(answer)) {
  fd_ = listen_loopback(port_);
  thread_ = std::thread([this] {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms poll timeout bounds how long the destructor waits before the loop sees
      // stopping_.
      if (::poll(&p, 1, 50) <= 0) {
        if (stopping_) return;
        continue;
      }
      // accept4 is reached only when poll reports the socket readable.
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      read_request_head(conn);
      (void)!::send(conn, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      ::close(conn);
    }
  });
}

RawServer::~RawServer() {
  stopping_ = true;
  thread_.join();
  ::close(fd_);
}

std::string RawServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

StallingServer::StallingServer(std::string prefix, std::string trickle, int every)
    : prefix_(std::move(prefix)), trickle_(std::move(trickle)), every_(every) {
  fd_ = listen_loopback(port_);
  accepting_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      // Each connection gets its own thread, so one stalled peer does not keep later connections
      // from being served.
      connections_.emplace_back([this, conn] {
        read_request_head(conn);
        (void)!::send(conn, prefix_.data(), prefix_.size(), MSG_NOSIGNAL);
        // With an empty trickle nothing follows the prefix; each byte waits `every` ms before it
        // is sent.
        for (std::size_t i = 0; i < trickle_.size() && !stopping_; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(every_));
          (void)!::send(conn, &trickle_[i], 1, MSG_NOSIGNAL);
        }
        while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::close(conn);
      });
    }
  });
}

StallingServer::~StallingServer() {
  stopping_ = true;
  // The acceptor is joined before the connection threads are walked, since it is the only thread
  // that appends to connections_.
  accepting_.join();
  for (auto& t : connections_) t.join();
  ::close(fd_);
}

std::string StallingServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace test

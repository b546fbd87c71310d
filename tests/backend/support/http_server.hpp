#pragma once
// Loopback HTTP servers that stand in for Ollama, the search API and download hosts.

#include <httplib.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace test {

// A cpp-httplib server on a free loopback port. Register routes on `server` before `start()`.
class LoopbackServer {
 public:
  explicit LoopbackServer(int threads = 16);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void start();
  int port() const { return port_; }
  std::string base() const;  // "http://127.0.0.1:<port>"

  httplib::Server server;

 private:
  int port_ = 0;
  std::thread thread_;
};

// The address of a loopback port that was listening a moment ago and is closed now: a
// connection there is refused.
std::string closed_address();

// A socket that listens but never accepts: connections complete in the kernel's backlog and
// then wait forever for an answer.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  std::string base() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A socket whose backlog is kept full and that never accepts: a further connection attempt gets
// no answer at all, as from a host that drops it.
class FullServer {
 public:
  FullServer();
  ~FullServer();
  FullServer(const FullServer&) = delete;
  FullServer& operator=(const FullServer&) = delete;
  std::string base() const;

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> waiting_;
};

// Answers every connection with the same raw bytes, then closes it: for answers no well-behaved
// server library would send (a body cut short of its Content-Length).
class RawServer {
 public:
  explicit RawServer(std::string answer);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  std::string base() const;

 private:
  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Accepts every connection, reads the request's head, sends `prefix` and then one byte of
// `trickle` every `every` milliseconds, and after that nothing more: the connection stays open
// until the server goes. A peer that stops in the middle of its answer, or never begins it.
class StallingServer {
 public:
  explicit StallingServer(std::string prefix, std::string trickle = "", int every = 0);
  ~StallingServer();
  StallingServer(const StallingServer&) = delete;
  StallingServer& operator=(const StallingServer&) = delete;
  std::string base() const;

 private:
  std::string prefix_, trickle_;
  int every_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accepting_;
  std::vector<std::thread> connections_;  // only the accepting thread adds to it
};

}  // namespace test

#pragma once
// What the backend benchmarks share: a responder whose answer can be waited for, and a loopback
// server in a child process, so its work and memory are not counted as the program's.

#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>
#include <utility>

#include "host/bridge.hpp"

namespace bench {

// The reply of one call: whether it resolved, and its text.
class Waiter : public host::Responder {
 public:
  void resolve(std::string text) override { done_.set_value({true, std::move(text)}); }
  void reject(std::string text) override { done_.set_value({false, std::move(text)}); }
  std::future<std::pair<bool, std::string>> future() { return done_.get_future(); }

 private:
  std::promise<std::pair<bool, std::string>> done_;
};

// Forks a child that serves on a free loopback port what `routes(server)` registers, and sets
// `port` once it listens. Call it before any thread exists: the child only has the one it forked
// from. Answers the child's pid, for the caller to kill.
template <typename Routes>
pid_t fork_server(int& port, Routes routes) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    httplib::Server server;
    routes(server);
    int p = server.bind_to_any_port("127.0.0.1");
    if (write(fds[1], &p, sizeof p) != sizeof p) _exit(1);
    close(fds[1]);
    server.listen_after_bind();
    _exit(0);
  }
  close(fds[1]);
  if (read(fds[0], &port, sizeof port) != sizeof port) std::abort();
  close(fds[0]);
  return pid;
}

}  // namespace bench

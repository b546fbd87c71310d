#pragma once
// Calls commands the way the page does, through the host bridge and `invoke_dispatch`, and waits
// for the one answer.

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "host/bridge.hpp"
#include "main/dispatch.hpp"

namespace test {

struct Answer {
  bool ok = false;
  std::string payload;  // the reply's JSON text, or the error text
  nlohmann::json json() const { return nlohmann::json::parse(payload); }
};

// A responder that fulfils a future; a second answer is a fault the test sees.
class PromiseResponder : public host::Responder {
 public:
  std::future<Answer> future() { return promise_.get_future(); }
  void resolve(std::string json_text) override { set({true, std::move(json_text)}); }
  void reject(std::string error_text) override { set({false, std::move(error_text)}); }
  int answers() const { return answers_; }

 private:
  void set(Answer a);
  std::promise<Answer> promise_;
  std::atomic<int> answers_{0};
};

// Sends one call and returns its future answer.
std::future<Answer> send(const app::Services& services, std::string name, nlohmann::json args);

// Sends one call and waits for its answer (fails the test after `timeout`).
Answer call(const app::Services& services, std::string name,
            nlohmann::json args = nlohmann::json::object(),
            std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace test

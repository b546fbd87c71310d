/*
 * Runs one command through the host bridge with a responder that turns its first answer into a
 * future, so a test can wait on the reply or hold several in flight.
 */
#include "support/harness.hpp"

#include <gtest/gtest.h>

namespace test {

void PromiseResponder::set(Answer a) {
  // fetch_add returns the count before this answer, so only the first resolve or reject fulfils
  // the promise; later ones only raise answers().
  if (answers_.fetch_add(1) == 0) promise_.set_value(std::move(a));
}

std::future<Answer> send(const app::Services& services, std::string name, nlohmann::json args) {
  auto responder = std::make_shared<PromiseResponder>();
  auto future = responder->future();
  host::deliver_to_program(app::make_dispatcher(services),
                           host::Invocation{std::move(name), std::move(args), responder});
  return future;
}

Answer call(const app::Services& services, std::string name, nlohmann::json args,
            std::chrono::milliseconds timeout) {
  auto future = send(services, std::move(name), std::move(args));
  // A late answer marks the test failed without stopping it and comes back as a refusal whose
  // payload is "<timeout>".
  if (future.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within " << timeout.count() << " ms";
    return {false, "<timeout>"};
  }
  return future.get();
}

}  // namespace test

#pragma once
// The seam between the host and the program: one page call, its reply channel, and the dispatcher
// that the program installs. Nothing here knows GTK or the program's commands.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace host {

// The one reply channel of a page call. Exactly one of resolve/reject is called, from any thread;
// implementations marshal to wherever the page lives.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(std::string error_text) = 0;
};
using ResponderPtr = std::shared_ptr<Responder>;

struct Invocation {
  std::string name;
  nlohmann::json args;  // always an object
  ResponderPtr responder;
};

// Returns false when it does not take the name; the call is then still the caller's to answer.
using Dispatcher = std::function<bool(Invocation&)>;

std::string command_not_found(std::string_view name);
std::string command_not_allowed(std::string_view identifier);

// Delivers a call that carries no service prefix: to the dispatcher, else answered "not found".
void deliver_to_program(const Dispatcher& dispatch, Invocation call);

}  // namespace host

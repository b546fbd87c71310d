/*
 * Builds the error texts for unknown and refused commands, and hands a call without a service
 * prefix to the program's dispatcher.
 */
#include "host/bridge.hpp"

namespace host {

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string command_not_allowed(std::string_view identifier) {
  return "Command " + std::string(identifier) + " not allowed by ACL";
}

void deliver_to_program(const Dispatcher& dispatch, Invocation call) {
  // An empty dispatcher or one that declines leaves the call unanswered, so it is rejected here.
  if (dispatch && dispatch(call)) return;
  call.responder->reject(command_not_found(call.name));
}

}  // namespace host

#pragma once
// `invoke_dispatch`: the program's dispatcher over the one command table.

#include <memory>
#include <span>
#include <string_view>

#include "host/bridge.hpp"
#include "host/runtime.hpp"
#include "main/frame.hpp"

namespace app {

enum class Runs { task, inline_ };

struct Command {
  std::string_view name;
  Runs runs;
  void (*run)(Frame&);
};

// The command table, in one list.
std::span<const Command> command_table();

// Exact byte match against the table; nullptr for any other name.
const Command* find_command(std::string_view name);

struct Services {
  std::shared_ptr<AppState> state;
  host::Runtime* runtime = nullptr;
};

// Takes the call when its name is in the table: inline commands are answered before it returns,
// task commands are spawned on the runtime. Returns false (and leaves the call alone) otherwise.
bool invoke_dispatch(const Services& services, host::Invocation& call);

// The dispatcher as the host installs it.
host::Dispatcher make_dispatcher(Services services);

}  // namespace app

/*
 * Routes a page call through the command table. find_command matches the name, and invoke_dispatch
 * then either runs the command on the calling thread or spawns it on the runtime. run_framed
 * builds the Frame around the call's arguments, the shared state and a reply closure, and makes
 * sure the call gets an answer. reply_to turns an Outcome into the responder's resolve or reject.
 */
#include "main/dispatch.hpp"

#include <array>
#include <cstdio>
#include <exception>

#include "main/commands.hpp"

namespace app {

namespace {

// Lookup is a linear scan that returns the first entry with a matching name, so each name must
// appear once.
constexpr std::array kCommands = {
    Command{"save_flow", Runs::task, run_save_flow},
    Command{"get_flow", Runs::task, run_get_flow},
    Command{"get_all_flows", Runs::task, run_get_all_flows},
    Command{"get_all_flows_metadata", Runs::task, run_get_all_flows_metadata},
    Command{"delete_flow", Runs::task, run_delete_flow},
    Command{"save_chat", Runs::task, run_save_chat},
    Command{"get_chat", Runs::task, run_get_chat},
    Command{"list_chats_for_flow", Runs::task, run_list_chats_for_flow},
    Command{"delete_chat", Runs::task, run_delete_chat},
    Command{"check_ollama", Runs::task, run_check_ollama},
    Command{"list_ollama_models", Runs::task, run_list_ollama_models},
    Command{"generate_ollama_text", Runs::task, run_generate_ollama_text},
    Command{"perplexity_search", Runs::task, run_perplexity_search},
    Command{"export_content", Runs::task, run_export_content},
    Command{"save_setting", Runs::task, run_save_setting},
    Command{"get_setting", Runs::task, run_get_setting},
    Command{"get_all_settings", Runs::task, run_get_all_settings},
    Command{"save_prompt", Runs::task, run_save_prompt},
    Command{"get_all_prompts", Runs::task, run_get_all_prompts},
    Command{"delete_prompt", Runs::task, run_delete_prompt},
    Command{"save_file", Runs::task, run_save_file},
    Command{"write_file", Runs::task, run_write_file},
    Command{"download_file", Runs::task, run_download_file},
    Command{"create_dir", Runs::inline_, run_create_dir},
    Command{"exists_dir", Runs::inline_, run_exists_dir},
    Command{"get_downloads_dir", Runs::inline_, run_get_downloads_dir},
};

Reply reply_to(host::ResponderPtr responder) {
  // An outcome carrying ready text is resolved with that text as is; only a plain value goes
  // through to_json_text.
  return [responder = std::move(responder)](Outcome outcome) {
    if (outcome.failed())
      responder->reject(std::move(*outcome.error));
    else if (outcome.text)
      responder->resolve(std::move(*outcome.text));
    else
      responder->resolve(to_json_text(outcome.value));
  };
}

// Reads the arguments and runs the body. Nothing escapes: an exception is a fault that still gets
// an answer rather than a lost promise.
void run_framed(const Command& command, host::Invocation& call, std::shared_ptr<AppState> state,
                Reply reply) {
  Frame frame(command.name, call.args, std::move(state), std::move(reply));
  try {
    command.run(frame);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "command %s failed: %s\n", call.name.c_str(), e.what());
    // The exception's message becomes the rejection text, after the same message has gone to
    // standard error.
    frame.reply(Outcome::fail(e.what()));
  } catch (...) {
    frame.reply(Outcome::fail("command " + call.name + " failed"));
  }
  // A body that returns without replying still settles the call here, so the page's promise never
  // hangs.
  if (!frame.answered()) frame.reply(Outcome::fail("command " + call.name + " sent no reply"));
}

}  // namespace

std::span<const Command> command_table() { return kCommands; }

const Command* find_command(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.name.size() == name.size() && c.name == name) return &c;
  return nullptr;
}

bool invoke_dispatch(const Services& services, host::Invocation& call) {
  const Command* command = find_command(call.name);
  if (!command) return false;
  // Without a runtime, task commands also run inline, so the call is answered before this returns.
  if (command->runs == Runs::inline_ || !services.runtime) {
    run_framed(*command, call, services.state, reply_to(call.responder));
    return true;
  }
  // The call is moved into the task, leaving the caller's Invocation moved-from; the responder
  // travels with it, so the reply comes from a worker thread.
  services.runtime->spawn([command, call = std::move(call), state = services.state]() mutable {
    auto reply = reply_to(call.responder);
    run_framed(*command, call, std::move(state), std::move(reply));
  });
  return true;
}

host::Dispatcher make_dispatcher(Services services) {
  // The closure owns its copy of Services, which keeps the shared state alive. The runtime is held
  // only by pointer, so it must outlive the dispatcher.
  return [services = std::move(services)](host::Invocation& call) {
    return invoke_dispatch(services, call);
  };
}

}  // namespace app

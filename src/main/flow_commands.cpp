#include "main/commands.hpp"

// Placeholder bodies; each is replaced by its real command.
namespace app {
void run_save_flow(Frame& f) { f.reply(Outcome::fail("save_flow is not built yet")); }
void run_get_flow(Frame& f) { f.reply(Outcome::fail("get_flow is not built yet")); }
void run_get_all_flows(Frame& f) { f.reply(Outcome::fail("get_all_flows is not built yet")); }
void run_get_all_flows_metadata(Frame& f) { f.reply(Outcome::fail("get_all_flows_metadata is not built yet")); }
void run_delete_flow(Frame& f) { f.reply(Outcome::fail("delete_flow is not built yet")); }
void run_save_chat(Frame& f) { f.reply(Outcome::fail("save_chat is not built yet")); }
void run_get_chat(Frame& f) { f.reply(Outcome::fail("get_chat is not built yet")); }
void run_list_chats_for_flow(Frame& f) { f.reply(Outcome::fail("list_chats_for_flow is not built yet")); }
void run_delete_chat(Frame& f) { f.reply(Outcome::fail("delete_chat is not built yet")); }
}  // namespace app

#pragma once
// The body runners of the 26 commands. Each reads its arguments through the frame in table order,
// runs its body and replies (or hands the reply to an asynchronous completion).

#include "main/frame.hpp"

namespace app {

// Flows and chats.
void run_save_flow(Frame& f);
void run_get_flow(Frame& f);
void run_get_all_flows(Frame& f);
void run_get_all_flows_metadata(Frame& f);
void run_delete_flow(Frame& f);
void run_save_chat(Frame& f);
void run_get_chat(Frame& f);
void run_list_chats_for_flow(Frame& f);
void run_delete_chat(Frame& f);

// Ollama bridge and web search, within the limits of main/peer_limits.hpp.
void run_check_ollama(Frame& f);
void run_list_ollama_models(Frame& f);
void run_generate_ollama_text(Frame& f);
void run_perplexity_search(Frame& f);

// Export of outputs.
void run_export_content(Frame& f);

// Settings and saved prompts.
void run_save_setting(Frame& f);
void run_get_setting(Frame& f);
void run_get_all_settings(Frame& f);
void run_save_prompt(Frame& f);
void run_get_all_prompts(Frame& f);
void run_delete_prompt(Frame& f);

// Files and folders.
void run_save_file(Frame& f);
void run_write_file(Frame& f);
void run_download_file(Frame& f);
void run_create_dir(Frame& f);
void run_exists_dir(Frame& f);
void run_get_downloads_dir(Frame& f);

}  // namespace app

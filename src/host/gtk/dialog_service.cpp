// The dialog service: native message and question boxes and file choosers, modal to the main
// window. Each dialog answers its call when the user closes it; the main loop keeps running.

#include <gtk/gtk.h>

#include <cstdio>

#include "host/gtk/host.hpp"

namespace host::gtk {

namespace {

using nlohmann::json;

// Replaces alert and confirm with host commands. The message is coerced with String. alert drops
// invoke's result and returns nothing, and confirm returns whatever invoke returns.
constexpr char kPageScript[] = R"JS((() => {
  const invoke = (cmd, args) => window.__HOST_INTERNALS__.invoke(cmd, args);
  window.alert = (message) => {
    invoke('dialog.message', { message: String(message) });
  };
  window.confirm = (message) => invoke('dialog.confirm', { message: String(message) });
})();
)JS";

// Reads an optional text argument; a present value of another type is an argument error.
std::optional<std::string> optional_text(const json& args, std::string_view command, const char* key) {
  // A missing key and an explicit null both read as not given.
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::runtime_error(wrong_arg(command, key, "a string", *it));
  return it->get<std::string>();
}

bool optional_flag(const json& args, std::string_view command, const char* key) {
  auto it = args.find(key);
  // Absent or null reads as false, the same as an explicit false.
  if (it == args.end() || it->is_null()) return false;
  if (!it->is_boolean()) throw std::runtime_error(wrong_arg(command, key, "a boolean", *it));
  return it->get<bool>();
}

GtkMessageType message_type(const std::optional<std::string>& kind) {
  // An empty optional compares unequal to both texts, so a missing kind gives the info type, as
  // any other text does.
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// The one pending answer of a dialog, kept by the dialog until its response.
struct Pending {
  ResponderPtr responder;
  // Chooses the reply: "message" always resolves null, and every other kind answers from the
  // response.
  std::string kind;  // "message", "question", "open", "save"
  bool multiple = false;
};

void on_box_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // A message box resolves null whatever closed it. A question resolves true only for the OK
  // button; Cancel, Escape or the window's close give another response id and so false.
  if (pending->kind == "message")
    pending->responder->resolve("null");
  else
    pending->responder->resolve(response == GTK_RESPONSE_OK ? "true" : "false");
  // The dialog is destroyed right after, so the handler is not run again with the freed Pending.
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // Stays null on cancel, or when a single choice yields no file name. With multiple set, an
  // accepted dialog gives an array, e.g. ["/a","/b"], possibly empty.
  json reply = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (pending->multiple) {
      reply = json::array();
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* n = names; n; n = n->next) {
        reply.push_back(static_cast<const char*>(n->data));
        // Each name is freed after its copy into the array; g_slist_free then frees only the list
        // links.
        g_free(n->data);
      }
      g_slist_free(names);
    } else if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      reply = name;
      g_free(name);
    }
  }
  pending->responder->resolve(reply.dump());
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Each filter entry adds one named filter. A missing name gives an empty one, and non-string
// extensions are skipped. "*" stays as is, while "png" becomes the pattern *.png. An entry that is
// not an object makes value throw, which the caller turns into a rejection.
void add_filters(GtkFileChooser* chooser, const json& args, std::string_view command) {
  auto it = args.find("filters");
  if (it == args.end() || it->is_null()) return;
  if (!it->is_array()) throw std::runtime_error(wrong_arg(command, "filters", "a sequence", *it));
  for (const auto& f : *it) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", "").c_str());
    for (const auto& ext : f.value("extensions", json::array())) {
      if (!ext.is_string()) continue;
      const std::string e = ext.get<std::string>();
      gtk_file_filter_add_pattern(filter, e == "*" ? "*" : ("*." + e).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Answers message, confirm and ask with a message box, and open and save with a file chooser. Any
// other command returns false and is left unanswered here.
class DialogService final : public HostService {
 public:
  std::string_view name() const override { return "dialog"; }
  std::string_view page_script() const override { return kPageScript; }
  void attach(App& app) override {
    app_ = &app;
    // The product name becomes the title of any box whose call gives none.
    default_title_ = app.context().product_name;
  }

  bool handle(std::string_view command, Invocation& call) override {
    if (command == "message" || command == "confirm" || command == "ask") {
      box(command, call);
      return true;
    }
    if (command == "open" || command == "save") {
      chooser(command, call);
      return true;
    }
    return false;
  }

 private:
  // Null before attach or without a main window; the dialog then opens with no parent.
  GtkWindow* parent() const { return app_ ? app_->native_window("main") : nullptr; }

  void box(std::string_view command, Invocation& call) {
    const json& args = call.args;
    auto it = args.find("message");
    // The message is required and must be text. A rejection returns before any dialog exists.
    if (it == args.end()) return call.responder->reject(missing_arg(command, "message"));
    if (!it->is_string()) return call.responder->reject(wrong_arg(command, "message", "a string", *it));
    std::optional<std::string> title, kind, ok, cancel;
    try {
      title = optional_text(args, command, "title");
      kind = optional_text(args, command, "kind");
      ok = optional_text(args, command, "okLabel");
      cancel = optional_text(args, command, "cancelLabel");
    } catch (const std::exception& e) {
      return call.responder->reject(e.what());
    }
    const bool question = command != "message";
    GtkWidget* dialog = gtk_message_dialog_new(parent(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               message_type(kind), GTK_BUTTONS_NONE, "%s",
                                               it->get<std::string>().c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.value_or(default_title_).c_str());
    // Only confirm and ask get a second button. Labels default to Cancel and Ok for confirm, No
    // and Yes for ask, and Ok alone for message.
    if (question)
      gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.value_or(command == "ask" ? "No" : "Cancel").c_str(),
                            GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok.value_or(command == "ask" ? "Yes" : "Ok").c_str(),
                          GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // Heap-allocated so it outlives this call; on_box_response resolves and deletes it when the
    // user answers.
    auto* pending = new Pending{call.responder, question ? "question" : "message"};
    g_signal_connect(dialog, "response", G_CALLBACK(on_box_response), pending);
    // Returns at once; the call's answer comes later through the response signal.
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  }

  void chooser(std::string_view command, Invocation& call) {
    const json& args = call.args;
    const bool save = command == "save";
    std::optional<std::string> title, default_path;
    bool directory = false, multiple = false;
    try {
      title = optional_text(args, command, "title");
      default_path = optional_text(args, command, "defaultPath");
      // directory and multiple are read only for open; save leaves both false.
      if (!save) {
        directory = optional_flag(args, command, "directory");
        multiple = optional_flag(args, command, "multiple");
      }
    } catch (const std::exception& e) {
      return call.responder->reject(e.what());
    }
    const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title ? title->c_str() : nullptr, parent(), action, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open",
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(fc, multiple);
    // Choosing an existing file to save over asks the user first.
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    try {
      add_filters(fc, args, command);
    } catch (const std::exception& e) {
      // No response handler or Pending exists yet, so the dialog is destroyed here before
      // rejecting.
      gtk_widget_destroy(dialog);
      return call.responder->reject(e.what());
    }
    if (default_path && !default_path->empty()) {
      const std::string& p = *default_path;
      // An existing folder opens the chooser there. For save, a file path is split: e.g.
      // /tmp/x/out.txt gives folder /tmp/x and name out.txt. The folder is set only when it exists
      // and is not the "." that a bare name like out.txt gives. For open, a file path is
      // preselected.
      if (g_file_test(p.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(fc, p.c_str());
      } else if (save) {
        gchar* folder = g_path_get_dirname(p.c_str());
        gchar* base = g_path_get_basename(p.c_str());
        if (g_file_test(folder, G_FILE_TEST_IS_DIR) && std::string_view(folder) != ".")
          gtk_file_chooser_set_current_folder(fc, folder);
        gtk_file_chooser_set_current_name(fc, base);
        g_free(folder);
        g_free(base);
      } else {
        gtk_file_chooser_set_filename(fc, p.c_str());
      }
    }
    auto* pending = new Pending{call.responder, save ? "save" : "open", multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  }

  App* app_ = nullptr;
  std::string default_title_;
};

// Links with a new-window target to the web, mail or telephone go to the shell's open command.
constexpr char kShellScript[] = R"JS((() => {
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.ctrlKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof Element && node.tagName === 'A');
    if (!link || link.target !== '_blank' || !link.href) return;
    if (!/^(https?:\/\/|mailto:|tel:)/i.test(link.href)) return;
    event.preventDefault();
    window.__HOST_INTERNALS__.invoke('shell.open', { path: link.href });
  });
})();
)JS";

class ShellService final : public HostService {
 public:
  std::string_view name() const override { return "shell"; }
  std::string_view page_script() const override { return kShellScript; }
  // Opening stays off unless the settings are an object whose open is true.
  void configure(const json& settings) override { open_enabled_ = settings.is_object() && settings.value("open", false); }
  void attach(App& app) override { app_ = &app; }

  bool handle(std::string_view command, Invocation& call) override {
    // When opening is off, the command counts as unhandled, so nothing answers it here.
    if (command != "open" || !open_enabled_) return false;
    auto it = call.args.find("path");
    if (it == call.args.end()) {
      call.responder->reject(missing_arg(command, "path"));
      return true;
    }
    if (!it->is_string()) {
      call.responder->reject(wrong_arg(command, "path", "a string", *it));
      return true;
    }
    const std::string path = it->get<std::string>();
    if (!g_regex_match_simple("^(https?://|mailto:|tel:)", path.c_str(), G_REGEX_CASELESS, GRegexMatchFlags(0))) {
      call.responder->reject("the shell opens only web, mail and telephone addresses");
      return true;
    }
    GError* error = nullptr;
    // A null parent is passed before attach or when no main window exists.
    if (gtk_show_uri_on_window(app_ ? app_->native_window("main") : nullptr, path.c_str(), GDK_CURRENT_TIME, &error)) {
      call.responder->resolve("null");
    } else {
      call.responder->reject(error ? error->message : "the address could not be opened");
      if (error) g_error_free(error);
    }
    return true;
  }

 private:
  App* app_ = nullptr;
  bool open_enabled_ = false;
};

}  // namespace

ServicePtr make_dialog_service() { return std::make_unique<DialogService>(); }
ServicePtr make_shell_service() { return std::make_unique<ShellService>(); }

}  // namespace host::gtk

// The answers of the schemes and the reply path of a call: its document, the push of a long
// reply to that document, and the slow way of a body read in pieces.

#include "host/gtk/reply.hpp"

#include <libsoup/soup.h>

#include <atomic>
#include <cstdio>
#include <utility>

#include "host/gtk/gobject.hpp"
#include "host/gtk/main_loop.hpp"
#include "host/gtk/navigation.hpp"
#include "host/reply_token.hpp"

namespace host::gtk {

// The page's way to the host. Arguments go as the POST body of ipc://localhost/<command>; a
// reply with status 200 is the JSON value, any other status carries the error text itself.
const char kInternalsScript[] = R"JS((() => {
  if (window.__HOST_INTERNALS__) return;
  // A long reply comes ahead of its call's answer as one script call, which is far quicker than
  // the view's reading of a scheme's body in small pieces; the answer then carries only the
  // call's token. Every call names a random token of its own, and a pushed text is taken only
  // under a token that a call of this document still waits for: nothing is kept for a call of
  // another document, or for one already answered.
  const PUSHED = 'application/x-cobalt-relay-pushed';
  const waiting = new Set();
  const pushed = new Map();
  const newToken = () =>
    Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
  // raw = { key, text }: the text goes after the arguments and a line feed as it is, so a
  // document of megabytes is not escaped into the JSON a second time.
  // The view announces no length of a body, so the page gives a floor of it (UTF-8 is never
  // shorter than the UTF-16 text), by which the host refuses a body too large without reading it.
  const invoke = (cmd, args = {}, raw = undefined) => {
    const request = { method: 'POST', body: JSON.stringify(args ?? {}), headers: {} };
    if (raw != null) {
      if (typeof raw.key !== 'string' || typeof raw.text !== 'string')
        return Promise.reject('a raw argument is { key, text } with two strings');
      request.body += '\n' + raw.text;
      request.headers['X-Raw-Arg'] = raw.key;
    }
    request.headers['X-Body-Min-Length'] = String(request.body.length);
    const token = newToken();
    request.headers['X-Reply-Push'] = token;
    waiting.add(token);
    const forget = () => {
      waiting.delete(token);
      pushed.delete(token);
    };
    return fetch('ipc://localhost/' + encodeURIComponent(cmd), request).then(
      async (response) => {
        try {
          let text = await response.text();
          if (response.headers.get('Content-Type') === PUSHED) {
            if (text !== token || !pushed.has(token))
              throw 'the reply of `' + cmd + '` was lost on its way to the page';
            text = pushed.get(token);
          }
          if (response.ok) return JSON.parse(text);
          throw text;
        } finally {
          forget();
        }
      },
      (error) => {
        forget();
        throw String(error && error.message ? error.message : error);
      },
    );
  };
  Object.defineProperty(window, '__HOST_INTERNALS__', {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
  });
  Object.defineProperty(window, '__HOST_REPLY__', {
    value: Object.freeze((token, text) => {
      if (typeof text !== 'string' || !waiting.has(token) || pushed.has(token)) return false;
      pushed.set(token, text);
      return true;
    }),
    writable: false,
    configurable: false,
  });
})();
)JS";

namespace {

constexpr char kDocumentMark[] = "cobalt-relay-document";

// The view reads a scheme's body in pieces of a few KiB, one step between its processes each:
// 5 MB took about 0.3 s. A reply this long goes to the page as the argument of one script call
// instead, and the request is answered with its token alone (the injected script's PUSHED).
constexpr std::size_t kPushFrom = 256 * 1024;
constexpr char kPushedType[] = "application/x-cobalt-relay-pushed";
constexpr char kTakePushed[] = "return window.__HOST_REPLY__(token, text);";

void respond_bytes(WebKitURISchemeRequest* request, int status, const char* content_type,
                   GBytes* bytes, const std::string& policy = {}) {
  GOwned<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GOwned<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
  if (!policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The bytes of a string they take over; the string's closing NUL follows them in memory.
GBytes* bytes_of(std::string body) {
  auto* heap = new std::string(std::move(body));
  return g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
}

guint document_of(WebKitWebView* view) {
  return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(view), kDocumentMark));
}

void next_document(WebKitWebView* view) {
  g_object_set_data(G_OBJECT(view), kDocumentMark, GUINT_TO_POINTER(document_of(view) + 1));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) next_document(view);
}

void on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  next_document(view);
}

// One call's reply on its way: the request (a reference of its own) and the document it came from.
struct Reply {
  WebKitURISchemeRequest* request;
  std::string name;
  guint document;
  std::string token;  // empty: the call takes no push
  int status = 0;
  const char* type = nullptr;
  GBytes* body = nullptr;

  Reply(WebKitURISchemeRequest* r, std::string n, guint d, std::string t)
      : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))),
        name(std::move(n)),
        document(d),
        token(std::move(t)) {}
  ~Reply() {
    if (body) g_bytes_unref(body);
    g_object_unref(request);
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // The view still shows the document that made the call.
  WebKitWebView* view() const {
    WebKitWebView* shown = webkit_uri_scheme_request_get_web_view(request);
    return shown && document_of(shown) == document ? shown : nullptr;
  }

  // No one waits for the reply: the request ends without its body.
  void drop() {
    std::fprintf(stderr, "The reply of `%s` was dropped: the page that made the call has gone\n",
                 name.c_str());
    refuse(request, "the page that made the call has gone");
  }
};

// The page took the text, so the request carries the token; else the text goes the slow way.
void on_pushed(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  const bool answered = value && jsc_value_is_boolean(value);
  const bool taken = answered && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  // A document that says no call of its own waits for the token has nothing to take it.
  if (!reply->view() || (answered && !taken)) {
    g_clear_error(&error);
    return reply->drop();
  }
  if (error) {
    std::fprintf(stderr, "a long reply goes the slow way, the page did not take it: %s\n",
                 error->message);
    g_error_free(error);
  }
  if (taken) return respond(reply->request, reply->status, kPushedType, std::move(reply->token));
  respond_bytes(reply->request, reply->status, reply->type, reply->body);
}

// Answers a call, pushing a long body to the page first when the call named a token for it.
// A GVariant string is UTF-8 without NUL, which any JSON text is; another body is never pushed.
void answer(std::unique_ptr<Reply> reply, int status, const char* type, std::string body) {
  WebKitWebView* view = reply->view();
  if (!view) return reply->drop();
  if (reply->token.empty() || body.size() < kPushFrom ||
      !g_utf8_validate(body.data(), static_cast<gssize>(body.size()), nullptr))
    return respond(reply->request, status, type, std::move(body));
  const gsize size = body.size();
  reply->status = status;
  reply->type = type;
  reply->body = bytes_of(std::move(body));
  // The variant's bytes are the body's with the closing NUL that a serialized string ends with.
  GBytes* serialized = g_bytes_new_with_free_func(g_bytes_get_data(reply->body, nullptr), size + 1,
                                                  reinterpret_cast<GDestroyNotify>(g_bytes_unref),
                                                  g_bytes_ref(reply->body));
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "token", g_variant_new_string(reply->token.c_str()));
  g_variant_builder_add(&args, "{sv}", "text",
                        g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, serialized, TRUE));
  g_bytes_unref(serialized);
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  webkit_web_view_call_async_javascript_function(view, kTakePushed, -1, arguments, nullptr, nullptr,
                                                 nullptr, &on_pushed, reply.release());
  g_variant_unref(arguments);
}

// Answers one ipc:// request once, from whichever thread the reply comes on.
class SchemeResponder final : public Responder {
 public:
  explicit SchemeResponder(std::unique_ptr<Reply> reply) : reply_(std::move(reply)) {}
  ~SchemeResponder() override {
    if (!done_.load())
      finish(500, "text/plain; charset=utf-8", "the call was dropped without a reply");
  }
  void resolve(std::string json_text) override {
    finish(200, "application/json", std::move(json_text));
  }
  void reject(std::string error_text) override {
    finish(400, "text/plain; charset=utf-8", std::move(error_text));
  }

 private:
  void finish(int status, const char* type, std::string body) {
    if (done_.exchange(true)) return;
    // The reply holds GObject references, which are let go on the main loop alone.
    run_on_main([reply = reply_.release(), status, type, body = std::move(body)]() mutable {
      answer(std::unique_ptr<Reply>(reply), status, type, std::move(body));
    });
  }
  std::unique_ptr<Reply> reply_;
  std::atomic<bool> done_{false};
};

}  // namespace

void respond(WebKitURISchemeRequest* request, int status, const char* content_type,
             std::string body, const std::string& policy) {
  GBytes* bytes = bytes_of(std::move(body));
  respond_bytes(request, status, content_type, bytes, policy);
  g_bytes_unref(bytes);
}

void refuse(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(g_quark_from_static_string("cobalt-relay-host"), 1, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void track_documents(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_process_ended), nullptr);
}

ResponderPtr call_responder(WebKitURISchemeRequest* request, std::string name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* push = headers ? soup_message_headers_get_one(headers, "X-Reply-Push") : nullptr;
  std::string token = push && is_reply_token(push) ? push : "";
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto reply =
      std::make_unique<Reply>(request, std::move(name), view ? document_of(view) : 0, token);
  return std::make_shared<SchemeResponder>(std::move(reply));
}

}  // namespace host::gtk

#pragma once
// The answers of the app:// and ipc:// schemes: a response of bytes, a refusal, and the reply of
// one call of the page, which goes only to the document that made the call. A long reply is
// pushed to that document as one script call ahead of the call's answer.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "host/bridge.hpp"

namespace host::gtk {

// The page's host object (`__HOST_INTERNALS__.invoke`) and its taker of pushed replies
// (`__HOST_REPLY__`), injected at the start of every document of the application.
extern const char kInternalsScript[];

void respond(WebKitURISchemeRequest* request, int status, const char* content_type,
             std::string body, const std::string& policy = {});
void refuse(WebKitURISchemeRequest* request, const char* why);

// Counts the documents `view` shows, so that a reply finds out whether the document of its call
// is still there; a document goes with its load's replacement or its process's end.
void track_documents(WebKitWebView* view);

// The responder of the ipc:// call `request` of the command `name`, answered once from whichever
// thread its reply comes on. A reply whose document has gone is dropped with a console line.
ResponderPtr call_responder(WebKitURISchemeRequest* request, std::string name);

}  // namespace host::gtk

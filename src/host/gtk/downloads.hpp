#pragma once
// The web view's downloads, followed for the window that started them: the window's handler
// decides where each is saved, and is told how it ended, as is the page that started it.

#include <functional>

#include "host/download_event.hpp"

typedef struct _WebKitDownload WebKitDownload;
typedef struct _WebKitWebView WebKitWebView;

namespace host::gtk {

// The download handler of the window that shows `view`, or nullptr when it has none.
using DownloadHandlerOf = std::function<const DownloadHandler*(WebKitWebView*)>;

// Follows a download the web context has started; `handler_of` must outlive it. Main loop only.
void follow_download(WebKitDownload* download, const DownloadHandlerOf& handler_of);

}  // namespace host::gtk

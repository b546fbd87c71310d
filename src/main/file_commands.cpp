#include <cstdlib>
#include <filesystem>
#include <string>

#include "main/base64.hpp"
#include "main/commands.hpp"
#include "net/http.hpp"
#include "platform/beneath.hpp"
#include "platform/confine.hpp"
#include "platform/console.hpp"
#include "platform/downloads.hpp"
#include "platform/fileio.hpp"

namespace app {

namespace {

namespace fs = std::filesystem;

// Prints the failure and answers it.
Outcome printed_failure(std::string text) {
  platform::out_line(text);
  return Outcome::fail(std::move(text));
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// Where downloads go when the Downloads folder cannot be found.
// Without a home folder the name is taken relative to the working folder.
fs::path download_folder() { return platform::downloads_dir().value_or("Downloads"); }

// The header's text, or "" when it holds anything but visible ASCII, blanks and tabs.
std::string header_text(const std::string& raw) {
  for (unsigned char c : raw)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return {};
  return raw;
}

// A failed write beneath the folder: a name that led out through a link is refused as any other
// name outside it; any other failure names the step.
Outcome write_failure(const platform::BeneathFailure& failure, std::string_view name,
                      bool printed) {
  if (failure.escapes) return Outcome::fail(platform::outside_downloads_text(name));
  std::string text = "Failed to write file: " + failure.cause;
  return printed ? printed_failure(std::move(text)) : Outcome::fail(std::move(text));
}

struct Download {
  fs::path folder;
  std::string name;
  fs::path target;
};

Outcome finish_download(Download d, const net::Result& result) {
  if (!result.response)
    return Outcome::fail("Failed to download file: " + result.error->describe());
  const net::Response& response = *result.response;
  if (response.status < 200 || response.status > 299)
    return Outcome::fail("Download failed with status: " + net::status_text(response.status));
  if (auto raw = response.header("content-type")) {
    std::string type = header_text(*raw);
    platform::out_line("Content type of download: " + type);
    if (contains(type, "application/zip") && !d.name.ends_with(".zip")) {
      d.name += ".zip";
      d.target = d.folder / d.name;
      platform::out_line("Detected ZIP file, renamed to: " + d.target.string());
    }
  }
  if (!result.ok())
    return Outcome::fail("Failed to read file contents: " + result.error->describe());
  if (auto written = platform::write_beneath(d.folder, d.name, response.body); !written)
    return write_failure(written.error(), d.name, false);
  platform::out_line("File downloaded successfully to: " + d.target.string());
  return Outcome::ok();
}

}  // namespace

void run_save_file(Frame& f) {
  std::string file_name = f.text("fileName");
  std::string data = f.text("data");

  platform::out_line("Saving file: " + file_name);
  auto downloads = platform::downloads_dir();
  if (!downloads) return f.reply(Outcome::fail(std::string(platform::kNoDownloads)));
  if (auto allowed = platform::refuse_outside_downloads(*downloads, file_name); !allowed)
    return f.reply(Outcome::fail(allowed.error()));
  fs::path target = *downloads / file_name;
  auto decoded = decode_base64(data);
  if (!decoded) return f.reply(printed_failure("Failed to decode base64 data: " + decoded.error()));
  if (auto written = platform::write_beneath(*downloads, file_name, *decoded); !written)
    return f.reply(write_failure(written.error(), file_name, true));
  platform::out_line("File saved successfully: " + target.string());
  f.reply(Outcome::ok(target.string()));
}

void run_write_file(Frame& f) {
  std::string path = f.text("path");
  std::string contents = f.text("contents");

  platform::out_line("Writing file to: " + path);
  auto decoded = decode_base64(contents);
  if (!decoded)
    return f.reply(printed_failure("Failed to decode base64 content: " + decoded.error()));
  if (auto written = platform::write_whole_file(path, *decoded); !written)
    return f.reply(printed_failure("Failed to write file: " + written.error()));
  platform::out_line("File written successfully: " + path);
  f.reply(Outcome::ok());
}

void run_download_file(Frame& f) {
  std::string url = f.text("url");
  std::string filename = f.text("filename");

  Download d;
  d.folder = download_folder();
  d.name = filename;
  if (!d.name.ends_with(".zip") && (contains(url, "/zip") || contains(url, "application/zip")))
    d.name += ".zip";
  if (auto allowed = platform::refuse_outside_downloads(d.folder, d.name); !allowed)
    return f.reply(Outcome::fail(allowed.error()));
  d.target = d.folder / d.name;
  platform::out_line("Download requested from: " + url);
  platform::out_line("Saving to: " + d.target.string());
  platform::out_line("Using filename: " + d.name);

  net::Request request;
  request.url = url;
  request.headers = {{"Accept", "*/*"}};
  request.proxy = net::ProxyUse::environment;
  request.max_redirects = 10;
  net::send(std::move(request), [reply = f.detach(), d = std::move(d)](net::Result result) mutable {
    reply(finish_download(std::move(d), result));
  });
}

void run_create_dir(Frame& f) {
  std::string path = f.text("path");
  f.boolean("recursive");  // required, and without effect: parents are always created

  platform::out_line("Creating directory: " + path);
  if (auto made = platform::create_dir_all(path); !made)
    return f.reply(printed_failure("Failed to create directory: " + made.error()));
  platform::out_line("Directory created successfully: " + path);
  f.reply(Outcome::ok());
}

void run_exists_dir(Frame& f) {
  std::string path = f.text("path");

  platform::out_line("Checking if directory exists: " + path);
  bool exists = platform::entry_exists(path);
  platform::out_line("Directory " + path + " exists: " + (exists ? "true" : "false"));
  f.reply(Outcome::ok(exists));
}

void run_get_downloads_dir(Frame& f) {
  platform::out_line("Getting downloads directory");
  auto downloads = platform::downloads_dir();
  if (!downloads) return f.reply(printed_failure("Failed to get downloads directory"));
  platform::out_line("Downloads directory: " + downloads->string());
  f.reply(Outcome::ok(downloads->string()));
}

}  // namespace app

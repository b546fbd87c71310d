#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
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

// One download from the request to its reply. The body goes to a staged file beneath the
// folder as it arrives, so memory stays bounded by libcurl's buffer, not by the body.
struct Download {
  fs::path folder;
  std::string name;
  fs::path target;
  bool head_taken = false;
  std::optional<platform::StagedFile> file;
  std::optional<platform::BeneathFailure> write_failed;

  // The final head decides the name (a ZIP type renames it); only a 2xx answer is stored.
  void take_head(const net::Response& head) {
    if (head_taken) return;
    head_taken = true;
    auto raw = head.header("content-type");
    if (!raw) return;
    std::string type = header_text(*raw);
    platform::out_line("Content type of download: " + type);
    if (contains(type, "application/zip") && !name.ends_with(".zip")) {
      name += ".zip";
      target = folder / name;
      platform::out_line("Detected ZIP file, renamed to: " + target.string());
    }
  }

  static bool stored(const net::Response& head) { return head.status >= 200 && head.status <= 299; }

  // False ends the transfer: a failed write, or an answer whose body is not kept.
  bool store(const net::Response& head, std::string_view chunk) {
    if (!stored(head)) return false;
    take_head(head);
    if (!file && !open()) return false;
    if (auto written = file->write(chunk); !written) {
      write_failed = written.error();
      file.reset();
      return false;
    }
    return true;
  }

  bool open() {
    auto created = platform::StagedFile::create(folder, name);
    if (!created) {
      write_failed = created.error();
      return false;
    }
    file.emplace(std::move(created).value());
    return true;
  }

  Outcome finish(const net::Result& result) {
    if (!result.response)
      return Outcome::fail("Failed to download file: " + result.error->describe());
    const net::Response& response = *result.response;
    if (!stored(response))
      return Outcome::fail("Download failed with status: " + net::status_text(response.status));
    take_head(response);
    if (write_failed) return write_failure(*write_failed, name, false);
    if (!result.ok())
      return Outcome::fail("Failed to read file contents: " + result.error->describe());
    // An empty body never reached `store`.
    if (!file && !open()) return write_failure(*write_failed, name, false);
    // A name the ZIP type changed is judged again, links on the way included.
    if (platform::escapes_folder(name) || !platform::check_beneath(folder, name))
      return Outcome::fail(platform::outside_downloads_text(name));
    auto committed = file->commit();
    file.reset();
    if (!committed) return write_failure(committed.error(), name, false);
    platform::out_line("File downloaded successfully to: " + target.string());
    return Outcome::ok();
  }
};

}  // namespace

void run_save_file(Frame& f) {
  auto file_name_arg = f.text("fileName");
  auto data_arg = f.text("data");
  if (f.refused()) return;
  std::string file_name = std::move(*file_name_arg);
  std::string data = std::move(*data_arg);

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
  auto path_arg = f.text("path");
  auto contents_arg = f.text("contents");
  if (f.refused()) return;
  std::string path = std::move(*path_arg);
  std::string contents = std::move(*contents_arg);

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
  auto url_arg = f.text("url");
  auto filename_arg = f.text("filename");
  if (f.refused()) return;
  std::string url = std::move(*url_arg);
  std::string filename = std::move(*filename_arg);

  auto d = std::make_shared<Download>();
  d->folder = download_folder();
  d->name = filename;
  if (!d->name.ends_with(".zip") && (contains(url, "/zip") || contains(url, "application/zip")))
    d->name += ".zip";
  if (auto allowed = platform::refuse_outside_downloads(d->folder, d->name); !allowed)
    return f.reply(Outcome::fail(allowed.error()));
  d->target = d->folder / d->name;
  platform::out_line("Download requested from: " + url);
  platform::out_line("Saving to: " + d->target.string());
  platform::out_line("Using filename: " + d->name);

  net::Request request;
  request.url = url;
  request.headers = {{"Accept", "*/*"}};
  request.proxy = net::ProxyUse::environment;
  request.max_redirects = 10;
  // The sink and the completion both run on the reactor thread, one after the other.
  request.body_sink = [d](const net::Response& head, std::string_view chunk) {
    return d->store(head, chunk);
  };
  net::send(std::move(request), [reply = f.detach(), d](net::Result result) {
    Outcome outcome = d->finish(result);
    d->file.reset();  // a transfer that failed removes its staged file before the reply
    reply(std::move(outcome));
  });
}

void run_create_dir(Frame& f) {
  auto path_arg = f.text("path");
  (void)f.boolean("recursive");  // required, and without effect: parents are always created
  if (f.refused()) return;
  std::string path = std::move(*path_arg);

  platform::out_line("Creating directory: " + path);
  if (auto made = platform::create_dir_all(path); !made)
    return f.reply(printed_failure("Failed to create directory: " + made.error()));
  platform::out_line("Directory created successfully: " + path);
  f.reply(Outcome::ok());
}

void run_exists_dir(Frame& f) {
  auto path_arg = f.text("path");
  if (f.refused()) return;
  std::string path = std::move(*path_arg);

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

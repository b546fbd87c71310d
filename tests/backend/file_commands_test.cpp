/*
 * Tests the strict base64 decoder directly, then the file commands through test::NetBackend.
 * save_file and download_file write under the Downloads folder and refuse names or links leading
 * out of it before decoding or fetching. write_file and create_dir take full paths, and exists_dir
 * and get_downloads_dir report, the latter following user-dirs.dirs. The Downloads fixture serves
 * fixed routes from a test::LoopbackServer and checks the printed steps, ZIP renaming, status,
 * redirect, URL, connection and proxy handling. It also checks that a download that breaks off
 * leaves the Downloads folder exactly as it was.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "main/base64.hpp"
#include "support/net_fixture.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using test::slurp;

TEST(Base64, DecodesStrictly) {
  // Padding is optional but, when present, must end the text. One symbol left over after full
  // groups is a 6-bit remainder error, and a final symbol with bits beyond the last whole byte is
  // refused. Newlines, spaces and the - and _ symbols are invalid bytes, reported by value and
  // offset.
  struct Case {
    std::string text;
    bool ok;
    std::string want;  // the bytes, or the error text
  } cases[] = {
      {"", true, ""},
      {"QQ", true, "A"},
      {"QQ=", true, "A"},
      {"QQ==", true, "A"},
      {"QUJD", true, "ABC"},
      {"QUI", true, "AB"},
      {"+/+/", true, "\xfb\xff\xbf"},
      {"QQ=A", false, "Invalid byte 61, offset 2."},
      {"QUJD\n", false, "Invalid byte 10, offset 4."},
      {"QUJDR", false, "Encoded text cannot have a 6-bit remainder."},
      {"QR==", false, "Invalid last symbol 82, offset 1."},
      {"QUJ=", false, "Invalid last symbol 74, offset 2."},
      {"=QQQ", false, "Invalid byte 61, offset 0."},
      {"QQ===", false, "Encoded text cannot have a 6-bit remainder."},
      {"QQ====", false, "Invalid byte 61, offset 2."},
      {"QQ==QUJD", false, "Invalid byte 61, offset 2."},
      {"QU JD", false, "Encoded text cannot have a 6-bit remainder."},
      {"QU JDQ", false, "Invalid byte 32, offset 2."},
      {"QUJD-_", false, "Invalid byte 45, offset 4."},
  };
  // Among five-symbol inputs, "QU JD" and "QQ===" report the remainder, while the six-symbol "QU
  // JDQ" and "QQ====" report the bad byte at offset 2.
  for (const auto& c : cases) {
    auto r = app::decode_base64(c.text);
    if (c.ok) {
      // ASSERT ends the test on a wrong outcome, so *r is only read from a successful result.
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(*r, c.want) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.want) << c.text;
    }
  }
}

class Files : public test::NetBackend {};

TEST_F(Files, SaveFileWritesIntoDownloads) {
  std::vector<std::string> lines;
  // The data is decoded and written to Downloads/a.bin, and the answer is the full target path.
  auto a = run_printing("save_file", {{"fileName", "a.bin"}, {"data", "QUJD"}}, lines);
  std::string target = home.downloads() + "/a.bin";
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.json(), target);
  EXPECT_EQ(slurp(target), "ABC");
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Saving file: a.bin", "File saved successfully: " + target}));

  // Empty data decodes to no bytes and still creates an empty file.
  a = run("save_file", {{"fileName", "empty.txt"}, {"data", ""}});
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_TRUE(fs::exists(home.downloads() + "/empty.txt"));
  EXPECT_EQ(fs::file_size(home.downloads() + "/empty.txt"), 0u);
}

TEST_F(Files, SaveFileFailures) {
  // An empty name targets Downloads itself (Is a directory), and a name in a missing subfolder
  // fails because no folder is created. Each failure is printed after the "Saving file" line and
  // also answered.
  struct Case {
    std::string name, data, want;
    bool printed;
  } cases[] = {
      {"", "QQ==", "Failed to write file: Is a directory (os error 21)", true},
      {"x.txt", "QUJD\n", "Failed to decode base64 data: Invalid byte 10, offset 4.", true},
      {"missing/x.txt", "QQ==", "Failed to write file: No such file or directory (os error 2)",
       true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    auto a = run_printing("save_file", {{"fileName", c.name}, {"data", c.data}}, lines);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.payload, c.want) << c.name;
    ASSERT_EQ(lines.size(), 2u) << c.name;
    EXPECT_EQ(lines[0], "Saving file: " + c.name);
    EXPECT_EQ(lines[1], c.want);
  }
}

TEST_F(Files, NamesOutsideDownloadsAreRefusedBeforeAnything) {
  // fetched counts requests, so the test can show download_file refused each name before fetching.
  std::atomic<int> fetched{0};
  test::LoopbackServer server;
  server.server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++fetched;
    res.set_content("x", "text/plain");
  });
  server.start();
  fs::create_directories(home.downloads() + "/sub");
  // Each name leaves Downloads by .., an absolute path, a backslash form or a drive prefix. sub
  // exists, so sub/../../x climbs one level above Downloads.
  for (std::string name :
       {"../x", "/tmp/x", "\\x", "C:\\x", "c:x", "sub/../../x", "sub\\..\\..\\x", ".."}) {
    auto a = run("save_file", {{"fileName", name}, {"data", "QQ=="}});
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.payload, "Refused name outside the Downloads folder: " + name);
    a = run("download_file", {{"url", server.base() + "/f"}, {"filename", name}});
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.payload, "Refused name outside the Downloads folder: " + name);
  }
  EXPECT_EQ(fetched, 0);
  EXPECT_FALSE(fs::exists(home.path() + "/x"));
  // Names that only look odd stay inside.
  for (std::string name : {"..x", "a..b", "sub/.hidden", "ab:c"}) {
    // These accepted names show that dots inside a component and a colon after more than one
    // letter do not count as leaving Downloads.
    auto a = run("save_file", {{"fileName", name}, {"data", "QQ=="}});
    EXPECT_TRUE(a.ok) << name << ": " << a.payload;
  }
}

// Links inside Downloads: one leading out is refused as a ".." name is, before anything is written
// or fetched; one that stays inside works.
TEST_F(Files, LinksOutOfDownloadsAreRefused) {
  std::atomic<int> fetched{0};
  test::LoopbackServer server;
  server.server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++fetched;
    res.set_content("fetched", "text/plain");
  });
  server.start();
  const fs::path outside = home.path() + "/outside";
  const std::string dl = home.downloads();
  fs::create_directories(outside);
  fs::create_directories(dl + "/real");
  std::ofstream(outside / "file") << "keep";
  fs::create_directory_symlink(outside, fs::path(dl) / "link");
  fs::create_symlink(outside / "file", fs::path(dl) / "flink");
  fs::create_symlink("../outside/new", fs::path(dl) / "dangling");
  // link is a folder link out, flink a file link out, dangling a relative link to a path not yet
  // in outside, and inside a relative link to real.
  fs::create_directory_symlink("real", fs::path(dl) / "inside");

  for (std::string name : {"link/x", "flink", "dangling", "inside/../link/x"}) {
    auto a = run("save_file", {{"fileName", name}, {"data", "QQ=="}});
    EXPECT_EQ(a.payload, "Refused name outside the Downloads folder: " + name) << name;
    // Invalid base64 still gets the refusal, so the name is checked before the data is decoded.
    a = run("save_file", {{"fileName", name}, {"data", "bad base64!"}});
    EXPECT_EQ(a.payload, "Refused name outside the Downloads folder: " + name) << name;
    a = run("download_file", {{"url", server.base() + "/f"}, {"filename", name}});
    EXPECT_EQ(a.payload, "Refused name outside the Downloads folder: " + name) << name;
  }
  EXPECT_EQ(fetched, 0);
  EXPECT_EQ(slurp(outside / "file"), "keep");
  // outside must still hold only file, so nothing was created behind dangling.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);

  auto a = run("save_file", {{"fileName", "inside/x.bin"}, {"data", "QUJD"}});
  ASSERT_TRUE(a.ok) << a.payload;
  // The answer keeps the name through the link, while the bytes land in real.
  EXPECT_EQ(a.json(), dl + "/inside/x.bin");
  EXPECT_EQ(slurp(dl + "/real/x.bin"), "ABC");
  a = run("download_file", {{"url", server.base() + "/f"}, {"filename", "inside/y.txt"}});
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(slurp(dl + "/real/y.txt"), "fetched");
}

TEST_F(Files, WriteFileTakesAFullPath) {
  std::vector<std::string> lines;
  std::string path = home.path() + "/w.bin";
  // write_file takes the path as given, not under Downloads, and answers null.
  auto a = run_printing("write_file", {{"path", path}, {"contents", "QUI"}}, lines);
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, "null");
  EXPECT_EQ(slurp(path), "AB");
  EXPECT_EQ(lines, (std::vector<std::string>{"Writing file to: " + path,
                                             "File written successfully: " + path}));

  // A failed decode prints the error as its last line and leaves the earlier file as it was.
  a = run_printing("write_file", {{"path", path}, {"contents", "QR=="}}, lines);
  EXPECT_EQ(a.payload, "Failed to decode base64 content: Invalid last symbol 82, offset 1.");
  EXPECT_EQ(lines.back(), a.payload);
  EXPECT_EQ(slurp(path), "AB");

  a = run("write_file", {{"path", home.path() + "/none/w.bin"}, {"contents", "QQ"}});
  EXPECT_EQ(a.payload, "Failed to write file: No such file or directory (os error 2)");
}

TEST_F(Files, CreateAndExistsDir) {
  std::vector<std::string> lines;
  std::string deep = home.path() + "/a/b/c";
  // recursive false still creates the missing parents a and b.
  auto a = run_printing("create_dir", {{"path", deep}, {"recursive", false}}, lines);
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(lines, (std::vector<std::string>{"Creating directory: " + deep,
                                             "Directory created successfully: " + deep}));
  // Creating a folder that already exists is not an error.
  EXPECT_TRUE(run("create_dir", {{"path", deep}, {"recursive", true}}).ok);

  std::ofstream(home.path() + "/file") << "x";
  a = run_printing("create_dir", {{"path", home.path() + "/file"}, {"recursive", true}}, lines);
  // A file in the way gives "File exists", and a path through a file gives "Not a directory".
  EXPECT_EQ(a.payload, "Failed to create directory: File exists (os error 17)");
  EXPECT_EQ(lines.back(), a.payload);
  a = run("create_dir", {{"path", home.path() + "/file/sub"}, {"recursive", true}});
  EXPECT_EQ(a.payload, "Failed to create directory: Not a directory (os error 20)");

  // Leaving out recursive is an argument error raised before anything is created.
  a = run("create_dir", {{"path", home.path() + "/nope"}});
  EXPECT_EQ(a.payload,
            "invalid args `recursive` for command `create_dir`: command create_dir missing "
            "required key recursive");
  EXPECT_FALSE(fs::exists(home.path() + "/nope"));

  // exists_dir answers true for the plain file at home/file as well, and false for a missing path
  // and for the empty path.
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {deep, true}, {home.path() + "/file", true}, {home.path() + "/missing", false}, {"", false}};
  for (const auto& c : cases) {
    a = run_printing("exists_dir", {{"path", c.path}}, lines);
    EXPECT_EQ(a.payload, c.want ? "true" : "false") << c.path;
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Checking if directory exists: " + c.path,
                         "Directory " + c.path + " exists: " + (c.want ? "true" : "false")}));
  }
}

TEST_F(Files, InlineCommandsAnswerBeforeDispatchReturns) {
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"exists_dir", {{"path", "/"}}},
           {"get_downloads_dir", json::object()},
           {"create_dir", {{"path", home.path() + "/i"}, {"recursive", true}}}}) {
    // These commands answer within the dispatch call, so the future is ready even with a zero
    // wait.
    auto future = test::send(services, name, args);
    EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready) << name;
  }
}

TEST_F(Files, DownloadsDirFollowsUserDirs) {
  std::vector<std::string> lines;
  auto a = run_printing("get_downloads_dir", json::object(), lines);
  EXPECT_EQ(a.json(), home.downloads());
  EXPECT_EQ(lines, (std::vector<std::string>{"Getting downloads directory",
                                             "Downloads directory: " + home.downloads()}));

  fs::create_directories(home.path() + "/.config");
  // $HOME is expanded and an absolute quoted path used as is. A commented line, an unquoted
  // relative value or another key leave the default home/Downloads.
  struct Case {
    std::string line, want;
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Fetched Files\"", home.path() + "/Fetched Files"},
      {"XDG_DOWNLOAD_DIR=\"/srv/dl\"", "/srv/dl"},
      {"# XDG_DOWNLOAD_DIR=\"/commented\"", home.downloads()},
      {"XDG_DOWNLOAD_DIR=relative", home.downloads()},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", home.downloads()},
  };
  for (const auto& c : cases) {
    std::ofstream(home.path() + "/.config/user-dirs.dirs") << "# written by a test\n"
                                                           << c.line << "\n";
    EXPECT_EQ(run("get_downloads_dir", json::object()).json(), c.want) << c.line;
  }
  fs::create_directories(home.path() + "/cfg");
  // XDG_CONFIG_HOME moves where user-dirs.dirs is read from, so home/cfg wins over home/.config.
  std::ofstream(home.path() + "/cfg/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Other\"\n";
  ::setenv("XDG_CONFIG_HOME", (home.path() + "/cfg").c_str(), 1);
  EXPECT_EQ(run("get_downloads_dir", json::object()).json(), home.path() + "/Other");
  ::unsetenv("XDG_CONFIG_HOME");
  // Asking for the folder does not create it.
  EXPECT_FALSE(fs::exists(home.path() + "/Other"));
}

class Downloads : public test::NetBackend {
 protected:
  void SetUp() override {
    NetBackend::SetUp();
    // file makes a handler that serves a fixed body with the given Content-Type.
    auto file = [](std::string body, std::string type) {
      return [body, type](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, type.c_str());
      };
    };
    server.server.Get("/file", file("hello", "text/plain"));
    server.server.Get("/zip/archive", file("PK", "application/octet-stream"));
    server.server.Get("/typed", file("PK", "application/zip; x=y"));
    // The Content-Type value carries non-ASCII bytes, to see how such a header is printed.
    server.server.Get("/odd-type", file("x", "text/plain; name=caf\xc3\xa9"));
    server.server.Get("/empty",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    server.server.Get("/odd-status",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 299; });
    // /hop/n redirects to /hop/n-1 and /hop/0 to /file, so /hop/n takes n+1 redirects: /hop/9
    // takes ten.
    server.server.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      res.set_redirect(n == 0 ? "/file" : "/hop/" + std::to_string(n - 1));
    });
    server.start();
  }

  test::Answer download(const std::string& path, const std::string& name,
                        std::vector<std::string>& lines) {
    return run_printing("download_file", {{"url", server.base() + path}, {"filename", name}},
                        lines);
  }

  // Started in SetUp only after every route is added.
  test::LoopbackServer server;
};

TEST_F(Downloads, WritesTheBodyAndPrintsItsSteps) {
  std::vector<std::string> lines;
  auto a = download("/file", "hello.txt", lines);
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, "null");
  std::string target = home.downloads() + "/hello.txt";
  EXPECT_EQ(slurp(target), "hello");
  // The steps are the request, the full target, the file name, the Content-Type as received, then
  // success.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Download requested from: " + server.base() + "/file",
                       "Saving to: " + target,
                       "Using filename: hello.txt",
                       "Content type of download: text/plain",
                       "File downloaded successfully to: " + target,
                   }));
}

TEST_F(Downloads, ZipRenaming) {
  // The cases show .zip appended when the URL contains zip or the type is application/zip, unless
  // the name already ends in lower-case .zip. Only /typed, where the type alone points to ZIP,
  // prints the "Detected ZIP file" line.
  struct Case {
    std::string path, name, want;
    bool renamed_by_type;
  } cases[] = {
      {"/zip/archive", "report.zip", "report.zip", false},
      {"/zip/archive", "report.ZIP", "report.ZIP.zip", false},
      {"/typed?zip=1", "from-url.zip", "from-url.zip", false},
      {"/typed", "typed", "typed.zip", true},
      {"/typed?t=application/zip", "both", "both.zip", false},
      {"/file", "plain", "plain", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    auto a = download(c.path, c.name, lines);
    ASSERT_TRUE(a.ok) << c.name << ": " << a.payload;
    std::string target = home.downloads() + "/" + c.want;
    EXPECT_TRUE(fs::exists(target)) << c.want;
    EXPECT_EQ(lines.back(), "File downloaded successfully to: " + target);
    bool renamed = std::find(lines.begin(), lines.end(),
                             "Detected ZIP file, renamed to: " + target) != lines.end();
    EXPECT_EQ(renamed, c.renamed_by_type) << c.name;
  }
  // The renamed download leaves no file under the name asked for.
  EXPECT_FALSE(fs::exists(home.downloads() + "/typed"));
}

TEST_F(Downloads, ContentTypeLine) {
  // The header is printed as received, parameters included. A 204 without Content-Type prints no
  // line, and the non-ASCII value prints as empty.
  struct Case {
    std::string path;
    std::optional<std::string> line;
  } cases[] = {
      {"/typed", "Content type of download: application/zip; x=y"},
      {"/empty", std::nullopt},
      {"/odd-type", "Content type of download: "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    auto a = download(c.path, "t", lines);
    ASSERT_TRUE(a.ok) << c.path << ": " << a.payload;
    auto found = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.rfind("Content type of download:", 0) == 0;
    });
    if (c.line)
      EXPECT_EQ(found == lines.end() ? "<none>" : *found, *c.line) << c.path;
    else
      EXPECT_EQ(found, lines.end()) << c.path;
  }
}

TEST_F(Downloads, StatusAndRedirects) {
  std::vector<std::string> lines;
  auto a = download("/empty", "empty.bin", lines);
  ASSERT_TRUE(a.ok) << a.payload;
  // A 204 succeeds and leaves an empty file.
  EXPECT_EQ(fs::file_size(home.downloads() + "/empty.bin"), 0u);

  a = download("/missing", "missing.bin", lines);
  // A 404 is answered with its code and reason phrase, and no file is created.
  EXPECT_EQ(a.payload, "Download failed with status: 404 Not Found");
  EXPECT_FALSE(fs::exists(home.downloads() + "/missing.bin"));
  EXPECT_EQ(lines.size(), 3u) << "failures are answered, not printed";

  // 299 is a 2xx code without a standard phrase and still counts as success.
  a = download("/odd-status", "odd.bin", lines);
  EXPECT_TRUE(a.ok) << a.payload;

  a = download("/hop/9", "hops.txt", lines);  // ten redirects
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(slurp(home.downloads() + "/hops.txt"), "hello");

  // One redirect past ten fails and leaves no file.
  a = download("/hop/10", "too-far.txt", lines);  // eleven
  EXPECT_EQ(a.payload.rfind("Failed to download file: error following redirect for url (", 0), 0u)
      << a.payload;
  EXPECT_FALSE(fs::exists(home.downloads() + "/too-far.txt"));
}

TEST_F(Downloads, AddressesThatAreNoWebUrls) {
  // Only web URLs are fetched: another scheme, an empty or relative address and a host-less URL
  // fail while the request is built.
  struct Case {
    std::string url, want;
  } cases[] = {
      {"blob:http://localhost/1b2c",
       "Failed to download file: builder error for url (blob:http://localhost/1b2c): URL scheme is "
       "not allowed"},
      {"", "Failed to download file: builder error: relative URL without a base"},
      {"/files/a", "Failed to download file: builder error: relative URL without a base"},
      {"http://", "Failed to download file: builder error: empty host"},
  };
  for (const auto& c : cases) {
    auto a = run("download_file", {{"url", c.url}, {"filename", "x"}});
    EXPECT_EQ(a.payload, c.want) << c.url;
  }
}

TEST_F(Downloads, AServerThatIsNotThereNamesTheConnection) {
  // closed_address gives an address with nothing listening, so the connection is refused.
  const std::string url = test::closed_address() + "/f";
  auto a = run("download_file", {{"url", url}, {"filename", "f.txt"}});
  EXPECT_EQ(a.payload, "Failed to download file: error sending request for url (" + url +
                           "): connection refused");
  EXPECT_FALSE(fs::exists(home.downloads() + "/f.txt"));
}

TEST_F(Downloads, UsesTheEnvironmentProxy) {
  test::LoopbackServer proxy;
  std::string asked;
  proxy.server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    asked = req.target;
    res.set_content("from proxy", "text/plain");
  });
  proxy.start();
  ::setenv("http_proxy", proxy.base().c_str(), 1);
  // With http_proxy set to proxy, the request for the fixture server goes to proxy instead.
  std::vector<std::string> lines;
  auto a = download("/file", "p.txt", lines);
  ::unsetenv("http_proxy");
  // The variable is unset before this assertion, which may return, so it cannot reach later tests.
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(slurp(home.downloads() + "/p.txt"), "from proxy");
  // A proxy receives the full URL as its request target, which shows the request went through it.
  EXPECT_EQ(asked, server.base() + "/file");
}

}  // namespace

namespace {

TEST_F(Downloads, ABodyCutShortIsAReadFailure) {
  // Content-Length promises 100 bytes but only five follow before the connection ends.
  test::RawServer cut(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nshort");
  std::vector<std::string> lines;
  auto a =
      run_printing("download_file", {{"url", cut.base() + "/f"}, {"filename", "cut.txt"}}, lines);
  EXPECT_EQ(
      a.payload.rfind("Failed to read file contents: request or response body error for url (" +
                          cut.base() + "/f): ",
                      0),
      0u)
      << a.payload;
  EXPECT_FALSE(fs::exists(home.downloads() + "/cut.txt"));
  // The Content-Type line is the last one printed, and neither success nor the failure is printed.
  EXPECT_EQ(lines.back(), "Content type of download: text/plain");
}

// The folder's entries with their contents.
std::map<std::string, std::string> entries(const fs::path& folder) {
  // Maps each entry name in the folder to its contents, so a folder can be compared before and
  // after.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    out[e.path().filename().string()] = slurp(e.path());
  return out;
}

// A transfer that does not complete leaves the folder as it was: nothing under the final name,
// no staged file, an earlier file of that name untouched.
TEST_F(Downloads, AnUnfinishedTransferLeavesTheFolderAsItWas) {
  // 256 KiB of body against ten million declared bytes, so many pieces arrive before the cut.
  std::string big(256 * 1024, 'x');
  test::RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n" + big);
  // Sends only the header promising ten bytes, then ends the connection.
  test::RawServer reset_after_head("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
  struct Case {
    const char* what;
    std::string url;
    std::map<std::string, std::string> before;
    std::string want_start;
  } cases[] = {
      {"cut after many pieces",
       cut.base() + "/f",
       {},
       "Failed to read file contents: request or response body error for url ("},
      {"cut over an earlier file",
       cut.base() + "/f",
       {{"f.bin", "earlier"}},
       "Failed to read file contents: request or response body error for url ("},
      {"no body at all",
       reset_after_head.base() + "/f",
       {{"f.bin", "earlier"}},
       "Failed to read file contents: request or response body error for url ("},
  };
  for (const auto& c : cases) {
    fs::remove_all(home.downloads());
    fs::create_directories(home.downloads());
    for (const auto& [name, content] : c.before)
      std::ofstream(home.downloads() + "/" + name) << content;
    auto a = run("download_file", {{"url", c.url}, {"filename", "f.bin"}});
    EXPECT_EQ(a.payload.rfind(c.want_start, 0), 0u) << c.what << ": " << a.payload;
    // Comparing the whole folder catches a partial file under the final name, a staged file left
    // behind, or a change to the earlier f.bin.
    EXPECT_EQ(entries(home.downloads()), c.before) << c.what;
  }
}

TEST_F(Downloads, ABodyOfManyPiecesArrivesWholeAndReplacesTheFile) {
  std::string body;
  // Numbered lines up to at least 8 MiB, so the body comes in many pieces and any lost or
  // reordered piece changes the content.
  for (int i = 0; body.size() < 8 * 1024 * 1024; ++i) body += std::to_string(i) + "\n";
  server.server.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  // An earlier, different file of the same name must be replaced.
  std::ofstream(home.downloads() + "/big.bin") << "earlier, longer than nothing";
  std::vector<std::string> lines;
  auto a = download("/big", "big.bin", lines);
  ASSERT_TRUE(a.ok) << a.payload;
  // EXPECT_TRUE on == keeps a failure from printing two 8 MiB strings.
  EXPECT_TRUE(slurp(home.downloads() + "/big.bin") == body);
  // A single entry means no staged file is left beside big.bin.
  EXPECT_EQ(entries(home.downloads()).size(), 1u);
}

}  // namespace

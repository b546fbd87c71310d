// The resolved capability of this build, the ACL check against it, and the resolution of a
// capability file against the permission catalogue.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/acl.hpp"
#include "host/capability_resolve.hpp"
#include "host/context.hpp"

namespace {

using nlohmann::json;

// Built once from the generated data and shared by every test; the function-local static makes
// construction lazy and single.
const host::Context& context() {
  static const host::Context c = host::build_context(host::generated_context_data());
  return c;
}

// The main-window capability as JSON: one window and four permission identifiers. The Resolve
// tests vary its permissions.
json main_capability() {
  return {{"identifier", "main-window"},
          {"windows", {"main"}},
          {"permissions", {"dialog:default", "dialog:allow-message", "http:default", "os:default"}}};
}

TEST(Capability, GrantsExactlyTheSixteenCommandsInKeyOrder) {
  // Entries are in command-key order with their grant counts. dialog.message has two grants
  // because dialog:default and dialog:allow-message both grant it; the Resolve test without the
  // extra permission sees one.
  const std::vector<std::pair<std::string, std::size_t>> want = {
      {"dialog.ask", 1},       {"dialog.confirm", 1},     {"dialog.message", 2},        {"dialog.open", 1},
      {"dialog.save", 1},      {"http.fetch", 1},         {"http.fetch_cancel", 1},     {"http.fetch_read_body", 1},
      {"http.fetch_send", 1},  {"os.arch", 1},            {"os.exe_extension", 1},      {"os.family", 1},
      {"os.locale", 1},        {"os.os_type", 1},         {"os.platform", 1},           {"os.version", 1},
  };
  const auto& cap = context().capability;
  // ASSERT stops the test when the sizes differ, so cap[i] never runs past the end.
  ASSERT_EQ(cap.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(cap[i].command, want[i].first);
    EXPECT_EQ(cap[i].grants.size(), want[i].second) << want[i].first;
    EXPECT_EQ(cap[i].context, host::ExecutionContext::local);
    // Every grant is limited to the window "main", with no webviews and no scope.
    for (const auto& g : cap[i].grants) {
      ASSERT_EQ(g.windows.size(), 1u);
      EXPECT_EQ(g.windows[0], "main");
      EXPECT_TRUE(g.webviews.empty());
      EXPECT_FALSE(g.scope.has_value());
    }
  }
}

TEST(Acl, MainWindowMayCallTheGrantedCommandsAndNoOther) {
  struct Case {
    const char* identifier;
    const char* window;
    bool allowed;
  };
  // Both the command and the window must match exactly, case included. A trailing space, a capital
  // letter or an added suffix is refused, and a command outside the capability is refused even
  // from main.
  const Case cases[] = {
      {"dialog.confirm", "main", true},   {"dialog.message", "main", true}, {"http.fetch_send", "main", true},
      {"os.platform", "main", true},      {"shell.open", "main", false},    {"app.version", "main", false},
      {"fs.write_file", "main", false},   {"os.hostname", "main", false},   {"window.close", "main", false},
      {"dialog.confirm", "other", false}, {"dialog.confirm", "Main", false}, {"dialog.confirm", "main2", false},
      {"dialog.Confirm", "main", false},  {"dialog.confirm ", "main", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host::acl_allows(context().capability, c.identifier, c.window, host::ExecutionContext::local), c.allowed)
        << c.identifier << " from " << c.window;
}

TEST(Acl, ServiceCommandsAreTheOnesWithAServicePrefix) {
  // A service command is a known lower-case service prefix, a dot and a name. save_flow has no
  // prefix, nothing.here has an unknown one, and Dialog.confirm and .confirm fail on the prefix.
  const std::pair<const char*, bool> cases[] = {
      {"dialog.confirm", true}, {"shell.open", true},  {"app.version", true},  {"fs.write_file", true},
      {"http.fetch", true},     {"os.arch", true},     {"window.close", true}, {"event.listen", true},
      {"save_flow", false},     {"get_flow", false},   {"dialog", false},      {"nothing.here", false},
      {"Dialog.confirm", false}, {".confirm", false},  {"", false},
  };
  for (const auto& [name, service] : cases) EXPECT_EQ(host::is_service_command(name), service) << name;
}

TEST(Acl, WindowPatternsAreGlobs) {
  // * matches any run, including an empty one, and ? matches exactly one character. The whole text
  // must match, so m*n fails on mains. The empty pattern does not match main.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"main", "main", true},   {"main", "main2", false},  {"*", "anything", true}, {"*", "", true},
      {"ma?n", "main", true},   {"ma?n", "man", false},    {"m*n", "main", true},   {"m*n", "mains", false},
      {"*-view", "a-view", true}, {"", "main", false},
  };
  for (const auto& [pattern, text, match] : cases) EXPECT_EQ(host::glob_match(pattern, text), match) << pattern << " " << text;
}

TEST(Resolve, TheProjectCapabilityResolvesToTheBuiltGrant) {
  // Resolving the capability JSON must reproduce the built table: the same commands, each with the
  // same grant count.
  const auto resolved = host::resolve_capability(context().catalogue, main_capability());
  ASSERT_EQ(resolved.grants.size(), context().capability.size());
  for (const auto& entry : context().capability)
    EXPECT_EQ(resolved.grants.at(std::string(entry.command)), static_cast<int>(entry.grants.size()));
  EXPECT_EQ(resolved.windows, std::vector<std::string>{"main"});
}

TEST(Resolve, WithoutTheExtraMessagePermissionMessageStaysGrantedOnce) {
  json cap = main_capability();
  // Without dialog:allow-message there are still sixteen commands; only dialog.message drops from
  // two grants to one.
  cap["permissions"] = {"dialog:default", "http:default", "os:default"};
  const auto resolved = host::resolve_capability(context().catalogue, cap);
  EXPECT_EQ(resolved.grants.size(), 16u);
  EXPECT_EQ(resolved.grants.at("dialog.message"), 1);
}

TEST(Resolve, DefaultSetsLeaveOutHostnameAndShellHoldsOnlyOpen) {
  json cap = main_capability();
  cap["permissions"] = {"os:default", "shell:default"};
  const auto resolved = host::resolve_capability(context().catalogue, cap);
  EXPECT_FALSE(resolved.grants.contains("os.hostname"));
  EXPECT_TRUE(resolved.grants.contains("shell.open"));
  // Eight is the seven os commands of os:default (hostname excluded) plus shell.open.
  EXPECT_EQ(resolved.grants.size(), 8u);
}

TEST(Resolve, DenyWinsAndUnknownPermissionsFailTheBuild) {
  json cap = main_capability();
  // A deny entry removes a command that a default set grants, and the rest of that set stays.
  cap["permissions"] = {"dialog:default", "dialog:deny-confirm"};
  const auto resolved = host::resolve_capability(context().catalogue, cap);
  EXPECT_FALSE(resolved.grants.contains("dialog.confirm"));
  EXPECT_TRUE(resolved.grants.contains("dialog.ask"));

  // An unknown permission, an unknown set, a name without a colon and an unknown core entry must
  // each throw runtime_error rather than be skipped.
  for (const char* bad : {"dialog:allow-everything", "nosuch:default", "dialog", "core:nothing"}) {
    cap["permissions"] = {bad};
    EXPECT_THROW(host::resolve_capability(context().catalogue, cap), std::runtime_error) << bad;
  }
}

TEST(Resolve, CoreDefaultReachesTheCoreSetsButNotTheServices) {
  json cap = main_capability();
  cap["permissions"] = {"core:default"};
  const auto resolved = host::resolve_capability(context().catalogue, cap);
  EXPECT_TRUE(resolved.grants.contains("app.version"));
  EXPECT_TRUE(resolved.grants.contains("window.title"));
  // No dialog or shell command may appear, because core:default stops short of the service
  // permissions.
  for (const auto& [command, count] : resolved.grants) {
    EXPECT_EQ(command.rfind("dialog.", 0), std::string::npos) << command;
    EXPECT_EQ(command.rfind("shell.", 0), std::string::npos) << command;
  }
}

}  // namespace

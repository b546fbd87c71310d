// What the window does when its page's process ends, and again soon after it came back; which
// reply tokens the page may name.

#include "host/page_end.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "host/reply_token.hpp"

namespace {

using host::PageEnds;
using host::PageEndStep;
using std::chrono::seconds;
using enum host::PageEndStep;

TEST(PageEnds, BringsThePageBackThenTheSessionsPageThenAsks) {
  // Each event: an end, or a finished load, at a second after the start.
  struct Event {
    bool end;
    int at;
  };
  struct Case {
    const char* what;
    std::vector<Event> events;
    std::vector<PageEndStep> want;  // the step of each end, in order
  };
  const Case cases[] = {
      {"one end", {{true, 0}}, {reload}},
      {"ends far apart each reload",
       {{true, 0}, {false, 1}, {true, 20}, {false, 21}, {true, 40}},
       {reload, reload, reload}},
      {"an end within 10 s of the reloaded page goes to Sessions",
       {{true, 0}, {false, 2}, {true, 11}},
       {reload, sessions}},
      {"exactly 10 s after the load is not soon",
       {{true, 0}, {false, 2}, {true, 12}},
       {reload, reload}},
      {"an end while the reloaded page still loads is soon",
       {{true, 0}, {true, 30}},
       {reload, sessions}},
      {"a third soon end asks, and so does every one after",
       {{true, 0}, {false, 1}, {true, 2}, {false, 3}, {true, 4}, {false, 5}, {true, 6}},
       {reload, sessions, ask, ask}},
      {"a page that stays past the bound starts the count again",
       {{true, 0}, {false, 1}, {true, 2}, {false, 3}, {true, 30}, {false, 31}, {true, 32}},
       {reload, sessions, reload, sessions}},
      {"a load with no end before it does not count", {{false, 0}, {true, 1}}, {reload}},
  };
  for (const Case& c : cases) {
    PageEnds ends;
    const auto start = PageEnds::Clock::time_point{};
    std::vector<PageEndStep> got;
    for (const Event& e : c.events) {
      if (e.end)
        got.push_back(ends.ended(start + seconds(e.at)));
      else
        ends.loaded(start + seconds(e.at));
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(PageEnds, TheWordForTheNextDocumentIsAFrozenObject) {
  EXPECT_EQ(host::page_ended_script("crashed", true),
            "Object.defineProperty(window, '__HOST_PAGE_ENDED__', { value: "
            "Object.freeze({\"reason\":\"crashed\",\"sessions\":true}), writable: false, "
            "configurable: false });");
}

TEST(ReplyToken, OnlyThePagesOwnFormGetsAPush) {
  struct Case {
    const char* token;
    bool want;
  };
  const Case cases[] = {
      {"0123456789abcdef0123456789abcdef", true},
      {"1", false},  // a page of the old form said only that it takes a push
      {"", false},
      {"0123456789abcdef0123456789abcde", false},
      {"0123456789ABCDEF0123456789ABCDEF", false},
      {"0123456789abcdef0123456789abcdef\"", false},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(host::is_reply_token(c.token), c.want) << c.token;
}

}  // namespace

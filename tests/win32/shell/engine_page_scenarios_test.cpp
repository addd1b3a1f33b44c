// The page's side of the Windows program on the stand-in engine: what a failing renderer, a
// reload, a native dialog, the page's script dialogs and a drop do to the page's requests,
// answers and events, and what the engine is told to keep of what the page shows. Drags from
// other programs are in engine_drag_scenarios_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "standin_run.hpp"

namespace vyre::standin_test {
namespace {

const std::string PAGE_START = std::string(PAGE) + "index.html";

// The messages the program posted to the page that hold `text`, in order.
std::vector<std::string> posted_holding(const std::vector<std::string>& lines, std::string_view text) {
  std::vector<std::string> found;
  for (const auto& line : lines) {
    if (line.starts_with("posted ") && line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

TEST(EnginePage, AnUnresponsiveRendererKeepsThePageAndOneThatEndedLoadsItAgain) {
  StandinRun run(R"(process-failed 2
message {"id":1,"cmd":"recent_vaults","args":"{}"}
await "id":1
process-failed 1
message {"id":1,"cmd":"recent_vaults","args":"{}"}
await "id":1,
)");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_for_line("steps-done")) << run.log_text();
  const auto lines = run.log();
  const std::size_t unresponsive = line_index(lines, "step process-failed 2");
  const std::size_t ended = line_index(lines, "step process-failed 1");
  ASSERT_LT(ended, lines.size());
  // The busy page answered where it was; the first reload came when its renderer had gone.
  EXPECT_LT(unresponsive, ended);
  EXPECT_GT(line_index(lines, "reload"), ended) << run.log_text();
  EXPECT_TRUE(run.wait_for_line("document " + PAGE_START, 0, ended));
  EXPECT_EQ(posted_holding(lines, R"("kind":"reply","id":1,"ok":true)").size(), 2u) << run.log_text();
}

TEST(EnginePage, AnswersAndEventsFlowWhileADialogIsOpenAndReachOnlyTheDocumentThatAsked) {
  // The first page asks for a message box and is replaced while the box is open (reloaded, or
  // its browser exits and the web view is made again from inside the box's loop); the new
  // page's request of the same number is answered at once, and the box's own answer, when it
  // closes, goes nowhere.
  for (const std::string replaced : {"navigate http://vyrestone.localhost/index.html", "process-failed 0"}) {
    SCOPED_TRACE(replaced);
    StandinRun run(R"(message {"id":1,"cmd":"plugin:dialog|message","args":"{\"message\":\"held open\"}"}
await-log dialog-opened
)" + replaced + R"(
message {"id":1,"cmd":"get_settings","args":"{}"}
await "theme"
close-dialog
message {"id":2,"cmd":"recent_vaults","args":"{}"}
await "id":2,
)");
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for_line("steps-done")) << run.log_text();
    const auto lines = run.log();
    const auto first_replies = posted_holding(lines, R"("kind":"reply","id":1,)");
    ASSERT_EQ(first_replies.size(), 1u) << run.log_text();
    EXPECT_NE(first_replies[0].find("\"theme\""), std::string::npos) << first_replies[0];
    // The new page's answer came while the box was still open.
    const std::size_t answered = line_index(lines, first_replies[0]);
    const std::size_t closing = line_index(lines, "dialog-closing");
    EXPECT_LT(line_index(lines, "step " + replaced), answered);
    EXPECT_LT(answered, closing);
    EXPECT_TRUE(has_line(lines, "dialog-gone"));
    EXPECT_EQ(posted_holding(lines, R"("kind":"reply","id":2,"ok":true)").size(), 1u);
    // The box was made from the queue, none of the engine's calls into the program under way.
    EXPECT_TRUE(dialogs_made_outside_handlers(lines)) << run.log_text();
  }
}

// A box open as its page goes, pressed OK once the page shown next has loaded or while the web
// view made next has yet to load it, answers nothing: a confirm is not accepted (its deferral is
// still completed while its web view takes calls), and a message box's answer does not reach the
// page shown next, whose own request of the same number is answered once.
TEST(EnginePage, ABoxPressedAfterItsPageWentAnswersNothing) {
  struct Row {
    std::string box;       // opens the box; a request for one is number 3
    std::string going;     // how the page goes, and the box is pressed
    bool pressed_before_the_next_document;
    std::string answer;    // what the engine logs of a script dialog's answer once completed
  };
  const Row rows[] = {
      // The renderer exits and the page is loaded again, then OK is pressed.
      {"dialog confirm Sure?", "process-failed 1\nclose-dialog", false, "dialog 1 accepted 0"},
      // The browser exits and OK is pressed as the next controller is made, before its page loads.
      {R"(message {"id":3,"cmd":"plugin:dialog|message","args":"{\"message\":\"Sure?\"}"})",
       "close-dialog-at-next-controller\nprocess-failed 0", true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.box + " / " + row.going);
    StandinRun run(row.box + "\nawait-log dialog-opened\n" + row.going +
                   "\nmessage {\"id\":3,\"cmd\":\"get_settings\",\"args\":\"{}\"}\nawait \"theme\"\n");
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for_line("steps-done")) << run.log_text();
    // The new page's own answer, which the box's, were it sent, would have come before.
    ASSERT_TRUE(run.wait_until([](const std::vector<std::string>& lines) {
      const auto replies = posted_holding(lines, R"("kind":"reply","id":3,)");
      return std::ranges::any_of(replies, [](const std::string& reply) { return reply.contains("\"theme\""); });
    })) << run.log_text();
    ASSERT_TRUE(run.close_window());
    EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
    const auto lines = run.log();
    ASSERT_TRUE(has_line(lines, "dialog-gone")) << run.log_text();
    const auto after_going = lines_from(lines, "step " + row.going.substr(0, row.going.find('\n')));
    EXPECT_EQ(line_index(after_going, "dialog-closing") < line_index(after_going, "document " + PAGE_START),
              row.pressed_before_the_next_document)
        << run.log_text();
    EXPECT_EQ(posted_holding(lines, R"("kind":"reply","id":3,)").size(), 1u) << run.log_text();
    if (!row.answer.empty()) {
      EXPECT_TRUE(has_line(lines, row.answer)) << run.log_text();
    }
    EXPECT_TRUE(dialogs_made_outside_handlers(lines)) << run.log_text();
    EXPECT_TRUE(has_line(lines, "end references 0")) << run.log_text();
  }
}

// The page's confirm becomes a native box whose OK accepts it; when the browser exits while the
// box is open, the box's answer goes nowhere: the closed web view's dialog is neither accepted
// nor completed, only let go of.
TEST(EnginePage, AScriptDialogIsAnsweredFromItsBoxUnlessItsWebViewWentMeanwhile) {
  for (const bool browser_exits : {false, true}) {
    SCOPED_TRACE(browser_exits);
    StandinRun run(std::string("dialog confirm Sure?\nawait-log dialog-opened\n") +
                   (browser_exits ? "process-failed 0\n" : "") +
                   "close-dialog\nmessage {\"id\":1,\"cmd\":\"recent_vaults\",\"args\":\"{}\"}\nawait \"id\":1,\n");
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for_line("steps-done")) << run.log_text();
    ASSERT_TRUE(run.wait_for_line("dialog-gone")) << run.log_text();
    if (!browser_exits) {
      EXPECT_TRUE(run.wait_for_line("dialog 1 accepted 1")) << run.log_text();
    } else {
      // The new web view's page shows; the old one's dialog had no answer.
      ASSERT_TRUE(run.wait_until([](const std::vector<std::string>& lines) {
        return lines_starting(lines, "document " + PAGE_START) == 2;
      })) << run.log_text();
    }
    EXPECT_TRUE(dialogs_made_outside_handlers(run.log())) << run.log_text();
    ASSERT_TRUE(run.close_window());
    EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
    const auto lines = run.log();
    EXPECT_EQ(has_line(lines, "dialog 1 accepted"), !browser_exits) << run.log_text();
    EXPECT_TRUE(has_line(lines, "end references 0")) << run.log_text();
  }
}

// The page raises a script dialog and its browser exits in the same turn of the engine, before
// the window's queue runs: no box is shown for the gone page, nothing reaches its web view,
// controller, dialog or deferral (the run fails on any such call), and the web view is made
// again at once, its old controller given back without a call.
TEST(EnginePage, ADialogRaisedAsTheBrowserExitsShowsNoBoxAndHoldsUpNoRestart) {
  for (const std::string kind : {"alert", "confirm", "prompt", "beforeunload"}) {
    SCOPED_TRACE(kind);
    StandinRun run("dialog-and-browser-exit " + kind +
                   " Sure?\nmessage {\"id\":1,\"cmd\":\"recent_vaults\",\"args\":\"{}\"}\nawait \"id\":1,\n");
    ASSERT_TRUE(run.start());
    // A box for the gone page would hold up the restart and every step after it.
    ASSERT_TRUE(run.wait_until([](const std::vector<std::string>& lines) {
      return has_line(lines, "steps-done") || has_line(lines, "dialog-opened ");
    })) << run.log_text();
    ASSERT_FALSE(has_line(run.log(), "dialog-opened ")) << run.log_text();
    ASSERT_TRUE(run.wait_for_line(R"(posted {"kind":"reply","id":1,"ok":true)")) << run.log_text();
    const auto lines = run.log();
    EXPECT_EQ(lines_starting(lines, "document " + PAGE_START), 2u) << run.log_text();
    // Only the prompt, which the window refuses in its handler, had its answer.
    EXPECT_EQ(has_line(lines, "dialog "), kind == "prompt") << run.log_text();
    const auto after_exit = lines_from(lines, "controller-lost-browser");
    EXPECT_LT(line_index(after_exit, "controller-freed"), line_index(after_exit, "create-environment ")) << run.log_text();
    EXPECT_FALSE(has_line(lines, "controller-closed")) << run.log_text();
    ASSERT_TRUE(run.close_window());
    EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
    EXPECT_TRUE(has_line(run.log(), "end references 0")) << run.log_text();
    EXPECT_EQ(run.error_output(), "");
  }
}

// How the page that asked went, in the same turn of the engine as its asking.
enum class GoneBy { browser_exit, renderer_exit };

// Runs `asking` (a step that asks for a box as the page goes, request id 7) and then a request of
// the page shown next: no box is shown for the gone document, its request has no answer, a script
// dialog's deferral is completed with `dialog_answer` (when given), the page is shown again once
// (by a new web view after a browser exit, a reload after a renderer exit) and answered, and the
// program ends cleanly.
void expect_no_box_for_the_gone_page(const std::string& asking, GoneBy gone, const std::string& dialog_answer = "") {
  SCOPED_TRACE(asking);
  StandinRun run(asking + "\nmessage {\"id\":1,\"cmd\":\"recent_vaults\",\"args\":\"{}\"}\nawait \"id\":1,\n");
  ASSERT_TRUE(run.start());
  // A box for the gone page would hold up every step after it (and a restart with them).
  ASSERT_TRUE(run.wait_until([](const std::vector<std::string>& lines) {
    return has_line(lines, "steps-done") || has_line(lines, "dialog-opened ");
  })) << run.log_text();
  ASSERT_FALSE(has_line(run.log(), "dialog-opened ")) << run.log_text();
  ASSERT_TRUE(run.wait_for_line(R"(posted {"kind":"reply","id":1,"ok":true)")) << run.log_text();
  if (!dialog_answer.empty()) {
    EXPECT_TRUE(run.wait_for_line(dialog_answer)) << run.log_text();
  }
  if (gone == GoneBy::browser_exit) {
    const auto after_exit = lines_from(run.log(), "controller-lost-browser");
    EXPECT_EQ(lines_starting(after_exit, "document " + PAGE_START), 1u) << run.log_text();
    EXPECT_LT(line_index(after_exit, "controller-freed"), line_index(after_exit, "create-environment ")) << run.log_text();
  } else {
    const auto after_exit = lines_from(run.log(), "step " + asking);
    EXPECT_EQ(lines_starting(after_exit, "reload"), 1u) << run.log_text();
    EXPECT_EQ(lines_starting(after_exit, "document " + PAGE_START), 1u) << run.log_text();
  }
  ASSERT_TRUE(run.close_window());
  EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
  const auto lines = run.log();
  EXPECT_TRUE(posted_holding(lines, R"("id":7,)").empty()) << run.log_text();
  EXPECT_TRUE(has_line(lines, "end references 0")) << run.log_text();
  EXPECT_EQ(run.error_output(), "");
}

const std::string BOX_REQUESTS[] = {
    R"({"id":7,"cmd":"plugin:dialog|message","args":"{\"message\":\"Sure?\"}"})",
    R"({"id":7,"cmd":"plugin:dialog|open","args":"{\"options\":{\"multiple\":true}}"})",
    R"({"id":7,"cmd":"plugin:dialog|save","args":"{\"options\":{}}"})"};

// The page asks for a message box or a picker and its browser exits in the same turn of the
// engine, before the window's queue runs: no box is shown for the gone page, its request has no
// answer, and the web view is made again at once.
TEST(EnginePage, ABoxThePageAsksForAsTheBrowserExitsIsNotShownAndHoldsUpNoRestart) {
  for (const std::string& request : BOX_REQUESTS) {
    expect_no_box_for_the_gone_page("message-and-browser-exit " + request, GoneBy::browser_exit);
  }
}

// The page asks for a message box or a picker, or raises a script dialog, and its renderer exits
// in the same turn of the engine, before the window's queue runs: no box is shown for the gone
// document, its request has no answer, the dialog's deferral is completed without accepting
// anything, and the page, loaded again, is answered.
TEST(EnginePage, ABoxForADocumentWhoseRendererExitedInTheSameTurnIsNotShown) {
  for (const std::string& request : BOX_REQUESTS) {
    expect_no_box_for_the_gone_page("message-and-renderer-exit " + request, GoneBy::renderer_exit);
  }
  expect_no_box_for_the_gone_page("dialog-and-renderer-exit alert Sure?", GoneBy::renderer_exit, "dialog 0 accepted 0");
  expect_no_box_for_the_gone_page("dialog-and-renderer-exit confirm Sure?", GoneBy::renderer_exit, "dialog 1 accepted 0");
}

TEST(EnginePage, TheEngineIsToldToKeepNothingOfWhatIsTyped) {
  StandinRun run("");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_for_line("document " + PAGE_START)) << run.error_output();
  const auto lines = run.log();
  const std::size_t navigation = line_index(lines, "navigate " + PAGE_START);
  ASSERT_LT(navigation, lines.size());
  for (const std::string expected :
       {"controller-options IsInPrivateModeEnabled 1", "controller-with-options private 1",
        "settings IsGeneralAutofillEnabled 0", "settings IsPasswordAutosaveEnabled 0",
        "settings IsReputationCheckingRequired 0"}) {
    EXPECT_LT(line_index(lines, expected), navigation) << expected << "\n" << run.log_text();
  }
}

TEST(EnginePage, ARuntimeWithoutPrivateProfilesOrTheseSettingsStillShowsThePage) {
  StandinRun run("lack ICoreWebView2Environment10\nlack ICoreWebView2Settings4\nlack ICoreWebView2Settings8\n");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_for_line("document " + PAGE_START)) << run.log_text();
  const auto lines = run.log();
  EXPECT_TRUE(has_line(lines, "create-controller"));
  EXPECT_FALSE(has_line(lines, "controller-with-options"));
  EXPECT_FALSE(has_line(lines, "settings IsGeneralAutofillEnabled"));
  EXPECT_EQ(run.error_output(), "");
}

TEST(EnginePage, ADropBringsItsPathsOrNoneOnAnEngineThatCannotPassFiles) {
  StandinRun run(R"(drop C:\vyre-drop\a.txt|C:\vyre-drop\b c.pdf
await "paths":["C:
drop-without-objects
await "paths":[]
)");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_for_line("steps-done")) << run.log_text();
  const auto drops = posted_holding(run.log(), R"("event":"vyre://drag-drop")");
  ASSERT_EQ(drops.size(), 2u) << run.log_text();
  EXPECT_NE(drops[0].find(R"("payload":{"paths":["C:\\\\vyre-drop\\\\a.txt","C:\\\\vyre-drop\\\\b c.pdf"],"type":"drop"})"),
            std::string::npos)
      << drops[0];
  EXPECT_NE(drops[1].find(R"("payload":{"paths":[],"type":"drop"})"), std::string::npos) << drops[1];
}

// A page whose renderer goes at every load is loaded again twice; at the third exit within the
// minute the program says so and ends as when the web view is lost.
TEST(EnginePage, ARendererThatExitsAtEveryLoadEndsTheProgramAtTheThirdExit) {
  StandinRun run("renderer-exits-on-load\n");
  ASSERT_TRUE(run.start());
  HWND box = run.wait_for_window(L"#32770");
  ASSERT_NE(box, nullptr) << run.log_text();
  EXPECT_EQ(message_box_text(box).rfind(L"WebView2 的页面进程在 60 秒内退出了 3 次", 0), 0u);
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(2));
  const auto lines = run.log();
  EXPECT_EQ(lines_starting(lines, "renderer-exit-on-load"), 3u) << run.log_text();
  EXPECT_EQ(lines_starting(lines, "reload"), 2u) << run.log_text();
  EXPECT_TRUE(dialogs_made_outside_handlers(lines)) << run.log_text();
  EXPECT_TRUE(has_line(lines, "end references 0")) << run.log_text();
}

// The third exit and the browser's exit come in the same turn of the engine: the program still
// ends for the renderer's exits, after giving back the old web view, rather than make a new
// browser that would start the count afresh on the same failing page.
TEST(EnginePage, ARendererAtItsLimitAsTheBrowserExitsStillEndsTheProgram) {
  StandinRun run("renderer-exits-on-load 2\nprocess-failed-and-browser-exit 1\n");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_until([](const std::vector<std::string>& lines) {
    return has_line(lines, "dialog-opened ") || lines_starting(lines, "create-environment ") > 1;
  })) << run.log_text();
  ASSERT_EQ(lines_starting(run.log(), "create-environment "), 1u) << run.log_text();
  HWND box = run.wait_for_window(L"#32770");
  ASSERT_NE(box, nullptr) << run.log_text();
  EXPECT_EQ(message_box_text(box).rfind(L"WebView2 的页面进程在 60 秒内退出了 3 次", 0), 0u);
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(2));
  const auto lines = run.log();
  EXPECT_EQ(lines_starting(lines, "create-environment "), 1u) << run.log_text();
  EXPECT_TRUE(dialogs_made_outside_handlers(lines)) << run.log_text();
  EXPECT_LT(line_index(lines, "controller-freed"), line_index(lines, "dialog-opened ")) << run.log_text();
  EXPECT_TRUE(has_line(lines, "end references 0")) << run.log_text();
}

TEST(EnginePage, ARendererThatExitedAtTwoLoadsLoadsThePageAgainEachTime) {
  StandinRun run(R"(renderer-exits-on-load 2
message {"id":1,"cmd":"recent_vaults","args":"{}"}
await "id":1,
)");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_for_line("steps-done")) << run.log_text();
  ASSERT_TRUE(run.wait_for_line(R"(posted {"kind":"reply","id":1,"ok":true)")) << run.log_text();
  const auto lines = run.log();
  EXPECT_EQ(lines_starting(lines, "renderer-exit-on-load"), 2u) << run.log_text();
  EXPECT_EQ(lines_starting(lines, "reload"), 2u) << run.log_text();
  EXPECT_EQ(lines_starting(lines, "document " + PAGE_START), 3u) << run.log_text();
  ASSERT_TRUE(run.close_window());
  EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
  EXPECT_FALSE(has_line(run.log(), "dialog-opened ")) << run.log_text();
}

// A browser made again after its exit starts with a clean record: its renderer's first exit
// reloads the page, whatever the old browser's renderers did within the minute.
TEST(EnginePage, ANewBrowsersRendererIsNotChargedWithTheOldOnesExits) {
  StandinRun run(R"(renderer-exits-on-load 2
process-failed 0
process-failed 1
message {"id":1,"cmd":"recent_vaults","args":"{}"}
await "id":1,
)");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_for_line("steps-done")) << run.log_text();
  ASSERT_TRUE(run.wait_for_line(R"(posted {"kind":"reply","id":1,"ok":true)")) << run.log_text();
  EXPECT_EQ(lines_starting(run.log(), "reload"), 3u) << run.log_text();
  ASSERT_TRUE(run.close_window());
  EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
  EXPECT_FALSE(has_line(run.log(), "dialog-opened ")) << run.log_text();
}

}  // namespace
}  // namespace vyre::standin_test

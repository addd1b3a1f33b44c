// The page's side of the Windows program on the stand-in engine: what a failing renderer, a
// reload, a native dialog, a drop and a drag from another program do to the page's requests,
// answers and events, and what the engine is told to keep of what the page shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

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
  // The first page asks for a message box and is reloaded while the box is open; the new page's
  // request of the same number is answered at once, and the box's own answer, when it closes,
  // goes nowhere.
  StandinRun run(R"(message {"id":1,"cmd":"plugin:dialog|message","args":"{\"message\":\"held open\"}"}
navigate http://vyrestone.localhost/index.html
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
  EXPECT_LT(line_index(lines, "step navigate"), answered);
  EXPECT_LT(answered, closing);
  EXPECT_TRUE(has_line(lines, "dialog-gone"));
  EXPECT_EQ(posted_holding(lines, R"("kind":"reply","id":2,"ok":true)").size(), 1u);
  // The box was made from the queue, none of the engine's calls into the program under way.
  EXPECT_TRUE(dialogs_made_outside_handlers(lines)) << run.log_text();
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

// The payloads of the drag-and-drop events the program posted to the page, in order.
std::vector<nlohmann::json> drag_events(const std::vector<std::string>& lines) {
  std::vector<nlohmann::json> payloads;
  for (const auto& line : lines) {
    if (!line.starts_with("posted ")) continue;
    const auto message = nlohmann::json::parse(unescape(line.substr(7)), nullptr, false);
    if (message.is_object() && message.value("event", "") == "vyre://drag-drop") payloads.push_back(message["payload"]);
  }
  return payloads;
}

std::size_t lines_starting(const std::vector<std::string>& lines, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
}

const nlohmann::json DRAGGED_PATHS = {"C:\\vyre-drop\\a.txt", "C:\\vyre-drop\\Ünïcødé 文件 😀.pdf"};
constexpr std::string_view DRAG_STEP = R"(drag-files C:\vyre-drop\a.txt|C:\vyre-drop\Ünïcødé 文件 😀.pdf
await "type":"drop"
)";

// The engine's own target sits on its window, under the pointer: the window's target takes its
// place there, whether the engine registered it as the controller was made or only once the page
// was shown, and again once the web view was made anew after its browser exited.
TEST(EnginePage, FilesDraggedFromAnotherProgramEnterWithTheirPathsInPlaceOfTheEnginesDrop) {
  for (const char* before : {"", "engine-drop-target first-navigation\n", "process-failed 0\n"}) {
    SCOPED_TRACE(before);
    StandinRun run(std::string(before) + std::string(DRAG_STEP));
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for_line("steps-done")) << run.log_text();
    const auto ended = run.wait_for_line("drag-ended ");
    ASSERT_TRUE(ended) << run.log_text();
    // Dropped with a copy, and nothing of the drag is held any more.
    EXPECT_EQ(*ended, "drag-ended " + std::to_string(DRAGDROP_S_DROP) + " 1 references 0");
    const auto lines = run.log();
    // Every target the engine registered was revoked, and none of them saw the drag.
    const std::size_t registered = lines_starting(lines, "engine-drop-target registered 0");
    EXPECT_EQ(registered, std::string_view(before).starts_with("process-failed") ? 2u : 1u) << run.log_text();
    EXPECT_EQ(lines_starting(lines, "engine-drop-target revoked"), registered) << run.log_text();
    EXPECT_FALSE(has_line(lines, "engine DragEnter")) << run.log_text();
    EXPECT_FALSE(has_line(lines, "controller AllowExternalDrop")) << run.log_text();
    int x = -1;
    int y = -1;
    ASSERT_EQ(std::sscanf(lines[line_index(lines, "drag-at ")].c_str(), "drag-at %d %d", &x, &y), 2);

    const auto events = drag_events(lines);
    ASSERT_GE(events.size(), 3u) << run.log_text();
    EXPECT_EQ(events.front(), (nlohmann::json{{"type", "enter"}, {"paths", DRAGGED_PATHS}}));
    EXPECT_EQ(events.back(), (nlohmann::json{{"type", "drop"}, {"paths", DRAGGED_PATHS}}));
    // In between, only moves over the point the drag came to, from the client area's top left.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i], (nlohmann::json{{"type", "over"}, {"position", {{"x", x}, {"y", y}}}})) << events[i].dump();
    }

    ASSERT_TRUE(run.close_window());
    EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
    EXPECT_TRUE(has_line(run.log(), "end references 0")) << run.log_text();
    EXPECT_EQ(run.error_output(), "");
  }
}

// Where the engine's target stays (registered after the window's last look, or on a runtime
// without ICoreWebView2Controller4, which the window leaves alone), the engine takes the drag
// and the page's own drop brings its paths.
TEST(EnginePage, WhereTheEnginesTargetStaysItTakesTheDragAndThePageItsDrop) {
  for (const char* engine : {"engine-drop-target drag\n", "lack ICoreWebView2Controller4\n"}) {
    SCOPED_TRACE(engine);
    StandinRun run(std::string(engine) + std::string(DRAG_STEP));
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for_line("steps-done")) << run.log_text();
    const auto ended = run.wait_for_line("drag-ended ");
    ASSERT_TRUE(ended) << run.log_text();
    EXPECT_EQ(*ended, "drag-ended " + std::to_string(DRAGDROP_S_DROP) + " 1 references 0");
    const auto lines = run.log();
    EXPECT_TRUE(has_line(lines, "engine-drop-target registered 0")) << run.log_text();
    EXPECT_FALSE(has_line(lines, "engine-drop-target revoked")) << run.log_text();
    EXPECT_TRUE(has_line(lines, "engine DragEnter allowed 1")) << run.log_text();
    EXPECT_TRUE(has_line(lines, "engine Drop 2")) << run.log_text();
    EXPECT_FALSE(has_line(lines, "controller AllowExternalDrop")) << run.log_text();
    EXPECT_EQ(drag_events(lines), (std::vector<nlohmann::json>{{{"type", "drop"}, {"paths", DRAGGED_PATHS}}}))
        << run.log_text();
    ASSERT_TRUE(run.close_window());
    EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
    EXPECT_TRUE(has_line(run.log(), "end references 0")) << run.log_text();
  }
}

const std::string DRAGGED_TEXT = "保险库 notes 😀";

// A drag that carries no files, text from another program, is the engine's as it would be
// without the window's target: where that target took the engine's place it hands the drag
// over whole, and the text reaches the page's field; the page hears nothing of a drag.
TEST(EnginePage, TextDraggedFromAnotherProgramReachesThePageAsTheEngineAloneWouldTakeIt) {
  struct Case {
    const char* engine;
    bool taken_over;  // the window's target took the engine's place
  };
  for (const Case& c : {Case{"", true}, Case{"engine-drop-target first-navigation\n", true},
                        Case{"process-failed 0\n", true}, Case{"engine-drop-target drag\n", false},
                        Case{"lack ICoreWebView2Controller4\n", false}}) {
    SCOPED_TRACE(c.engine);
    StandinRun run(std::string(c.engine) + "drag-text " + DRAGGED_TEXT + "\n");
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for_line("steps-done")) << run.log_text();
    const auto ended = run.wait_for_line("drag-ended ");
    ASSERT_TRUE(ended) << run.log_text();
    EXPECT_EQ(*ended, "drag-ended " + std::to_string(DRAGDROP_S_DROP) + " 1 references 0");
    ASSERT_TRUE(run.wait_for_line("page-text ")) << run.log_text();
    const auto lines = run.log();
    EXPECT_EQ(lines[line_index(lines, "page-text ")], "page-text " + DRAGGED_TEXT);
    EXPECT_TRUE(has_line(lines, "engine DragEnter allowed 1")) << run.log_text();
    EXPECT_TRUE(has_line(lines, "engine Drop text")) << run.log_text();
    // Where the window's target took the engine's place, the drag went through it.
    EXPECT_EQ(line_index(lines, "engine-drop-target revoked") < line_index(lines, "drag-at "), c.taken_over)
        << run.log_text();
    EXPECT_TRUE(drag_events(lines).empty()) << run.log_text();
    ASSERT_TRUE(run.close_window());
    EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
    // The engine's targets are all given back.
    const auto closed = run.log();
    EXPECT_TRUE(has_line(closed, "end references 0")) << run.log_text();
    EXPECT_EQ(lines_starting(closed, "engine-drop-target closed references "),
              lines_starting(closed, "engine-drop-target registered 0"));
    EXPECT_EQ(lines_starting(closed, "engine-drop-target closed references 0"),
              lines_starting(closed, "engine-drop-target closed references ")) << run.log_text();
    EXPECT_EQ(run.error_output(), "");
  }
}

// In one window, text dragged in reaches the page's field and files dragged in are imported
// into the open vault from the paths their drop brought.
TEST(EnginePage, AfterATextDragAFileDragStillImports) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const auto folder = std::filesystem::path(temp) / (L"vyre-engine-drag-" + std::to_wstring(GetCurrentProcessId()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::ofstream(folder / L"dragged note.txt", std::ios::binary) << "a note dragged into the vault";
  const auto utf8 = [](const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
  };
  const std::string vault = utf8(folder / L"drag.vyre");
  const std::string note = utf8(folder / L"dragged note.txt");
  const auto request = [](int id, std::string_view command, const nlohmann::json& args) {
    return "message " + nlohmann::json{{"id", id}, {"cmd", command}, {"args", args.dump()}}.dump() + "\n";
  };
  StandinRun run(request(1, "create_vault",
                         {{"req", {{"path", vault}, {"password", "password1"}, {"sizeMb", 16}, {"name", "drag"},
                                   {"hiddenReserveMb", 0}}}}) +
                 "await \"id\":1,\n"
                 "drag-text " + DRAGGED_TEXT + "\n"
                 "drag-files " + note + "\n"
                 "await \"type\":\"drop\"\n" +
                 request(2, "import_paths", {{"paths", {note}}, {"dest", ""}}) + "await \"id\":2,\n");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_for_line("steps-done", 240)) << run.log_text();
  ASSERT_TRUE(run.wait_for_line("posted {\"kind\":\"reply\",\"id\":2,")) << run.log_text();
  const auto lines = run.log();
  EXPECT_TRUE(has_line(lines, "page-text " + DRAGGED_TEXT)) << run.log_text();
  const nlohmann::json paths = {note};
  const auto events = drag_events(lines);
  ASSERT_GE(events.size(), 2u) << run.log_text();
  EXPECT_EQ(events.front(), (nlohmann::json{{"type", "enter"}, {"paths", paths}}));
  EXPECT_EQ(events.back(), (nlohmann::json{{"type", "drop"}, {"paths", paths}}));
  std::optional<nlohmann::json> imported;
  for (const auto& line : lines) {
    if (!line.starts_with("posted ")) continue;
    auto message = nlohmann::json::parse(unescape(line.substr(7)), nullptr, false);
    if (message.is_object() && message.value("kind", "") == "reply" && message.value("id", 0) == 2) imported = message;
  }
  ASSERT_TRUE(imported) << run.log_text();
  EXPECT_EQ((*imported)["ok"], true) << imported->dump();
  EXPECT_EQ((*imported)["value"]["files"], 1) << imported->dump();
  ASSERT_TRUE(run.close_window());
  EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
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

// Drags from other programs onto the Windows program's window on the stand-in engine: files the
// window takes with their paths in place of the engine's own drop, everything else handed whole
// to the engine's target as the engine alone would take it, and what the sources (the effects
// they allow, the formats they offer, a cancel) and the engine (registering its target again, a
// browser exit in the middle of a drag) change of that.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "standin_run.hpp"

namespace vyre::standin_test {
namespace {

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

// Whether the page heard the drag enter with `paths` first and `last` at its end.
testing::AssertionResult entered_then(const std::vector<nlohmann::json>& events, const nlohmann::json& paths,
                                      const nlohmann::json& last) {
  if (events.size() >= 2 && events.front() == nlohmann::json{{"type", "enter"}, {"paths", paths}} &&
      events.back() == last) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "the page heard " << nlohmann::json(events).dump();
}

nlohmann::json dropped(const nlohmann::json& paths) { return {{"type", "drop"}, {"paths", paths}}; }

// How a drag ended: "drag-ended HRESULT EFFECT references N".
struct DragEnd {
  long result = 0;
  unsigned long effect = 0;
  long references = -1;
};

std::optional<DragEnd> drag_end(const StandinRun& run) {
  const auto line = run.wait_for_line("drag-ended ");
  DragEnd end;
  if (!line || std::sscanf(line->c_str(), "drag-ended %ld %lu references %ld", &end.result, &end.effect,
                           &end.references) != 3) {
    return std::nullopt;
  }
  return end;
}

const nlohmann::json DRAGGED_PATHS = {"C:\\vyre-drop\\a.txt", "C:\\vyre-drop\\Ünïcødé 文件 😀.pdf"};
constexpr std::string_view DRAG_STEP = R"(drag-files C:\vyre-drop\a.txt|C:\vyre-drop\Ünïcødé 文件 😀.pdf
await "type":"drop"
)";

// The engine's own target sits on its window, under the pointer: the window's target takes its
// place there, whether the engine registered it as the controller was made or only once the page
// was shown, and again once the web view was made anew after its browser exited.
TEST(EngineDrag, FilesDraggedFromAnotherProgramEnterWithTheirPathsInPlaceOfTheEnginesDrop) {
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
    EXPECT_TRUE(entered_then(events, DRAGGED_PATHS, dropped(DRAGGED_PATHS)));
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
TEST(EngineDrag, WhereTheEnginesTargetStaysItTakesTheDragAndThePageItsDrop) {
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
    EXPECT_EQ(drag_events(lines), std::vector<nlohmann::json>{dropped(DRAGGED_PATHS)}) << run.log_text();
    ASSERT_TRUE(run.close_window());
    EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
    EXPECT_TRUE(has_line(run.log(), "end references 0")) << run.log_text();
  }
}

const std::string DRAGGED_TEXT = "保险库 notes 😀";

// A drag that carries no files, text from another program, is the engine's as it would be
// without the window's target: where that target took the engine's place it hands the drag
// over whole, and the text reaches the page's field; the page hears nothing of a drag.
TEST(EngineDrag, TextDraggedFromAnotherProgramReachesThePageAsTheEngineAloneWouldTakeIt) {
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
    EXPECT_EQ(lines_starting(closed, "engine-drop-target freed"), lines_starting(closed, "engine-drop-target registered 0"))
        << run.log_text();
    EXPECT_FALSE(has_line(closed, "engine-drop-target freed holding-data")) << run.log_text();
    EXPECT_EQ(run.error_output(), "");
  }
}

// In one window, text dragged in reaches the page's field and files dragged in are imported
// into the open vault from the paths their drop brought.
TEST(EngineDrag, AfterATextDragAFileDragStillImports) {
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
  EXPECT_TRUE(entered_then(events, paths, dropped(paths)));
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

// Sources the window cannot take files from, whatever the engine would do: files that may only be
// moved or linked, and a list that names no file (which would import nothing). Each is refused
// at once, never handed to the engine, and the page hears nothing of it.
TEST(EngineDrag, FilesThatMayNotBeCopiedOrAListOfNoneAreRefusedAndThePageHearsNothing) {
  for (const char* drag : {"drag-with move\ndrag-files C:\\vyre-drop\\a.txt\n",
                           "drag-with link\ndrag-files C:\\vyre-drop\\a.txt\n", "drag-files\n"}) {
    SCOPED_TRACE(drag);
    StandinRun run(drag);
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for_line("steps-done")) << run.log_text();
    const auto end = drag_end(run);
    ASSERT_TRUE(end) << run.log_text();
    EXPECT_EQ(end->effect, static_cast<unsigned long>(DROPEFFECT_NONE)) << run.log_text();
    EXPECT_EQ(end->references, 0) << run.log_text();
    const auto lines = run.log();
    EXPECT_TRUE(drag_events(lines).empty()) << run.log_text();
    EXPECT_FALSE(has_line(lines, "engine DragEnter")) << run.log_text();
    ASSERT_TRUE(run.close_window());
    EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
    EXPECT_TRUE(has_line(run.log(), "end references 0")) << run.log_text();
  }
}

// A drag of files that also offers their paths as text is taken as files.
TEST(EngineDrag, FilesOfferedAlsoAsTextAreTakenAsFiles) {
  StandinRun run("drag-with text\n" + std::string(DRAG_STEP));
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_for_line("steps-done")) << run.log_text();
  const auto end = drag_end(run);
  ASSERT_TRUE(end) << run.log_text();
  EXPECT_EQ(end->result, DRAGDROP_S_DROP);
  EXPECT_EQ(end->effect, static_cast<unsigned long>(DROPEFFECT_COPY));
  EXPECT_EQ(end->references, 0);
  const auto lines = run.log();
  const auto events = drag_events(lines);
  EXPECT_TRUE(entered_then(events, DRAGGED_PATHS, dropped(DRAGGED_PATHS)));
  EXPECT_FALSE(has_line(lines, "engine DragEnter")) << run.log_text();
  EXPECT_FALSE(has_line(lines, "page-text ")) << run.log_text();
}

// A drag its source cancels ends where it went: a page that heard files enter hears them leave,
// and the engine's target, handed a drag of text, is left by it and lets go of its data.
TEST(EngineDrag, ACancelledDragLeavesWhereItEntered) {
  StandinRun run("drag-with cancel\n"
                 "drag-files C:\\vyre-drop\\a.txt\n"
                 "await \"type\":\"leave\"\n"
                 "drag-with cancel\n"
                 "drag-text " + std::string("保险库 notes") + "\n");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_for_line("steps-done")) << run.log_text();
  ASSERT_TRUE(run.wait_for_line("engine DragLeave")) << run.log_text();
  ASSERT_TRUE(run.wait_until(
      [](const std::vector<std::string>& lines) { return lines_starting(lines, "drag-ended ") == 2; }))
      << run.log_text();
  const auto lines = run.log();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with("drag-ended ")) {
      EXPECT_EQ(lines[i], "drag-ended " + std::to_string(DRAGDROP_S_CANCEL) + " 0 references 0") << run.log_text();
    }
  }
  const auto events = drag_events(lines);
  EXPECT_TRUE(entered_then(events, {"C:\\vyre-drop\\a.txt"}, {{"type", "leave"}}));
  EXPECT_LT(line_index(lines, "engine DragEnter allowed 1"), line_index(lines, "engine DragLeave"));
  EXPECT_FALSE(has_line(lines, "engine Drop")) << run.log_text();
  EXPECT_FALSE(has_line(lines, "page-text ")) << run.log_text();
}

// The browser exits while a drag of text is handed to the engine's target: the window lets go of
// that target with the old web view, and leaves it first, so the target gives back the drag's
// data before it is freed. (Under Wine the data object itself keeps references after a drag
// whose target window went in its middle, whatever the targets gave back: its count says nothing
// here.)
TEST(EngineDrag, ABrowserExitInTheMiddleOfAHandedOverTextDragLeavesTheEnginesTargetFirst) {
  StandinRun run("drag-with hold cancel\n"
                 "drag-text 保险库 notes\n"
                 "await-log engine DragEnter allowed 1\n"
                 "process-failed 0\n"
                 "end-drag\n");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_for_line("steps-done")) << run.log_text();
  ASSERT_TRUE(drag_end(run)) << run.log_text();
  ASSERT_TRUE(run.wait_for_line("engine-drop-target freed")) << run.log_text();
  const auto lines = run.log();
  EXPECT_FALSE(has_line(lines, "engine-drop-target freed holding-data")) << run.log_text();
  // Left once the browser had gone, before the new web view was asked for.
  const auto after_exit = lines_from(lines, "controller-lost-browser");
  ASSERT_FALSE(after_exit.empty()) << run.log_text();
  EXPECT_LT(line_index(after_exit, "engine DragLeave"), line_index(after_exit, "create-environment ")) << run.log_text();
  EXPECT_FALSE(has_line(lines, "page-text ")) << run.log_text();
  EXPECT_TRUE(drag_events(lines).empty()) << run.log_text();
  ASSERT_TRUE(run.close_window());
  EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
  EXPECT_TRUE(has_line(run.log(), "end references 0")) << run.log_text();
}

// The engine registers its own target again on a window whose target the window took. Put back
// before the window's second look (once the page is shown), it is taken again, and a drag of
// files enters with its paths; put back after it, the engine takes the drag, and at the close
// the window revokes only its own registrations, never the engine's.
TEST(EngineDrag, WhereTheEngineRegistersItsTargetAgainWhatTheWindowHoldsDecides) {
  for (const bool before_second_look : {true, false}) {
    SCOPED_TRACE(before_second_look);
    StandinRun run(std::string("engine-drop-target-again ") + (before_second_look ? "first-navigation" : "drag") +
                   "\n" + std::string(DRAG_STEP));
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for_line("steps-done")) << run.log_text();
    const auto end = drag_end(run);
    ASSERT_TRUE(end) << run.log_text();
    EXPECT_EQ(end->result, DRAGDROP_S_DROP);
    EXPECT_EQ(end->references, 0);
    const auto lines = run.log();
    ASSERT_TRUE(has_line(lines, "engine-drop-target registered-again 0")) << run.log_text();
    const auto events = drag_events(lines);
    if (before_second_look) {
      EXPECT_TRUE(entered_then(events, DRAGGED_PATHS, dropped(DRAGGED_PATHS)));
      EXPECT_FALSE(has_line(lines, "engine DragEnter")) << run.log_text();
    } else {
      EXPECT_EQ(events, std::vector<nlohmann::json>{dropped(DRAGGED_PATHS)});
      EXPECT_TRUE(has_line(lines, "engine Drop 2")) << run.log_text();
    }
    ASSERT_TRUE(run.close_window());
    EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
    const auto closed = run.log();
    // Taken again, or else the engine's own registration, left for the engine to revoke.
    EXPECT_EQ(lines_starting(lines_from(closed, "engine-drop-target registered-again"), "engine-drop-target revoked"),
              before_second_look ? 1u : 0u)
        << run.log_text();
    EXPECT_EQ(lines_starting(closed, "engine-drop-target freed"), 1u) << run.log_text();
    EXPECT_FALSE(has_line(closed, "engine-drop-target freed holding-data")) << run.log_text();
    EXPECT_TRUE(has_line(closed, "end references 0")) << run.log_text();
  }
}

}  // namespace
}  // namespace vyre::standin_test

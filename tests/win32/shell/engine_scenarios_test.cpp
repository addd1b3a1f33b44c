// The Windows program as the WebView2 engine drives it: the real vyrestone.exe under Wine on a
// virtual display, on the stand-in engine (standin_engine/), one scenario a test. The program's
// folder is the first argument (a Windows path).
#include <gtest/gtest.h>

#include "standin_run.hpp"

namespace vyre::standin_test {
namespace {

const std::string START_PAGE = std::string(PAGE) + "index.html";

TEST(EngineStartUp, PutsFilterHandlersScriptsAndSettingsInPlaceBeforeTheFirstNavigation) {
  StandinRun run("");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_for_line("document " + START_PAGE)) << run.error_output();
  const auto lines = run.log();
  const std::size_t navigation = line_index(lines, "navigate " + START_PAGE);
  ASSERT_LT(navigation, lines.size());
  for (const std::string expected :
       {"filter http://vyrestone.localhost/* 0", "registered webview WebResourceRequested",
        "registered webview WebMessageReceived", "registered webview NavigationStarting",
        "registered webview NewWindowRequested", "registered webview ScriptDialogOpening",
        "registered webview ProcessFailed", "script-added ", "settings AreDevToolsEnabled 0",
        "settings AreDefaultContextMenusEnabled 0", "settings AreDefaultScriptDialogsEnabled 0",
        "settings AreHostObjectsAllowed 0", "settings IsZoomControlEnabled 0", "settings IsStatusBarEnabled 0",
        "settings IsWebMessageEnabled 1", "settings IsScriptEnabled 1", "profile PreferredColorScheme 2"}) {
    EXPECT_LT(line_index(lines, expected), navigation) << expected;
  }
  // The page's interface is among the scripts in front of the document's own.
  EXPECT_NE(lines[line_index(lines, "script-added ")].find("__VYRE__"), std::string::npos);
  // The start page came from the program, and nothing went to the network.
  EXPECT_TRUE(has_line(lines, "response\t" + START_PAGE + "\t200\t"));
  EXPECT_FALSE(has_line(lines, "network "));
  EXPECT_FALSE(has_line(lines, "refused ")) << lines[line_index(lines, "refused ")];
}

TEST(EngineWindow, ClosedByTheUserClosesTheControllerEndsWithZeroAndReleasesEveryReference) {
  StandinRun run("");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_for_line("document " + START_PAGE)) << run.error_output();
  ASSERT_TRUE(run.close_window());
  EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
  const auto lines = run.log();
  EXPECT_TRUE(has_line(lines, "controller-closed"));
  EXPECT_TRUE(has_line(lines, "end references 0")) << run.log_text();
  EXPECT_EQ(run.error_output(), "");
}

TEST(EngineWindow, ClosedWhileTheWebViewIsBeingCreatedEndsQuietlyWithZero) {
  StandinRun run("hold-controller\n");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_for_line("create-controller")) << run.error_output();
  ASSERT_TRUE(run.close_window());
  EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
  const auto lines = run.log();
  // The creation ended with E_ABORT once the window was gone, and nothing was said of it.
  EXPECT_TRUE(has_line(lines, "controller-created " + std::to_string(static_cast<long>(E_ABORT)))) << run.log_text();
  EXPECT_EQ(run.error_output(), "");
  EXPECT_TRUE(has_line(lines, "end references 0")) << run.log_text();
}

// The message box of a failed start, answered; the program then ends with its exit code.
struct FailedStart {
  std::string error_output;
  std::optional<DWORD> exit_code;
};

FailedStart answer_failed_start(StandinRun& run) {
  HWND box = run.wait_for_window(L"#32770");
  if (box) PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return {run.error_output(), run.wait_for_exit(60)};
}

// A registration, a setting or the answer made ahead of time that fails keeps the page from
// loading at all: the program says so and ends, and nothing has gone to the network.
TEST(EngineStartUp, RefusesToStartWhenARegistrationOrSettingFails) {
  for (const char* method :
       {"add_WebResourceRequested", "AddWebResourceRequestedFilter", "CreateWebResourceResponse",
        "add_WebMessageReceived", "add_NavigationStarting", "add_NewWindowRequested", "add_ScriptDialogOpening",
        "add_ProcessFailed", "put_AreDevToolsEnabled", "put_AreDefaultContextMenusEnabled",
        "put_AreHostObjectsAllowed", "put_IsWebMessageEnabled"}) {
    SCOPED_TRACE(method);
    StandinRun run(std::string("fail ") + method + "\n");
    ASSERT_TRUE(run.start());
    const FailedStart failed = answer_failed_start(run);
    EXPECT_EQ(failed.error_output.rfind("Vyrestone 启动失败: 无法设置 WebView2 控件: ", 0), 0u) << failed.error_output;
    EXPECT_EQ(failed.exit_code, std::optional<DWORD>(1));
    const auto lines = run.log();
    EXPECT_TRUE(has_line(lines, "failed " + std::string(method))) << run.log_text();
    EXPECT_FALSE(has_line(lines, "navigate ")) << run.log_text();
    EXPECT_FALSE(has_line(lines, "network ")) << run.log_text();
  }
}

// Whatever fails while a request of the page's origin is answered, it never leaves the program:
// the request gets the asset, the "not found" answer, the answer made ahead of time, or the web
// view is closed before it can leave.
TEST(EnginePageOrigin, NoRequestOfThePageGoesToTheNetworkWhateverFails) {
  struct Case {
    const char* scenario;
    const char* answer;  // the start page's answer, or nothing when the web view was closed
  };
  for (const Case& c : {Case{"fail get_Request 1\n", "404\tNot Found\t"},
                        Case{"fail get_Uri 1\n", "404\tNot Found\t"},
                        Case{"fail CreateWebResourceResponse 2\n", "500\tInternal Server Error\t"},
                        Case{"fail put_Response 1\n", "500\tInternal Server Error\t"},
                        Case{"fail put_Response\n", nullptr}}) {
    SCOPED_TRACE(c.scenario);
    StandinRun run(c.scenario);
    ASSERT_TRUE(run.start());
    if (c.answer) {
      const auto answer = run.wait_for_line("response\t" + START_PAGE + "\t");
      ASSERT_TRUE(answer) << run.log_text();
      EXPECT_TRUE(answer->starts_with("response\t" + START_PAGE + "\t" + c.answer)) << *answer;
      // Every answer carries the page's policy.
      EXPECT_NE(answer->find("Content-Security-Policy: default-src 'self'"), std::string::npos) << *answer;
      ASSERT_TRUE(run.close_window());
      EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
    } else {
      ASSERT_TRUE(run.wait_for_line("dropped " + START_PAGE)) << run.log_text();
      const FailedStart failed = answer_failed_start(run);
      EXPECT_NE(failed.error_output.find("无法应答页面请求"), std::string::npos) << failed.error_output;
      EXPECT_EQ(failed.exit_code, std::optional<DWORD>(1));
    }
    EXPECT_FALSE(has_line(run.log(), "network ")) << run.log_text();
  }
}

std::size_t count_lines(const std::vector<std::string>& lines, std::string_view prefix) {
  std::size_t count = 0;
  for (const auto& line : lines) count += line.starts_with(prefix) ? 1 : 0;
  return count;
}

// When the browser process exits, the environment and the controller are made again once and
// the page loads again; the old ones are all given back.
TEST(EngineProcessFailure, ABrowserExitMakesTheWebViewAgainOnce) {
  StandinRun run(R"(process-failed 0
message {"id":1,"cmd":"recent_vaults","args":"{}"}
await "id":1,
)");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_for_line("steps-done")) << run.log_text();
  ASSERT_TRUE(run.wait_for_line("posted {\"kind\":\"reply\",\"id\":1,\"ok\":true")) << run.log_text();
  auto lines = run.log();
  EXPECT_EQ(count_lines(lines, "create-environment "), 2u);
  EXPECT_EQ(count_lines(lines, "document " + START_PAGE), 2u);
  // The old controller was closed before the new environment was asked for.
  const std::size_t closed = line_index(lines, "controller-closed");
  ASSERT_LT(closed, lines.size());
  EXPECT_TRUE(run.wait_for_line("create-environment ", 0, closed)) << run.log_text();
  ASSERT_TRUE(run.close_window());
  EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
  EXPECT_TRUE(has_line(run.log(), "end references 0")) << run.log_text();
  EXPECT_EQ(run.error_output(), "");
}

// Only when making it again fails, or the browser exits a second time, does the program say so
// and end with a code that is not 0.
TEST(EngineProcessFailure, ABrowserLostForGoodIsSaidAndEndsWithANonZeroCode) {
  for (const char* scenario : {"fail CreateCoreWebView2EnvironmentWithOptions 2\nprocess-failed 0\n",
                               "fail environment-created 2\nprocess-failed 0\n",
                               "fail controller-created 2\nprocess-failed 0\n",
                               "process-failed 0\nprocess-failed 0\n"}) {
    SCOPED_TRACE(scenario);
    StandinRun run(scenario);
    ASSERT_TRUE(run.start());
    HWND box = run.wait_for_window(L"#32770");
    ASSERT_NE(box, nullptr) << run.log_text();
    wchar_t text[2048] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 2048);
    EXPECT_EQ(std::wstring_view(text).rfind(L"WebView2 已退出，Vyrestone 将关闭。", 0), 0u);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(2));
    EXPECT_TRUE(has_line(run.log(), "end references 0")) << run.log_text();
  }
}

// A failure whose kind cannot be read is not taken for a browser exit: the page stays.
TEST(EngineProcessFailure, OneOfAKindThatCannotBeReadLeavesThePageAlone) {
  StandinRun run(R"(process-failed unreadable
message {"id":1,"cmd":"recent_vaults","args":"{}"}
await "id":1,
)");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_for_line("steps-done")) << run.log_text();
  const auto lines = run.log();
  EXPECT_EQ(count_lines(lines, "create-environment "), 1u);
  EXPECT_EQ(count_lines(lines, "navigate "), 1u);
  EXPECT_FALSE(has_line(lines, "controller-closed"));
  ASSERT_TRUE(run.close_window());
  EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
}

}  // namespace
}  // namespace vyre::standin_test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: win_shell_engine_test <folder of vyrestone.exe>\n");
    return 2;
  }
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  vyre::standin_test::g_program_folder = argv[1];
  vyre::standin_test::g_standin_loader =
      std::filesystem::path(self).parent_path() / L"standin_engine" / L"WebView2Loader.dll";
  return RUN_ALL_TESTS();
}

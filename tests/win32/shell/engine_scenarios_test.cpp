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

// The Windows program as the WebView2 engine drives it: the real vyrestone.exe under Wine on a
// virtual display, on the stand-in engine (standin_engine/), one scenario a test. The program's
// folder is the first argument (a Windows path).
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <nlohmann/json.hpp>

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
       {"filter http://vyrestone.localhost/* 0 sources 4294967295", "registered webview WebResourceRequested",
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

// A window closed while the page's scripts are being added: their completion, success or
// failure, comes after the web view has gone and is ignored.
TEST(EngineWindow, ClosedWhileThePageScriptsAreAddedIgnoresTheirLateCompletionAndEndsWithZero) {
  for (const char* scenario : {"hold-script-added\n", "hold-script-added\nfail script-added\n"}) {
    SCOPED_TRACE(scenario);
    StandinRun run(scenario);
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for_line("script-added-held")) << run.log_text();
    ASSERT_TRUE(run.close_window());
    EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0)) << run.log_text();
    const auto lines = run.log();
    const std::size_t closed = line_index(lines, "controller-closed");
    ASSERT_LT(closed, lines.size()) << run.log_text();
    EXPECT_TRUE(run.wait_for_line("script-added-completed ", 0, closed)) << run.log_text();
    EXPECT_FALSE(has_line(lines, "navigate ")) << run.log_text();
    EXPECT_FALSE(has_line(lines, "dialog-opened ")) << run.log_text();
    EXPECT_EQ(run.error_output(), "");
    EXPECT_TRUE(has_line(lines, "end references 0")) << run.log_text();
  }
}

// The message box of a failed start, read and answered; the program then ends with its exit code.
struct FailedStart {
  std::string error_output;
  std::optional<DWORD> exit_code;
  std::wstring box_text;
};

FailedStart answer_failed_start(StandinRun& run) {
  HWND box = run.wait_for_window(L"#32770");
  std::wstring text;
  if (box) {
    text = message_box_text(box);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  }
  return {run.error_output(), run.wait_for_exit(60), text};
}

// A failure the engine's completions bring is said once their call has returned, never with the
// engine's call on the stack.
TEST(EngineStartUp, SaysAFailureOfTheEnginesCompletionsOnceTheirCallHasReturned) {
  struct Case {
    const char* scenario;
    const char* said;
  };
  for (const Case& c : {Case{"fail environment-created\n", "无法创建 WebView2 环境: "},
                        Case{"fail controller-created\n", "无法创建 WebView2 控件: "},
                        Case{"fail script-added\n", "无法注入页面脚本: "},
                        Case{"fail Navigate\n", "无法打开页面: "}}) {
    SCOPED_TRACE(c.scenario);
    StandinRun run(c.scenario);
    ASSERT_TRUE(run.start());
    const FailedStart failed = answer_failed_start(run);
    EXPECT_EQ(failed.error_output.rfind("Vyrestone 启动失败: " + std::string(c.said), 0), 0u) << failed.error_output;
    EXPECT_EQ(failed.exit_code, std::optional<DWORD>(1));
    EXPECT_TRUE(dialogs_made_outside_handlers(run.log())) << run.log_text();
  }
}

// A registration, a setting or the answer made ahead of time that fails keeps the page from
// loading at all: the program says so and ends, and nothing has gone to the network.
TEST(EngineStartUp, RefusesToStartWhenARegistrationOrSettingFails) {
  struct Case {
    const char* method;
    const char* runtime = "";
  };
  for (const Case& c :
       {Case{"add_WebResourceRequested"}, Case{"AddWebResourceRequestedFilterWithRequestSourceKinds"},
        Case{"AddWebResourceRequestedFilter", "lack ICoreWebView2_22\n"}, Case{"CreateWebResourceResponse"},
        Case{"add_WebMessageReceived"}, Case{"add_NavigationStarting"}, Case{"add_NewWindowRequested"},
        Case{"add_ScriptDialogOpening"}, Case{"add_ProcessFailed"}, Case{"put_AreDevToolsEnabled"},
        Case{"put_AreDefaultContextMenusEnabled"}, Case{"put_AreHostObjectsAllowed"}, Case{"put_IsWebMessageEnabled"}}) {
    const std::string method = c.method;
    SCOPED_TRACE(method);
    StandinRun run(std::string(c.runtime) + "fail " + method + "\n");
    ASSERT_TRUE(run.start());
    const FailedStart failed = answer_failed_start(run);
    EXPECT_EQ(failed.error_output.rfind("Vyrestone 启动失败: 无法设置 WebView2 控件: ", 0), 0u) << failed.error_output;
    EXPECT_EQ(failed.exit_code, std::optional<DWORD>(1));
    const auto lines = run.log();
    EXPECT_TRUE(dialogs_made_outside_handlers(lines)) << run.log_text();
    EXPECT_TRUE(has_line(lines, "failed " + method)) << run.log_text();
    EXPECT_FALSE(has_line(lines, "navigate ")) << run.log_text();
    EXPECT_FALSE(has_line(lines, "network ")) << run.log_text();
  }
}

// Requests of shared and service workers are matched only by a filter that names every source,
// which the program registers where the runtime offers it: they are answered by the program,
// not the network. An older runtime gets the document's filter and still shows the page.
TEST(EnginePageOrigin, WorkersRequestsReachTheProgramWhereTheFilterCanNameEverySource) {
  struct Case {
    const char* runtime;
    const char* filter;
    bool workers_answered;
  };
  for (const Case& c : {Case{"", "filter http://vyrestone.localhost/* 0 sources 4294967295", true},
                        Case{"lack ICoreWebView2_22\n", "filter http://vyrestone.localhost/* 0", false}}) {
    SCOPED_TRACE(c.runtime);
    StandinRun run(std::string(c.runtime) + "worker-request shared " + START_PAGE + "\nworker-request service " +
                   std::string(PAGE) + "no/such/file.js\n");
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_for_line("steps-done")) << run.log_text();
    const auto lines = run.log();
    // The one registration, before the page was loaded.
    ASSERT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("filter "); }), 1)
        << run.log_text();
    EXPECT_EQ(lines[line_index(lines, "filter ")], c.filter);
    EXPECT_LT(line_index(lines, "filter "), line_index(lines, "navigate "));
    const std::size_t workers = line_index(lines, "step worker-request shared");
    ASSERT_LT(workers, lines.size());
    // Each answered, or gone to the network, in order: once the second has, so has the first.
    const std::string outcome = c.workers_answered ? "response\t" : "network ";
    ASSERT_TRUE(run.wait_for_line(outcome + std::string(PAGE) + "no/such/file.js", 0, workers)) << run.log_text();
    EXPECT_TRUE(run.wait_for_line(outcome + START_PAGE + (c.workers_answered ? "\t200\t" : ""), 0, workers))
        << run.log_text();
    EXPECT_EQ(has_line(run.log(), "network "), !c.workers_answered) << run.log_text();
    ASSERT_TRUE(run.close_window());
    EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
  }
}

// Whatever fails while a request of the page's origin is answered, it never leaves the program:
// the request gets the asset, the "not found" answer, the answer made ahead of time, or it is
// held by its deferral while the web view is closed, once the engine's call has returned.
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
      ASSERT_TRUE(run.wait_for_line("dropped-while-deferred " + START_PAGE)) << run.log_text();
      EXPECT_TRUE(has_line(run.log(), "controller-closed handlers-running 0")) << run.log_text();
      const FailedStart failed = answer_failed_start(run);
      EXPECT_EQ(failed.error_output.rfind("Vyrestone 启动失败: 无法应答页面请求: ", 0), 0u) << failed.error_output;
      EXPECT_EQ(failed.exit_code, std::optional<DWORD>(1));
      EXPECT_TRUE(dialogs_made_outside_handlers(run.log())) << run.log_text();
    }
    EXPECT_FALSE(has_line(run.log(), "network ")) << run.log_text();
  }
}

// A request that cannot be answered once the page has been shown is a failure of serving the
// page, not of starting: said as such, with its own exit code. The request is held by its
// deferral and the web view closed after the engine's call has returned; only an engine that
// gives no deferral has it closed inside its call.
TEST(EnginePageOrigin, ARequestLeftUnansweredAfterThePageWasShownIsSaidAsAServingFailure) {
  const std::string late = std::string(PAGE) + "assets/late.js";
  struct Case {
    const char* engine;
    std::string dropped;
    const char* closed;
  };
  for (const Case& c : {Case{"", "dropped-while-deferred " + late, "controller-closed handlers-running 0"},
                        Case{"fail GetDeferral\n", "dropped " + late, "controller-closed handlers-running 1"}}) {
    SCOPED_TRACE(c.engine);
    StandinRun run(std::string("fail put_Response 2-\n") + c.engine + "request " + late + "\n");
    ASSERT_TRUE(run.start());
    const FailedStart failed = answer_failed_start(run);
    EXPECT_EQ(failed.exit_code, std::optional<DWORD>(3));
    EXPECT_EQ(failed.error_output.rfind("Vyrestone 页面服务失败: 无法应答页面请求: ", 0), 0u) << failed.error_output;
    EXPECT_EQ(failed.box_text.rfind(L"Vyrestone 页面服务失败: 无法应答页面请求: ", 0), 0u);
    EXPECT_NE(failed.box_text.find(L"\nVyrestone 将关闭。"), std::wstring::npos);
    const auto lines = run.log();
    EXPECT_TRUE(has_line(lines, "response\t" + START_PAGE + "\t200\t")) << run.log_text();
    EXPECT_TRUE(has_line(lines, c.dropped)) << run.log_text();
    EXPECT_TRUE(has_line(lines, c.closed)) << run.log_text();
    EXPECT_FALSE(has_line(lines, "network ")) << run.log_text();
    EXPECT_TRUE(dialogs_made_outside_handlers(lines)) << run.log_text();
    EXPECT_TRUE(has_line(lines, "end references 0")) << run.log_text();
  }
}

std::string request_message_lines(std::initializer_list<std::string> steps) {
  std::string text;
  for (const auto& step : steps) text += step + "\n";
  return text;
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
  EXPECT_EQ(lines_starting(lines, "create-environment "), 2u);
  EXPECT_EQ(lines_starting(lines, "document " + START_PAGE), 2u);
  // The old controller, closed with its browser, was given back without a call before the new
  // environment was asked for.
  const std::size_t freed = line_index(lines, "controller-freed");
  ASSERT_LT(freed, lines.size());
  EXPECT_LT(line_index(lines, "controller-lost-browser"), freed);
  EXPECT_TRUE(run.wait_for_line("create-environment ", 0, freed)) << run.log_text();
  EXPECT_FALSE(has_line(lines, "controller-closed")) << run.log_text();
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
    EXPECT_EQ(message_box_text(box).rfind(L"WebView2 已退出，Vyrestone 将关闭。", 0), 0u);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(2));
    EXPECT_TRUE(dialogs_made_outside_handlers(run.log())) << run.log_text();
    EXPECT_TRUE(has_line(run.log(), "end references 0")) << run.log_text();
  }
}

// After its browser exited and it was made again, a failure the old web view's script
// completion brings late is not the new one's: the new page runs on, nothing is said.
TEST(EngineProcessFailure, ALateFailureOfTheOldWebViewsScriptsLeavesTheNewOneRunning) {
  StandinRun run(R"(hold-script-added browser-exit
fail script-added 1
message {"id":1,"cmd":"recent_vaults","args":"{}"}
await "id":1,
)");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_for_line("steps-done")) << run.log_text();
  ASSERT_TRUE(run.wait_for_line("posted {\"kind\":\"reply\",\"id\":1,\"ok\":true")) << run.log_text();
  const auto lines = run.log();
  EXPECT_EQ(lines_starting(lines, "create-environment "), 2u);
  // The old view's failure came once the new one had shown its page, before the page's request.
  const std::size_t shown = line_index(lines, "document " + START_PAGE);
  const std::size_t late = line_index(lines, "script-added-completed " + std::to_string(static_cast<long>(E_FAIL)));
  ASSERT_LT(late, lines.size()) << run.log_text();
  EXPECT_LT(shown, late);
  EXPECT_LT(late, line_index(lines, "step message "));
  EXPECT_TRUE(run.running());
  ASSERT_TRUE(run.close_window());
  EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
  EXPECT_FALSE(has_line(run.log(), "dialog-opened ")) << run.log_text();
  EXPECT_TRUE(has_line(run.log(), "end references 0")) << run.log_text();
  EXPECT_EQ(run.error_output(), "");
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
  EXPECT_EQ(lines_starting(lines, "create-environment "), 1u);
  EXPECT_EQ(lines_starting(lines, "navigate "), 1u);
  EXPECT_FALSE(has_line(lines, "controller-closed"));
  ASSERT_TRUE(run.close_window());
  EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The files of the built page, the folder the program's table is made from, by request path.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> built_page_files() {
  const std::filesystem::path dist = VYRE_UI_DIST;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  std::error_code error;
  for (auto entry = std::filesystem::recursive_directory_iterator(dist, error);
       entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
    if (!entry->is_regular_file()) continue;
    std::ifstream in(entry->path(), std::ios::binary);
    files.emplace_back("/" + entry->path().lexically_relative(dist).generic_string(),
                       std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
  }
  return files;
}

// The type each kind of the page's files is served as; empty for a kind the page never had.
std::string content_type_of(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
      {".png", "image/png"},                 {".ico", "image/x-icon"},
      {".json", "application/json"},         {".woff2", "font/woff2"}};
  for (auto [extension, type] : types) {
    if (path.ends_with(extension)) return std::string(type);
  }
  return {};
}

// The policy's source for a script: 'sha256-' and its digest in base64.
std::string sha256_source(const std::vector<std::uint8_t>& bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  UCHAR digest[32] = {};
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return {};
  const NTSTATUS hashed = BCryptHash(algorithm, nullptr, 0, const_cast<PUCHAR>(bytes.data()),
                                     static_cast<ULONG>(bytes.size()), digest, sizeof(digest));
  BCryptCloseAlgorithmProvider(algorithm, 0);
  DWORD length = 0;
  if (hashed != 0 || !CryptBinaryToStringA(digest, sizeof(digest), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &length)) {
    return {};
  }
  std::string text(length, '\0');
  CryptBinaryToStringA(digest, sizeof(digest), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, text.data(), &length);
  text.resize(length);
  return "'sha256-" + text + "'";
}

// Every file of the built page reaches the page with its type, the page's policy and its exact
// bytes, also at "/" and with a query; a path the page does not hold gets the "not found" answer
// with the same policy. The policy forbids workers and names every script of the page.
TEST(EnginePageOrigin, AnswersEveryFileOfTheBuiltPageExactlyAndAnythingElseAsNotFound) {
  const auto files = built_page_files();
  ASSERT_FALSE(files.empty()) << VYRE_UI_DIST;
  struct Expected {
    std::string path;
    int status;
    std::string content_type;
    std::vector<std::uint8_t> body;  // for a file of the page
  };
  std::vector<Expected> expected;
  for (const auto& [path, bytes] : files) {
    expected.push_back({path, 200, content_type_of(path), bytes});
    EXPECT_NE(expected.back().content_type, "") << "no type known for " << path;
    if (path == "/index.html") expected.push_back({"/", 200, content_type_of(path), bytes});
    if (path.ends_with(".js")) expected.push_back({path + "?v=1", 200, content_type_of(path), bytes});
  }
  expected.push_back({"/no/such/file.js", 404, "text/plain; charset=utf-8", {}});
  std::string scenario;
  for (const auto& e : expected) scenario += "request " + std::string(PAGE) + e.path.substr(1) + "\n";
  StandinRun run(scenario);
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_for_line("steps-done")) << run.log_text();
  const auto lines = run.log();
  std::optional<std::string> policy;
  for (const auto& e : expected) {
    SCOPED_TRACE(e.path);
    const std::string uri = std::string(PAGE) + e.path.substr(1);
    // The answer to the step's own request: the first after the step.
    const std::size_t step = line_index(lines, "step request " + uri);
    ASSERT_LT(step, lines.size());
    const auto answer = run.wait_for_line("response\t" + uri + "\t", 0, step);
    ASSERT_TRUE(answer);
    // "response", URI, status, reason, headers, body.
    std::vector<std::string> fields;
    for (std::size_t start = 0, tab = 0; tab != std::string::npos; start = tab + 1) {
      tab = answer->find('\t', start);
      fields.push_back(answer->substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    }
    ASSERT_EQ(fields.size(), 6u) << answer->substr(0, 400);
    EXPECT_EQ(fields[2], std::to_string(e.status));
    EXPECT_EQ(fields[3], e.status == 200 ? "OK" : "Not Found");
    const std::string headers = unescape(fields[4]);
    const std::string type_line = "Content-Type: " + e.content_type + "\r\n";
    ASSERT_TRUE(headers.starts_with(type_line)) << headers;
    const std::string rest = headers.substr(type_line.size());
    ASSERT_TRUE(rest.starts_with("Content-Security-Policy: ") && rest.ends_with("\r\n")) << headers;
    const std::string served_policy = rest.substr(25, rest.size() - 27);
    if (!policy) policy = served_policy;
    EXPECT_EQ(served_policy, *policy);
    if (e.status == 200) {
      EXPECT_TRUE(fields[5] == hex(e.body)) << "the body differs from the built file";
    }
  }
  ASSERT_TRUE(policy);
  EXPECT_TRUE(policy->starts_with("default-src 'self'; ")) << *policy;
  EXPECT_NE(policy->find("; worker-src 'none'; "), std::string::npos) << *policy;
  EXPECT_EQ(policy->find("unsafe-eval"), std::string::npos) << *policy;
  for (const auto& [path, bytes] : files) {
    if (path.ends_with(".js")) {
      EXPECT_NE(policy->find(" " + sha256_source(bytes)), std::string::npos) << path << "\n" << *policy;
    }
  }
  EXPECT_FALSE(has_line(lines, "network "));
}

std::string request_message(int id, std::string_view command, const nlohmann::json& args) {
  return nlohmann::json{{"id", id}, {"cmd", command}, {"args", args.dump()}}.dump();
}

// The messages the program posted to the page, parsed, each with its log line's index.
std::vector<std::pair<std::size_t, nlohmann::json>> posted(const std::vector<std::string>& lines) {
  std::vector<std::pair<std::size_t, nlohmann::json>> messages;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with("posted ")) messages.emplace_back(i, nlohmann::json::parse(unescape(lines[i].substr(7)), nullptr, false));
  }
  return messages;
}

// The reply to request `id` and its log line's index.
std::optional<std::pair<std::size_t, nlohmann::json>> reply_to(const std::vector<std::string>& lines, int id) {
  for (auto& [line, message] : posted(lines)) {
    if (message.is_object() && message.value("kind", "") == "reply" && message.value("id", -1) == id) {
      return std::pair(line, message);
    }
  }
  return std::nullopt;
}

bool wait_for_reply(const StandinRun& run, int id, int seconds = 120) {
  return run.wait_until([id](const std::vector<std::string>& lines) { return reply_to(lines, id).has_value(); },
                        seconds);
}

// A command gets the reply the bridge reads; a malformed message is answered when it names its
// request and otherwise dropped; a message from another document is ignored.
TEST(EngineBridge, RepliesToCommandsAndMalformedMessagesAndIgnoresOtherSources) {
  StandinRun run(request_message_lines({
      "message " + request_message(1, "get_settings", nlohmann::json::object()),
      R"(message {"id":2,"cmd":7})",
      R"(message {"cmd":"get_settings"})",
      R"(message "plain text")",
      "message-from http://example.com/ " + request_message(3, "get_settings", nlohmann::json::object()),
      "message-from http://vyrestone.localhost.example.com/ " + request_message(4, "get_settings", nlohmann::json::object()),
      "message " + request_message(5, "no_such_command", nlohmann::json::object()),
      "await \"id\":5,",
  }));
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_for_line("steps-done")) << run.log_text();
  ASSERT_TRUE(wait_for_reply(run, 5)) << run.log_text();
  const auto lines = run.log();
  const auto settings = reply_to(lines, 1);
  ASSERT_TRUE(settings) << run.log_text();
  EXPECT_EQ(settings->second["ok"], true);
  EXPECT_TRUE(settings->second["value"].contains("theme"));
  const auto malformed = reply_to(lines, 2);
  ASSERT_TRUE(malformed) << run.log_text();
  EXPECT_EQ(malformed->second["ok"], false);
  EXPECT_EQ(malformed->second["error"], "malformed request");
  EXPECT_FALSE(reply_to(lines, 3));
  EXPECT_FALSE(reply_to(lines, 4));
  const auto unknown = reply_to(lines, 5);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->second["error"], "Command no_such_command not found");
  // Those three were answered, and nothing else.
  EXPECT_EQ(posted(lines).size(), 3u) << run.log_text();
}

// An import's "vault-changed" event reaches the page before the import's answer.
TEST(EngineBridge, AnImportsEventArrivesBeforeItsAnswer) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const auto folder = std::filesystem::path(temp) / (L"vyre-engine-import-" + std::to_wstring(GetCurrentProcessId()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::ofstream(folder / L"note.txt", std::ios::binary) << "a note for the vault";
  const auto text = [](const std::filesystem::path& path) { return path.u8string(); };
  const std::string vault(reinterpret_cast<const char*>(text(folder / L"engine.vyre").c_str()));
  const std::string note(reinterpret_cast<const char*>(text(folder / L"note.txt").c_str()));
  StandinRun run(request_message_lines({
      "message " + request_message(1, "create_vault",
                                   {{"req", {{"path", vault}, {"password", "password1"}, {"sizeMb", 16},
                                             {"name", "engine"}, {"hiddenReserveMb", 0}}}}),
      "await \"id\":1,",
      "message " + request_message(2, "import_paths", {{"paths", {note}}, {"dest", ""}}),
      "await \"id\":2,",
  }));
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(wait_for_reply(run, 2, 240)) << run.log_text();
  const auto lines = run.log();
  const auto created = reply_to(lines, 1);
  ASSERT_TRUE(created);
  ASSERT_EQ(created->second["ok"], true) << created->second.dump();
  const auto imported = reply_to(lines, 2);
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->second["ok"], true) << imported->second.dump();
  EXPECT_EQ(imported->second["value"]["files"], 1);
  // Between the two answers: the import's event.
  std::size_t changes = 0;
  for (const auto& [line, message] : posted(lines)) {
    if (line > created->first && line < imported->first && message.value("kind", "") == "event" &&
        message.value("event", "") == "vault-changed") {
      ++changes;
    }
  }
  EXPECT_EQ(changes, 1u) << run.log_text();
  ASSERT_TRUE(run.close_window());
  EXPECT_EQ(run.wait_for_exit(60), std::optional<DWORD>(0));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// The window shows the page's own origin only, and never opens another window.
TEST(EngineNavigation, CancelsOtherOriginsAllowsThePageAndRefusesNewWindows) {
  StandinRun run(request_message_lines({
      "navigate http://example.com/",
      "navigate http://vyrestone.localhost.example.com/",
      "navigate file:///C:/windows/win.ini",
      "navigate http://vyrestone.localhost/index.html#vault",
      "new-window http://example.com/",
      "new-window http://vyrestone.localhost/index.html",
  }));
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.wait_for_line("steps-done")) << run.log_text();
  ASSERT_TRUE(run.wait_for_line("new-window http://vyrestone.localhost/index.html ")) << run.log_text();
  const auto lines = run.log();
  for (const char* other : {"http://example.com/", "http://vyrestone.localhost.example.com/", "file:///C:/windows/win.ini"}) {
    EXPECT_TRUE(has_line(lines, std::string("navigation-cancelled ") + other)) << other;
  }
  EXPECT_TRUE(has_line(lines, "navigation-allowed http://vyrestone.localhost/index.html#vault"));
  EXPECT_TRUE(has_line(lines, "new-window http://example.com/ handled 1 window 0"));
  EXPECT_TRUE(has_line(lines, "new-window http://vyrestone.localhost/index.html handled 1 window 0"));
  EXPECT_FALSE(has_line(lines, "new-window-opened "));
  EXPECT_FALSE(has_line(lines, "network "));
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

// The window's web view on a real (virtual) display with a small fixture page: the page
// interface, the page's policy, and the order of events and answers.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>
#include <thread>

#include "app/shell/main_thread_queue.hpp"
#include "app/shell/gtk/shell_window.hpp"
#include "app/shell/page_bridge_script.hpp"
#include "main_loop_wait.hpp"

namespace vyre_test {
const vyre::AssetTable& fixture_assets();
}

namespace vyre {
namespace {

using test::pump_until;

class ShellWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    queue_ = MainThreadQueue::create();
    window_ = new ShellWindow(queue_, vyre_test::fixture_assets(), &handle, ShellWindowOptions{});
    sink_ = new PageEventSink(queue_, window_);
    window_->show();
    // The view's own loading flag can read false before the load has even begun; the page
    // itself says when it is there: its address, and a document whose (deferred, module)
    // script has run, which a complete document implies.
    ASSERT_TRUE(pump_until([] { return page_loaded(); }, 60 * G_USEC_PER_SEC))
        << run("return location.href + ' ' + document.readyState");
  }

  static bool page_loaded(WebKitWebView* view = nullptr) {
    return run("return location.href + ' ' + document.readyState", view) == "vyre://localhost/index.html complete";
  }

  // "echo" answers its arguments, "fail" an error text, "late" answers from another thread
  // right after sending an event from there, "held" waits in held_ until the test answers it.
  static void handle(std::string name, std::string_view args, Responder::Callback reply) {
    Responder responder{std::move(reply)};
    if (name == "echo") return responder.answer_json(std::string(args));
    if (name == "held") {
      held_.push_back(std::move(responder));
      return;
    }
    if (name == "late") {
      std::thread([responder = std::move(responder)]() mutable {
        sink_->emit("vault-changed", nullptr);
        responder.answer_json("\"answer\"");
      }).detach();
      return;
    }
    if (name.starts_with("plugin:event|")) return responder.answer_json("null");
    responder.fail("boom: " + name);
  }

  // Runs an async function body in the page (of the test's window unless named) and gives its
  // result as text.
  static std::string run(const std::string& body, WebKitWebView* view = nullptr) {
    std::optional<std::string> result;
    webkit_web_view_call_async_javascript_function(
        view ? view : window_->web_view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* async, gpointer data) {
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(view), async, &error);
          auto* out = static_cast<std::optional<std::string>*>(data);
          if (!value) {
            *out = std::string("JS error: ") + (error ? error->message : "?");
            if (error) g_error_free(error);
            return;
          }
          char* text = jsc_value_to_string(value);
          *out = text ? text : "";
          g_free(text);
          g_object_unref(value);
        },
        &result);
    if (!pump_until([&] { return result.has_value(); })) return "timed out";
    return *result;
  }

  // Loads the page anew and waits until the new document is complete.
  static bool reload_page() {
    if (run("window.__before_reload = true; return 'marked'") != "marked") return false;
    webkit_web_view_reload(window_->web_view());
    return pump_until([] { return run("return String(window.__before_reload) + ' ' + document.readyState") ==
                                  "undefined complete"; },
                      60 * G_USEC_PER_SEC);
  }

  static inline std::vector<Responder> held_;
  static inline std::shared_ptr<MainThreadQueue> queue_;
  static inline ShellWindow* window_ = nullptr;
  static inline PageEventSink* sink_ = nullptr;
};

TEST_F(ShellWindowTest, ThePageLoadsFromTheEmbeddedTableUnderItsPolicy) {
  // The fixture's module script ran (admitted by 'self' and its hash) and its style sheet applies.
  EXPECT_EQ(run("return document.getElementById('app').textContent"), "ready \u2713");
  EXPECT_EQ(run("return getComputedStyle(document.getElementById('app')).fontWeight"), "700");
  EXPECT_EQ(run("return location.href"), "vyre://localhost/index.html");
  // The policy forbids evaluating text as code.
  EXPECT_EQ(run("try { eval('1'); return 'ran' } catch (e) { return 'blocked' }"), "blocked");
  EXPECT_EQ(run("try { new Function('return 1')(); return 'ran' } catch (e) { return 'blocked' }"),
            "blocked");
}

TEST_F(ShellWindowTest, InvokeResolvesWithTheAnswerAndRejectsWithTheErrorText) {
  EXPECT_EQ(run("return JSON.stringify(await window.__VYRE__.invoke('echo', {a: 1, s: '维岩', u: undefined}))"),
            R"({"a":1,"s":"维岩"})");
  EXPECT_EQ(run("return JSON.stringify(await window.__VYRE__.invoke('echo'))"), "{}");
  EXPECT_EQ(run("try { await window.__VYRE__.invoke('nope', {}); return 'resolved' }"
                " catch (e) { return typeof e + ':' + e }"),
            "string:boom: nope");
  // The interface cannot be replaced by the page.
  EXPECT_EQ(run("window.__VYRE__ = null; return typeof window.__VYRE__.invoke"), "function");
}

TEST_F(ShellWindowTest, AnEventSentBeforeAnAnswerArrivesBeforeIt) {
  EXPECT_EQ(run("const got = [];"
                "const stop = await window.__VYRE__.listen('vault-changed', (p) => got.push(p));"
                "const answer = await window.__VYRE__.invoke('late', {});"
                "const seen = got.length; stop();"
                "return answer + ':' + seen"),
            "answer:1");
}

// The program closes its window before it ends, and the queue may still drain meanwhile: an
// event then reaches no page, and never the view the closing took down.
TEST_F(ShellWindowTest, EventsAfterTheWindowClosedReachNothing) {
  ShellWindow closing(queue_, vyre_test::fixture_assets(), &handle, ShellWindowOptions{});
  GObject* view = G_OBJECT(closing.web_view());
  g_object_add_weak_pointer(view, reinterpret_cast<gpointer*>(&view));
  gtk_widget_destroy(GTK_WIDGET(closing.window()));
  EXPECT_EQ(closing.web_view(), nullptr);
  closing.emit_to_page("vault-changed", nullptr);
  if (view) g_object_remove_weak_pointer(view, reinterpret_cast<gpointer*>(&view));
}

// Requests still waiting when the window closes, and when it is gone, are answered into nothing.
TEST_F(ShellWindowTest, AnswersAfterTheWindowClosedOrWentReachNothing) {
  held_.clear();
  {
    ShellWindow closing(queue_, vyre_test::fixture_assets(), &handle, ShellWindowOptions{});
    WebKitWebView* view = closing.web_view();
    closing.show();
    ASSERT_TRUE(pump_until([&] { return page_loaded(view); }, 60 * G_USEC_PER_SEC));
    ASSERT_EQ(run("window.__VYRE__.invoke('held', {}); window.__VYRE__.invoke('held', {}); return 'sent'", view),
              "sent");
    ASSERT_TRUE(pump_until([] { return held_.size() == 2; }));
    gtk_widget_destroy(GTK_WIDGET(closing.window()));
    held_[0].answer_json("\"closed\"");
  }
  held_[1].answer_json("\"gone\"");
  // The queue keeps its order: once a later task ran, both answers were delivered.
  bool drained = false;
  queue_->post([&] { drained = true; });
  EXPECT_TRUE(pump_until([&] { return drained; }));
  held_.clear();
  EXPECT_EQ(run("return JSON.stringify(await window.__VYRE__.invoke('echo', {g: 7}))"), R"({"g":7})");
}

// The engine carries each message of the page in a script context of its own, which it lets go
// in its own time. A request answered long after (a file chooser left open) still reaches the
// page, and the window holds none of the engine's contexts meanwhile: one kept past the engine's
// release and let go beside its next one takes the whole process down.
TEST_F(ShellWindowTest, AnAnswerGivenAfterTheEngineLetItsRequestGoReachesThePage) {
  held_.clear();
  // The context the request came in, followed from a second handler of the same messages.
  GObject* context = nullptr;
  bool seen = false;
  struct Probe {
    GObject** context;
    bool* seen;
  } probe_state{&context, &seen};
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window_->web_view());
  const std::string signal = "script-message-received::" + std::string(PAGE_MESSAGE_HANDLER);
  const gulong probe = g_signal_connect_after(
      content, signal.c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
        auto* state = static_cast<Probe*>(data);
        if (*state->seen) return;
        *state->seen = true;
        *state->context = G_OBJECT(jsc_value_get_context(webkit_javascript_result_get_js_value(message)));
        g_object_add_weak_pointer(*state->context, reinterpret_cast<gpointer*>(state->context));
      }),
      &probe_state);
  ASSERT_EQ(run("window.__held = window.__VYRE__.invoke('held', {}); return 'sent'"), "sent");
  ASSERT_TRUE(pump_until([] { return held_.size() == 1; }));
  g_signal_handler_disconnect(content, probe);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(pump_until([&] { return context == nullptr; }))
      << "the window still holds the script context its waiting request came in";
  if (context) g_object_remove_weak_pointer(context, reinterpret_cast<gpointer*>(&context));

  // Other requests come and go meanwhile; then the waiting one is answered.
  EXPECT_EQ(run("return JSON.stringify(await window.__VYRE__.invoke('echo', {b: 2}))"), R"({"b":2})");
  held_.front().answer_json("\"late\"");
  EXPECT_EQ(run("return await window.__held"), "late");
  held_.clear();
}

// Answers go back by request number, and a reloaded page numbers its requests anew: an answer
// meant for the page before the reload never settles a request of the new one.
TEST_F(ShellWindowTest, AnAnswerReachesOnlyThePageLoadThatAskedForIt) {
  held_.clear();
  ASSERT_TRUE(reload_page());
  ASSERT_EQ(run("window.__VYRE__.invoke('held', {}); return 'sent'"), "sent");
  ASSERT_TRUE(pump_until([] { return held_.size() == 1; }));
  ASSERT_TRUE(reload_page());
  ASSERT_EQ(run("window.__held = window.__VYRE__.invoke('held', {}); return 'sent'"), "sent");
  ASSERT_TRUE(pump_until([] { return held_.size() == 2; }));
  held_[0].answer_json("\"for the page before\"");
  held_[1].answer_json("\"for this page\"");
  EXPECT_EQ(run("return await window.__held"), "for this page");
  held_.clear();
}

// Requests the bridge did not number are no requests: nothing reaches the back end.
TEST_F(ShellWindowTest, AMessageWithoutAWholeRequestNumberIsIgnored) {
  held_.clear();
  EXPECT_EQ(run("for (const id of [undefined, 0, -1, 1.5, '1', 2 ** 53, NaN])"
                "  window.webkit.messageHandlers.vyre.postMessage({id, cmd: 'held', args: '{}'});"
                "return JSON.stringify(await window.__VYRE__.invoke('echo', {c: 3}))"),
            R"({"c":3})");
  EXPECT_TRUE(held_.empty());
}

// A message the page posts itself, past the interface, with the number of a request the
// interface has waiting (a careless script, or the page before a reload whose answer is late) is
// answered under that number too: the interface's own request must still get its own answer.
TEST_F(ShellWindowTest, AnAnswerToAnotherMessageUnderTheSameNumberNeverSettlesARequest) {
  held_.clear();
  ASSERT_TRUE(reload_page());
  ASSERT_EQ(run("window.__held = window.__VYRE__.invoke('held', {}); return 'sent'"), "sent");
  ASSERT_TRUE(pump_until([] { return held_.size() == 1; }));
  EXPECT_EQ(run("for (let id = 1; id <= 2000; ++id)"
                "  window.webkit.messageHandlers.vyre.postMessage({id, cmd: 'echo', args: '\"forged\"'});"
                "return JSON.stringify(await window.__VYRE__.invoke('echo', {e: 5}))"),
            R"({"e":5})");
  held_.front().answer_json("\"real\"");
  EXPECT_EQ(run("return await window.__held"), "real");
  held_.clear();
}

// What a page may post or ask for: messages of any shape, texts that are no valid script or
// no valid UTF-8, a flood of requests, arguments of many megabytes. None takes the window down,
// each request of the interface gets its own answer, and no answer runs as code.
TEST_F(ShellWindowTest, HostileMessagesAndAnswersNeitherCrashNorCrossRequests) {
  held_.clear();
  const std::string shapes =
      "const h = window.webkit.messageHandlers.vyre;"
      "for (const m of ['text', 42, null, true, [1, 2], {}, {id: 1e300}, {id: -0}, {id: Infinity},"
      "                 {id: {valueOf: () => 1}}, {id: [1]}, {id: '1'},"
      "                 {id: 3, cmd: 7, args: {a: 1}}, {id: 4, cmd: 'held', args: 9},"
      "                 {id: 5, cmd: ['held'], args: null}]) {"
      "  try { h.postMessage(m); } catch (_) {}"
      "}"
      "return JSON.stringify(await window.__VYRE__.invoke('echo', {f: 6}))";
  EXPECT_EQ(run(shapes), R"({"f":6})");
  held_.clear();  // {id: 4, cmd: 'held'} waited; let go, it is answered as cancelled

  // Error texts carrying line separators, a script end tag and quotes come back as text, whole
  // (a lone surrogate, no text in UTF-8, is left out on the way in).
  EXPECT_EQ(run("window.__ran = false;"
                "try { await window.__VYRE__.invoke('\\u2028\\u2029</script><script>window.__ran=true</script>\"\\\\\\uD800'); }"
                " catch (e) { return JSON.stringify([e, window.__ran]) }"),
            "[\"boom: \u2028\u2029</script><script>window.__ran=true</script>\\\"\\\\\",false]");
  // Thousands of requests at once, each answered with its own arguments.
  EXPECT_EQ(run("const all = await Promise.all(Array.from({length: 3000}, (_, i) =>"
                "  window.__VYRE__.invoke('echo', {i})));"
                "return String(all.every((a, i) => a.i === i))"),
            "true");
  // Arguments of 24 MB there and back.
  EXPECT_EQ(run("const big = 'x'.repeat(24 << 20);"
                "const back = await window.__VYRE__.invoke('echo', {big});"
                "return String(back.big === big)"),
            "true");
}

// Records the address of every navigation the web view is asked to decide on. An emission hook
// runs before the window's own handler, which then decides in the same emission.
gboolean note_navigation(GSignalInvocationHint*, guint count, const GValue* params, gpointer data) {
  if (count >= 3 && g_value_get_enum(&params[2]) == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&params[1]));
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    static_cast<std::vector<std::string>*>(data)->emplace_back(uri ? uri : "");
  }
  return TRUE;  // stay installed
}

TEST_F(ShellWindowTest, TheWindowNeverLeavesItsOwnPage) {
  std::vector<std::string> asked;
  const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  const gulong hook = g_signal_add_emission_hook(signal, 0, note_navigation, &asked, nullptr);
  run("location.href = 'https://example.com/'; return ''");
  // Once the window has decided on the navigation, the page either left or stayed.
  EXPECT_TRUE(pump_until([&] {
    return std::find(asked.begin(), asked.end(), "https://example.com/") != asked.end();
  }));
  g_signal_remove_emission_hook(signal, hook);
  EXPECT_EQ(run("return location.href"), "vyre://localhost/index.html");
}

}  // namespace
}  // namespace vyre

// The page's shell commands through the shared router, served by this platform's services.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "app/commands/page_router.hpp"
#include "app/platform/xdg_autostart.hpp"

namespace vyre {
namespace {
namespace fs = std::filesystem;

// Records what reached the desktop instead of launching anything.
class RecordingOpener final : public Opener {
 public:
  // Each override only records its argument and reports success, so a test can check afterwards
  // which strings would have reached the desktop.
  std::expected<void, std::string> reveal(const std::string& path) override {
    opened.push_back(path);
    return {};
  }
  std::expected<void, std::string> open_path(const std::string& path) override {
    opened.push_back(path);
    return {};
  }
  std::expected<void, std::string> open_url(const std::string& url) override {
    opened.push_back(url);
    return {};
  }
  std::vector<std::string> opened;
};

class ShellCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder named after the process id, under the system temp directory, serves as the config
    // home. It is removed first so each test starts without an autostart entry left from an
    // earlier run.
    config_home_ = fs::temp_directory_path() / ("vyre-router-" + std::to_string(::getpid()));
    fs::remove_all(config_home_);
    autostart_ = std::make_shared<XdgAutostart>(config_home_, "/opt/vyrestone/vyrestone");
    // Only the autostart service and the recording opener are given. No allowed command called in
    // these tests uses dialogs.
    router_.emplace(CommandContext{}, PageServices{.dialogs = nullptr,
                                                   .autostart = autostart_,
                                                   .opener = opener_,
                                                   .on_listen = {}});
  }
  void TearDown() override { fs::remove_all(config_home_); }

  // route answers through a callback that writes to a local by reference, so the answer counts
  // only if the callback runs before route returns. If it never runs, the test fails and a "no
  // answer" error is returned.
  CommandAnswer call(std::string name, std::string_view args = "{}") {
    std::optional<CommandAnswer> answer;
    router_->route(std::move(name), args, [&](CommandAnswer a) { answer = std::move(a); });
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(std::unexpected(std::string("no answer")));
  }

  fs::path config_home_;
  std::shared_ptr<XdgAutostart> autostart_;
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  std::optional<PageRouter> router_;
};

TEST_F(ShellCommandsTest, ShellCommandsOutsideTheAllowListAreRefused) {
  for (std::string name : {"plugin:window|close", "plugin:window|set_title", "plugin:event|emit",
                           "plugin:opener|open_path", "plugin:updater|check",
                           "plugin:webview|internal_toggle_devtools", "plugin:Dialog|open",
                           "plugin:autostart|enable "}) {
    // The refusal text repeats the name exactly as sent, trailing space included.
    EXPECT_EQ(call(name), std::unexpected("Command " + name + " not allowed"));
  }
  EXPECT_TRUE(opener_->opened.empty());
  // Refused commands leave no trace: nothing reaches the opener and no autostart entry is written.
  EXPECT_FALSE(fs::exists(autostart_->entry_path()));
}

TEST_F(ShellCommandsTest, StartAtLoginRoundTripFromThePage) {
  EXPECT_EQ(call("plugin:autostart|is_enabled"), CommandAnswer("false"));
  EXPECT_EQ(call("plugin:autostart|enable"), CommandAnswer("null"));
  EXPECT_EQ(call("plugin:autostart|is_enabled"), CommandAnswer("true"));
  // Enabling writes the entry as autostart/Vyrestone.desktop under the config home given to
  // XdgAutostart.
  EXPECT_TRUE(fs::exists(config_home_ / "autostart" / "Vyrestone.desktop"));
  EXPECT_EQ(call("plugin:autostart|disable"), CommandAnswer("null"));
  EXPECT_EQ(call("plugin:autostart|is_enabled"), CommandAnswer("false"));
}

TEST_F(ShellCommandsTest, OnlyWebMailAndPhoneLinksReachTheSystem) {
  for (std::string url : {"https://example.com/a", "mailto:a@example.com", "tel:+861234"}) {
    EXPECT_EQ(call("plugin:opener|open_url", R"({"url":")" + url + R"("})"), CommandAnswer("null"));
  }
  for (std::string url : {"file:///etc/passwd", "javascript:alert(1)", "vyre://localhost/"}) {
    // A refused URL never reaches the opener; the recorded list below holds only the three allowed
    // URLs, in call order.
    EXPECT_FALSE(call("plugin:opener|open_url", R"({"url":")" + url + R"("})").has_value()) << url;
  }
  EXPECT_EQ(opener_->opened,
            (std::vector<std::string>{"https://example.com/a", "mailto:a@example.com", "tel:+861234"}));
}

}  // namespace
}  // namespace vyre

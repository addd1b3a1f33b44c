/*
 * Checks the page's permission rules. They decide which names count as shell commands, which of
 * those commands the page may call, and which URLs the opener may hand to the system.
 */
#include "app/config/page_permissions.hpp"

#include <gtest/gtest.h>

namespace vyre {
namespace {

TEST(PagePermissions, OnlyTheShellCommandsThePageUsesAreAllowed) {
  struct Case {
    std::string_view name;
    bool allowed;
  };
  // Every name here starts with the exact "plugin:" prefix, so is_shell_command holds for all of
  // them. The allow list is matched as whole exact strings, so a changed letter case, a trailing
  // space or a missing command part is refused.
  const Case cases[] = {
      {"plugin:event|listen", true},          {"plugin:event|unlisten", true},
      {"plugin:dialog|open", true},           {"plugin:dialog|save", true},
      {"plugin:dialog|message", true},        {"plugin:autostart|is_enabled", true},
      {"plugin:autostart|enable", true},      {"plugin:autostart|disable", true},
      {"plugin:opener|open_url", true},
      // Granted by the broad default sets once, refused now: nothing on the page calls them.
      {"plugin:event|emit", false},           {"plugin:window|close", false},
      {"plugin:window|set_title", false},     {"plugin:webview|internal_toggle_devtools", false},
      {"plugin:opener|open_path", false},     {"plugin:opener|reveal_item_in_dir", false},
      {"plugin:updater|check", false},        {"plugin:path|resolve", false},
      // Exact names only.
      {"plugin:Dialog|open", false},          {"plugin:dialog|open ", false},
      {"plugin:dialog|", false},              {"plugin:", false},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(is_shell_command(c.name)) << c.name;
    EXPECT_EQ(is_shell_command_allowed(c.name), c.allowed) << c.name;
  }
  // Names without the exact lower-case "plugin:" prefix are not shell commands at all, so the
  // allow list is never asked about them.
  EXPECT_FALSE(is_shell_command("get_settings"));
  EXPECT_FALSE(is_shell_command("Plugin:dialog|open"));
}

TEST(PagePermissions, TheOpenerTakesWebMailAndPhoneLinksOnly) {
  struct Case {
    std::string_view url;
    bool allowed;
  };
  // Only http, https, mailto and tel pass, with the scheme in any letter case and something after
  // it. A bare scheme, leading blanks, plain paths and every other scheme are refused.
  const Case cases[] = {
      {"https://example.com/a?b=c", true}, {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM", true},       {"mailto:someone@example.com", true},
      {"tel:+8612345678", true},           {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},      {"vyre://localhost/index.html", false},
      {"https://", false},                 {"mailto:", false},
      {"", false},                         {" https://example.com", false},
      {"smb://server/share", false},       {"/home/user/file", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_openable_url(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace vyre

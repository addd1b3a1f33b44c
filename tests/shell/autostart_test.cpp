/*
 * Tests the XDG autostart entry writer against a per-test config folder. A GLib key-file parse
 * reconstructs the argv that a desktop session would launch, so each program path can be checked
 * to round-trip exactly. The tests cover enabling, disabling and querying repeatedly, refusing
 * paths no entry can carry, entries switched off with Hidden or the GNOME key, and a filesystem
 * error that is reported. A separate test checks how xdg_config_home falls back between
 * XDG_CONFIG_HOME and HOME.
 */
#include "app/platform/xdg_autostart.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>

namespace vyre {
namespace {
namespace fs = std::filesystem;

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs and tests apart; removing first clears anything
    // left by an earlier crashed run.
    config_home_ = fs::temp_directory_path() /
                   ("vyre-autostart-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(config_home_);
  }
  void TearDown() override { fs::remove_all(config_home_); }

  // What a desktop session would run: the entry read by GLib's key-file parser, its Exec
  // split by shell quoting rules, and "%%" turned back into "%".
  static std::vector<std::string> launch_argv(const fs::path& entry) {
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file{g_key_file_new(), g_key_file_free};
    if (!g_key_file_load_from_file(file.get(), entry.c_str(), G_KEY_FILE_NONE, nullptr)) return {};
    char* exec = g_key_file_get_string(file.get(), "Desktop Entry", "Exec", nullptr);
    int argc = 0;
    char** argv = nullptr;
    std::vector<std::string> out;
    if (exec && g_shell_parse_argv(exec, &argc, &argv, nullptr)) {
      for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // One "%" of each pair is erased and the search resumes past it, so "%%%%" becomes "%%"
        // rather than "%", and "100%%" becomes "100%".
        for (auto pos = arg.find("%%"); pos != std::string::npos; pos = arg.find("%%", pos + 1)) {
          arg.erase(pos, 1);
        }
        out.push_back(arg);
      }
      g_strfreev(argv);
    }
    g_free(exec);
    return out;
  }

  fs::path config_home_;
};

TEST_F(AutostartTest, EnableQueryDisableRoundTrip) {
  XdgAutostart autostart{config_home_, "/opt/vyrestone/vyrestone"};
  EXPECT_EQ(autostart.entry_path(), config_home_ / "autostart" / "Vyrestone.desktop");
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_TRUE(autostart.disable().has_value());  // nothing to remove is fine

  ASSERT_TRUE(autostart.enable().has_value());
  EXPECT_EQ(autostart.is_enabled(), true);
  ASSERT_TRUE(autostart.enable().has_value());  // rewriting is fine too
  EXPECT_EQ(launch_argv(autostart.entry_path()),
            std::vector<std::string>{"/opt/vyrestone/vyrestone"});
  // After enable, no temporary file may remain beside the entry.
  EXPECT_FALSE(fs::exists(autostart.entry_path().string() + ".tmp"));

  ASSERT_TRUE(autostart.disable().has_value());
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_FALSE(fs::exists(autostart.entry_path()));
}

TEST_F(AutostartTest, TheEntryStartsTheExactProgramWithNoArguments) {
  // Spaces, shell metacharacters, quotes, backslashes, percent signs and non-ASCII text must all
  // survive quoting and unescaping unchanged.
  const std::vector<std::string> programs = {
      "/opt/my apps/vyrestone",   "/home/u/$HOME/vyre", "/home/u/a\"b/vyre",
      "/home/u/back\\slash/vyre", "/home/u/`id`/vyre",  "/home/u/100%/vyre%f",
      "/home/用户/维岩/vyrestone", "/home/u/semi;colon&amp/vyre",
  };
  for (const auto& program : programs) {
    SCOPED_TRACE(program);
    XdgAutostart autostart{config_home_, program};
    ASSERT_TRUE(autostart.enable().has_value());
    EXPECT_EQ(launch_argv(autostart.entry_path()), std::vector<std::string>{program});
  }
}

TEST_F(AutostartTest, AProgramPathNoEntryCanCarryIsRefused) {
  // A relative path, an embedded newline and an empty path are refused, and no entry is left
  // behind.
  for (const char* program : {"relative/vyrestone", "/home/u/new\nline/vyre", ""}) {
    XdgAutostart autostart{config_home_, program};
    EXPECT_FALSE(autostart.enable().has_value()) << program;
    EXPECT_EQ(autostart.is_enabled(), false);
  }
}

TEST_F(AutostartTest, AnEntrySwitchedOffByTheDesktopCountsAsDisabled) {
  XdgAutostart autostart{config_home_, "/usr/bin/vyrestone"};
  fs::create_directories(autostart.entry_path().parent_path());
  struct Case {
    const char* body;
    bool enabled;
  };
  // Hidden=true or X-GNOME-Autostart-enabled=false, even with spaces around "=", disables the
  // entry; the same key in another group does not.
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=/usr/bin/vyrestone\n", true},
      {"[Desktop Entry]\nExec=/usr/bin/vyrestone\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=/usr/bin/vyrestone\nX-GNOME-Autostart-enabled = false\n", false},
      {"[Desktop Entry]\nExec=x\n[Other]\nHidden=true\n", true},
  };
  for (const auto& c : cases) {
    std::ofstream(autostart.entry_path(), std::ios::trunc) << c.body;
    EXPECT_EQ(autostart.is_enabled(), c.enabled) << c.body;
  }
}

TEST_F(AutostartTest, AFolderThatCannotHoldTheEntryIsReported) {
  // A file where the autostart folder belongs: fails for every user, root included.
  XdgAutostart autostart{config_home_, "/usr/bin/vyrestone"};
  fs::create_directories(config_home_);
  // A regular file where the autostart folder belongs makes folder creation fail whatever the
  // permissions, and the error must carry the OS error code.
  std::ofstream(config_home_ / "autostart") << "not a folder";
  auto result = autostart.enable();
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("(os error "), std::string::npos) << result.error();
  EXPECT_EQ(autostart.is_enabled(), false);
}

TEST(XdgConfigHome, FollowsTheBaseDirectoryRules) {
  const char* saved_config = std::getenv("XDG_CONFIG_HOME");
  const char* saved_home = std::getenv("HOME");
  // Copies are taken because setenv may invalidate pointers returned by getenv.
  const std::string config_copy = saved_config ? saved_config : "";
  const std::string home_copy = saved_home ? saved_home : "";

  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(xdg_config_home(), fs::path("/tmp/cfg"));
  ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  // A relative XDG_CONFIG_HOME is ignored, as if unset, so the path falls back to HOME plus
  // ".config".
  EXPECT_EQ(xdg_config_home(), fs::path("/home/someone/.config"));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(xdg_config_home(), fs::path("/home/someone/.config"));
  ::unsetenv("HOME");
  // With neither variable set, there is no config home.
  EXPECT_EQ(xdg_config_home(), std::nullopt);

  if (saved_config) ::setenv("XDG_CONFIG_HOME", config_copy.c_str(), 1);
  if (saved_home) ::setenv("HOME", home_copy.c_str(), 1);
}

}  // namespace
}  // namespace vyre

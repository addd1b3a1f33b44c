#include "app/data_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app_test_support.hpp"

namespace vyre {
namespace {

using test::TempDir;

DataDirRule rule_for(const std::filesystem::path& exe, const std::optional<std::filesystem::path>& user) {
    return DataDirRule{.executable_path = [exe] { return std::optional(exe); },
                       .user_data_folder = [user] { return user; }};
}

TEST(DataDir, PortableMarkerChoosesTheFolderBesideTheExecutable) {
    TempDir dir;
    const auto bin = dir.path() / "bin";
    const auto user = dir.path() / "user" / "com.tolvek.vyrestone";
    std::filesystem::create_directories(bin);
    const DataDirRule rule = rule_for(bin / "vyrestone", user);

    // No marker: the per-user folder, created on use.
    EXPECT_EQ(data_dir(rule), user);
    EXPECT_TRUE(std::filesystem::is_directory(user));

    // A dangling link is no marker.
    std::filesystem::create_symlink(dir.path() / "missing", bin / "portable.flag");
    EXPECT_EQ(data_dir(rule), user);
    std::filesystem::remove(bin / "portable.flag");

    // An empty file or a folder named like the marker: portable, from the next call on.
    test::write_text(bin / "portable.flag", "");
    EXPECT_EQ(data_dir(rule), bin / "data");
    EXPECT_TRUE(std::filesystem::is_directory(bin / "data"));
    std::filesystem::remove(bin / "portable.flag");
    std::filesystem::create_directory(bin / "portable.flag");
    EXPECT_EQ(data_dir(rule), bin / "data");
    EXPECT_EQ(data_dir(rule), bin / "data");  // a folder that exists is no error
}

TEST(DataDir, FoldersItCreatesAreTheOwnersAlone) {
    test::UmaskFor permissive(022);
    TempDir dir;
    const auto bin = dir.path() / "bin";
    const auto user = dir.path() / "share" / "com.tolvek.vyrestone";
    const DataDirRule rule = rule_for(bin / "vyrestone", user);
    EXPECT_EQ(data_dir(rule), user);
    EXPECT_EQ(test::mode_of(user), 0700u);
    EXPECT_EQ(test::mode_of(user.parent_path()), 0700u);  // a missing parent as well

    // A folder that exists keeps the mode its owner gave it.
    std::filesystem::create_directories(bin / "data");
    std::filesystem::permissions(bin / "data", std::filesystem::perms(0750));
    test::write_text(bin / "portable.flag", "");
    EXPECT_EQ(data_dir(rule), bin / "data");
    EXPECT_EQ(test::mode_of(bin / "data"), 0750u);
}

TEST(DataDir, FallsBackToTheCurrentFolder) {
    const DataDirRule rule{.executable_path = [] { return std::optional<std::filesystem::path>(); },
                           .user_data_folder = [] { return std::optional<std::filesystem::path>(); }};
    EXPECT_EQ(data_dir(rule), std::filesystem::path("."));
}

// Puts an environment variable back as it was when the test ends.
class EnvRestore {
public:
    explicit EnvRestore(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
    }
    ~EnvRestore() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DataDir, SystemRuleFollowsXdgDataHome) {
    EnvRestore xdg("XDG_DATA_HOME");
    EnvRestore home("HOME");
    TempDir dir;
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    const auto folder = system_data_dir_rule().user_data_folder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, dir.path() / "com.tolvek.vyrestone");

    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    ::setenv("HOME", dir.path().c_str(), 1);
    EXPECT_EQ(system_data_dir_rule().user_data_folder(), dir.path() / ".local" / "share" / "com.tolvek.vyrestone");

    const auto exe = system_data_dir_rule().executable_path();
    ASSERT_TRUE(exe.has_value());
    EXPECT_TRUE(std::filesystem::exists(*exe));
}

}  // namespace
}  // namespace vyre

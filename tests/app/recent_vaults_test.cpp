/*
 * Tests the recent-vault list kept in the settings file: how two paths are judged the same vault,
 * where a remembered row goes, how its name is chosen, the cap on the list's length, forgetting, a
 * clock before 1970 and updates from several threads at once. Each test stores settings through a
 * TestApp's context, calls one recent-vault function and reads the result back with load_settings,
 * so every check goes through the file on disk. The time written into a row comes from the test
 * clock (TEST_WALL_SECONDS) unless a test replaces wall_now.
 */
#include "app/recent_vaults.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/settings.hpp"
#include "app_test_support.hpp"

namespace vyre {
namespace {

using test::TempDir;
using test::TestApp;

// Keeps the rows' order, so comparing these vectors checks the order as well as which paths are
// present.
std::vector<std::string> paths_of(const Settings& s) {
    std::vector<std::string> out;
    for (const auto& row : s.recent) out.push_back(row.path);
    return out;
}

// Rows "v0" up to "v<count-1>", each named "n", with its index as last_opened, so row i is easy to
// name in the expectations.
Settings with_rows(int count) {
    Settings s;
    for (int i = 0; i < count; ++i) s.recent.push_back({"v" + std::to_string(i), "n", i, 1});
    return s;
}

// Only ASCII letters fold: "Ä" and "ä" stay different, "\\" and "/" are not treated alike, and a
// trailing space makes a different path.
TEST(RecentVaults, IdentityIsAsciiCaseInsensitiveOnly) {
    EXPECT_TRUE(same_vault_path("D:\\Vaults\\Work.vyre", "d:\\vaults\\WORK.vyre"));
    EXPECT_FALSE(same_vault_path("D:\\Vaults\\Work.vyre", "D:/Vaults/Work.vyre"));
    EXPECT_FALSE(same_vault_path("Ä.vyre", "ä.vyre"));
    EXPECT_FALSE(same_vault_path("a", "a "));
}

TEST(RecentVaults, NewRowGoesFirstAndKeepsOtherSettings) {
    TempDir dir;
    TestApp app(dir.path());
    Settings s = with_rows(5);
    s.theme = "dark";
    ASSERT_TRUE(store_settings(app.context, s).has_value());

    // "V3" matches the stored "v3" without regard to case, so that row leaves its place and the
    // new one goes first; the rest keep their order: v0, v1, v2, v4.
    remember_recent_vault(app.context, "V3", "新名字", 99);
    const Settings after = load_settings(app.context);
    EXPECT_EQ(after.theme, "dark");
    EXPECT_EQ(paths_of(after), (std::vector<std::string>{"V3", "v0", "v1", "v2", "v4"}));
    EXPECT_EQ(after.recent[0], (RecentVault{"V3", "新名字", test::TEST_WALL_SECONDS, 99}));
}

TEST(RecentVaults, KeepingTheNameNeverTakesANewOne) {
    TempDir dir;
    TestApp app(dir.path());
    Settings s = with_rows(3);
    s.recent[1] = {"/vaults/Work.vyre", "工作", 1, 1};
    ASSERT_TRUE(store_settings(app.context, s).has_value());

    // A listed file keeps its row's name, matched as rows are; the row still moves up.
    remember_recent_vault_keeping_name(app.context, "/VAULTS/work.vyre", 77);
    Settings after = load_settings(app.context);
    // The matched row at index 1 is removed, and the new row takes the path exactly as it was
    // passed in, not as it was stored.
    EXPECT_EQ(paths_of(after), (std::vector<std::string>{"/VAULTS/work.vyre", "v0", "v2"}));
    EXPECT_EQ(after.recent[0], (RecentVault{"/VAULTS/work.vyre", "工作", test::TEST_WALL_SECONDS, 77}));

    // A file not listed yet is named after its file.
    remember_recent_vault_keeping_name(app.context, "/vaults/私人.2026.vyre", 5);
    after = load_settings(app.context);
    // Only the last extension is dropped, so ".2026" stays in the name; the list grows from 3 rows
    // to 4.
    EXPECT_EQ(after.recent[0].name, "私人.2026");
    EXPECT_EQ(after.recent.size(), 4u);
}

TEST(RecentVaults, FileStemIsTheLastNameWithoutItsExtension) {
    // A name that starts with a dot keeps its whole name, a trailing dot drops an empty extension,
    // and a dot in a folder name is ignored.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/a/b.vyre", "b"}, {"b.vyre", "b"},     {"/a.d/b", "b"},   {"/a/.vyre", ".vyre"},
        {"/a/b.c.vyre", "b.c"}, {"/a/b.", "b"}, {"", ""},
    };
    for (const auto& [path, stem] : cases) EXPECT_EQ(file_stem_of(path), stem) << path;
}

TEST(RecentVaults, ListIsCappedAtTwentyFour) {
    struct Case {
        int stored;
        std::string path;
        std::size_t expected_size;
        std::string expected_last;
    };
    // First case: v0..v23 plus "new" is 25 rows, cut to 24, so v23 drops and v22 ends the list.
    // Second: v10 moves to the front and v23 stays last. Third: "new" plus v0..v22.
    const Case cases[] = {
        {24, "new", 24, "v22"},  // the oldest row drops off
        {24, "v10", 24, "v23"},  // a listed path moves up, nothing drops
        {30, "new", 24, "v22"},  // a long hand-edited list is cut to the new row and 23 others
    };
    for (const auto& c : cases) {
        TempDir dir;
        TestApp app(dir.path());
        ASSERT_TRUE(store_settings(app.context, with_rows(c.stored)).has_value());
        remember_recent_vault(app.context, c.path, "n", 1);
        const Settings after = load_settings(app.context);
        ASSERT_EQ(after.recent.size(), c.expected_size);
        EXPECT_EQ(after.recent.front().path, c.path);
        EXPECT_EQ(after.recent.back().path, c.expected_last);
    }
}

TEST(RecentVaults, AllRowsOfTheSameVaultGoAndInvalidFilesStartFresh) {
    TempDir dir;
    TestApp app(dir.path());
    Settings s;
    s.recent = {{"C:\\A.vyre", "a", 1, 1}, {"x", "x", 1, 1}, {"c:\\a.VYRE", "b", 1, 1}};
    ASSERT_TRUE(store_settings(app.context, s).has_value());
    // Both "C:\\A.vyre" and "c:\\a.VYRE" match, so both are removed and one new row takes their
    // place ahead of "x".
    remember_recent_vault(app.context, "c:\\a.vyre", "c", 2);
    EXPECT_EQ(paths_of(load_settings(app.context)), (std::vector<std::string>{"c:\\a.vyre", "x"}));

    forget_recent_vault(app.context, "C:\\A.VYRE");
    EXPECT_EQ(paths_of(load_settings(app.context)), (std::vector<std::string>{"x"}));

    // A duplicated key makes the file unreadable as settings; the update then starts from default
    // Settings, so the theme and the earlier rows are gone and only the new row remains.
    test::write_text(app.data / "settings.json", R"({"theme":"a","theme":"b"})");
    remember_recent_vault(app.context, "p", "n", 3);
    Settings expected;
    expected.recent = {{"p", "n", test::TEST_WALL_SECONDS, 3}};
    EXPECT_EQ(load_settings(app.context), expected);
}

TEST(RecentVaults, ClockBefore1970GivesZero) {
    TempDir dir;
    TestApp app(dir.path());
    // 100 s before 1970; the stored time is clamped to 0 rather than saved as a negative number.
    app.context.clock.wall_now = [] { return WallInstant(std::chrono::seconds(-100)); };
    remember_recent_vault(app.context, "p", "n", 1);
    EXPECT_EQ(load_settings(app.context).recent.at(0).last_opened, 0);
}

TEST(RecentVaults, ConcurrentUpdatesLoseNoRow) {
    TempDir dir;
    TestApp app(dir.path());
    std::vector<std::thread> threads;
    // 8 threads each add 2 distinct paths, t0..t15, which stays under the cap of 24, so a lost
    // read-modify-write would show up as fewer than 16 rows.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < 2; ++k) remember_recent_vault(app.context, "t" + std::to_string(i * 2 + k), "n", 1);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(load_settings(app.context).recent.size(), 16u);
}

}  // namespace
}  // namespace vyre

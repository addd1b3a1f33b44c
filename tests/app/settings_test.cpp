/*
 * Tests the settings text format and the settings file. write_settings_json must produce exact
 * pretty and compact text, and read_settings_json must accept only strictly typed objects or
 * positional arrays. store_settings writes the pretty form into the data folder through temporary
 * files. It refuses settings that load_settings could not read back. load_settings falls back to
 * defaults on any failure and writes nothing. Later tests check that setup_app clears temporaries
 * left by interrupted stores, and that concurrent stores never leave a torn file for a reader.
 */
#include "app/settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <thread>

#include "app/app_state.hpp"
#include "app/setup_app.hpp"
#include "app_test_support.hpp"

namespace vyre {
namespace {

using test::read_text;
using test::TempDir;
using test::TestApp;
using test::write_text;

// Exact pretty text for default settings: two-space indent, ": " after each key, no trailing
// newline, and keys in the order theme, autoLockMinutes, confirmDelete, recent, firstRun,
// auditReportUrl. The tests compare both the writer's output and the stored file against it.
constexpr std::string_view DEFAULT_PRETTY =
    "{\n"
    "  \"theme\": \"system\",\n"
    "  \"autoLockMinutes\": 10,\n"
    "  \"confirmDelete\": true,\n"
    "  \"recent\": [],\n"
    "  \"firstRun\": true,\n"
    "  \"auditReportUrl\": \"\"\n"
    "}";

TEST(SettingsJson, DefaultsAreWrittenByteForByte) {
    EXPECT_EQ(write_settings_json(Settings{}, JsonForm::Pretty), DEFAULT_PRETTY);
    // Pins the constant itself: an edit that slipped a character into DEFAULT_PRETTY would still
    // pass the equality above, because both sides would change.
    EXPECT_EQ(DEFAULT_PRETTY.size(), 133u);
    // The compact form drops every space and newline but keeps the same key order.
    const std::string compact = write_settings_json(Settings{}, JsonForm::Compact);
    EXPECT_EQ(compact,
              R"({"theme":"system","autoLockMinutes":10,"confirmDelete":true,"recent":[],"firstRun":true,"auditReportUrl":""})");
    EXPECT_EQ(compact.size(), 108u);
}

TEST(SettingsJson, RowsAndEscapesInBothForms) {
    Settings s;
    // Rows are braced in field order path, name, lastOpened, size. They cover a backslash in a
    // path, non-ASCII text, a tab and quotes in a name, a negative lastOpened and a zero size.
    s.recent = {{"D:\\a.vyre", "账本\t\"x\"", -5, 42}, {"b", "", 1, 0}};
    s.audit_report_url = std::string("a\x01/\x7f", 4);
    EXPECT_EQ(write_settings_json(s, JsonForm::Pretty),
              "{\n"
              "  \"theme\": \"system\",\n"
              "  \"autoLockMinutes\": 10,\n"
              "  \"confirmDelete\": true,\n"
              "  \"recent\": [\n"
              "    {\n"
              "      \"path\": \"D:\\\\a.vyre\",\n"
              "      \"name\": \"账本\\t\\\"x\\\"\",\n"
              "      \"lastOpened\": -5,\n"
              "      \"size\": 42\n"
              "    },\n"
              "    {\n"
              "      \"path\": \"b\",\n"
              "      \"name\": \"\",\n"
              "      \"lastOpened\": 1,\n"
              "      \"size\": 0\n"
              "    }\n"
              "  ],\n"
              "  \"firstRun\": true,\n"
              "  \"auditReportUrl\": \"a\\u0001/\x7f\"\n"
              "}");
    EXPECT_EQ(write_settings_json(s, JsonForm::Compact),
              "{\"theme\":\"system\",\"autoLockMinutes\":10,\"confirmDelete\":true,\"recent\":["
              "{\"path\":\"D:\\\\a.vyre\",\"name\":\"账本\\t\\\"x\\\"\",\"lastOpened\":-5,\"size\":42},"
              "{\"path\":\"b\",\"name\":\"\",\"lastOpened\":1,\"size\":0}],\"firstRun\":true,"
              "\"auditReportUrl\":\"a\\u0001/\x7f\"}");
    // Reading the pretty form back must give equal settings, so the reader undoes every escape the
    // writer makes.
    auto back = read_settings_json(write_settings_json(s, JsonForm::Pretty));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, s);
}

struct ReaderCase {
    std::string_view text;
    std::optional<Settings> expected;  // nothing: a reader error
};

// Default settings except for the auto-lock minutes, for the reader cases.
Settings with_minutes(std::uint32_t m) {
    Settings s;
    s.auto_lock_minutes = m;
    return s;
}

TEST(SettingsJson, ReaderRules) {
    // Matches the positional array ["dark",5]: array elements fill fields in declaration order and
    // the rest keep their defaults.
    Settings dark5;
    dark5.theme = "dark";
    dark5.auto_lock_minutes = 5;
    Settings one_row;
    one_row.recent = {{"p", "n", -3, 7}};
    Settings big_row;
    // The largest signed 64-bit lastOpened and unsigned 64-bit size, which must read back exactly.
    big_row.recent = {{"p", "n", 9223372036854775807LL, 18446744073709551615ULL}};

    const ReaderCase cases[] = {
        {"", std::nullopt},
        {" \t\r\n", std::nullopt},
        {"null", std::nullopt},
        {"42", std::nullopt},
        {"\xEF\xBB\xBF{}", std::nullopt},
        {"{}", Settings{}},
        {" {}\n", Settings{}},
        {R"({"autoLockMinutes":5})", with_minutes(5)},
        {R"({"autoLockMinutes":0})", with_minutes(0)},
        {R"({"autoLockMinutes":4294967295})", with_minutes(4294967295u)},
        {R"({"autoLockMinutes":-1})", std::nullopt},
        {R"({"autoLockMinutes":-0})", std::nullopt},
        {R"({"autoLockMinutes":1.5})", std::nullopt},
        {R"({"autoLockMinutes":1e3})", std::nullopt},
        {R"({"autoLockMinutes":4294967296})", std::nullopt},
        {R"({"autoLockMinutes":"5"})", std::nullopt},
        {R"({"theme":null})", std::nullopt},
        {R"({"confirmDelete":1})", std::nullopt},
        {R"({"autoLockMinutes":5,"extra":{"a":[1,{"b":-0}],"a":2}})", with_minutes(5)},
        {R"({"autoLockMinutes":5,"x":1,"x":2})", with_minutes(5)},
        {R"({"theme":"a","theme":"b"})", std::nullopt},
        {R"({"th\u0065me":"a","theme":"b"})", std::nullopt},
        {R"({"Theme":"dark","autoLockMinutes":5})", with_minutes(5)},
        {"{} x", std::nullopt},
        {"{}{}", std::nullopt},
        {R"({"autoLockMinutes":5,})", std::nullopt},
        {R"(["dark",5])", dark5},
        {R"([])", Settings{}},
        {R"(["system",10,true,[],true,"",1])", std::nullopt},
        {R"({"recent":[{"path":"p","name":"n","lastOpened":-3,"size":7,"more":0}]})", one_row},
        {R"({"recent":[["p","n",-3,7]]})", one_row},
        {R"({"recent":[{"path":"p","name":"n","lastOpened":9223372036854775807,"size":18446744073709551615}]})", big_row},
        {R"({"recent":[{"path":"p","name":"n","lastOpened":9223372036854775808,"size":0}]})", std::nullopt},
        {R"({"recent":[{"path":"p","name":"n","lastOpened":1}]})", std::nullopt},
        {R"({"recent":[{"path":"p","name":"n","lastOpened":1,"size":-1}]})", std::nullopt},
        {R"({"recent":[{"path":"p","path":"q","name":"n","lastOpened":1,"size":1}]})", std::nullopt},
        {R"({"recent":[["p","n",1]]})", std::nullopt},
        {R"({"recent":[["p","n",1,2,3]]})", std::nullopt},
        {R"({"recent":{}})", std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the input text in any failure from this iteration.
        SCOPED_TRACE(std::string(c.text));
        const auto result = read_settings_json(c.text);
        if (!c.expected) {
            EXPECT_FALSE(result.has_value());
        } else {
            // An ASSERT leaves the whole test, so the cases after a wrongly refused one do not
            // run. The message carries the reader's error text.
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(*result, *c.expected);
        }
    }
}

// This overload takes an already parsed nlohmann value. Its error names what was found, with its
// value, and what field type or struct was expected.
TEST(SettingsJson, ParsedValueErrorsNameTheExpectation) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"autoLockMinutes":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"autoLockMinutes":true})", "invalid type: boolean `true`, expected u32"},
        {R"({"theme":5})", "invalid type: integer `5`, expected a string"},
        {R"(42)", "invalid type: integer `42`, expected struct Settings"},
        {R"({"recent":[["p","n",1]]})", "invalid length 3, expected struct RecentVault with 4 elements"},
        {R"({"recent":["x"]})", "invalid type: string \"x\", expected struct RecentVault"},
        {R"({"recent":[{"path":"p","name":"n","lastOpened":1}]})", "missing field `size`"},
    };
    for (const auto& [json, message] : cases) {
        // Each text here parses as JSON, so every error comes from mapping the value onto Settings
        // rather than from the parser.
        const auto result = read_settings_json(nlohmann::json::parse(json));
        ASSERT_FALSE(result.has_value()) << json;
        EXPECT_EQ(result.error(), message);
    }
    // An ordered_json value is accepted as well as a plain one.
    const auto ok = read_settings_json(nlohmann::ordered_json::parse(R"({"theme":"dark"})"));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->theme, "dark");
}

TEST(SettingsFile, MissingOrInvalidFileGivesDefaultsAndWritesNothing) {
    TempDir dir;
    TestApp app(dir.path());
    EXPECT_EQ(load_settings(app.context), Settings{});
    // A missing file is not created on load; defaults come back in memory only.
    EXPECT_FALSE(std::filesystem::exists(app.data / "settings.json"));

    // An unknown key holding 100000 nested arrays. Other unknown keys are ignored, but this file
    // must still give defaults.
    const std::string too_deep = R"({"theme":"dark","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // An invalid UTF-8 byte inside a string, and a bad minutes value beside a valid recent row.
    // One bad field discards the whole file, valid row included.
    for (std::string_view bad : {std::string_view("{\"theme\":\"\xff\"}"), std::string_view("{\"autoLockMinutes\":-1,\"recent\":[[\"p\",\"n\",1,2]]}"),
                                 std::string_view(too_deep)}) {
        write_text(app.data / "settings.json", bad);
        EXPECT_EQ(load_settings(app.context), Settings{});
    }
}

TEST(SettingsFile, StoreWritesPrettyFormAndLoadsBack) {
    TempDir dir;
    TestApp app(dir.path());
    ASSERT_TRUE(store_settings(app.context, Settings{}).has_value());
    // The stored file is exactly the writer's pretty form, with no trailing newline.
    EXPECT_EQ(read_text(app.data / "settings.json"), DEFAULT_PRETTY);

    Settings s;
    s.theme = "dark";
    s.recent = {{"C:\\Vaults\\账本.vyre", "我的保险库", test::TEST_WALL_SECONDS, 13631488}};
    ASSERT_TRUE(store_settings(app.context, s).has_value());
    const std::string text = read_text(app.data / "settings.json");
    // The backslashes in the path are escaped in the file, while the Chinese text is stored raw.
    EXPECT_NE(text.find(R"("C:\\Vaults\\账本.vyre")"), std::string::npos);
    EXPECT_NE(text.find("\"我的保险库\""), std::string::npos);
    EXPECT_EQ(load_settings(app.context), s);
    // Nothing but the settings file remains: temporary files are gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app.data), {}), 1);
}

TEST(SettingsFile, StoreFailuresKeepTheOldFile) {
    TempDir dir;
    {
        // The data folder cannot exist: a file stands where it should be.
        TestApp app(dir.path() / "blocked");
        // Made after the TestApp, so a plain file stands at the data folder's path when the store
        // runs.
        write_text(dir.path() / "blocked" / "data", "file");
        const auto stored = store_settings(app.context, Settings{});
        ASSERT_FALSE(stored.has_value());
        // The prefix sets this failure, creating the data folder, apart from the replace failure
        // tested next. The suffix carries the OS error code.
        EXPECT_TRUE(stored.error().starts_with("设置写入失败：")) << stored.error();
        EXPECT_TRUE(stored.error().ends_with("(os error 20)")) << stored.error();
    }
    {
        // "settings.json" cannot be replaced: a non-empty folder has its name.
        TestApp app(dir.path() / "occupied");
        // Makes settings.json a folder holding one file, so replacing it cannot succeed.
        write_text(app.data / "settings.json" / "keep", "x");
        const auto stored = store_settings(app.context, Settings{});
        ASSERT_FALSE(stored.has_value());
        EXPECT_TRUE(stored.error().starts_with("设置保存失败：")) << stored.error();
        // The folder and its file survive, and no temporary is left beside them.
        EXPECT_EQ(read_text(app.data / "settings.json" / "keep"), "x");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app.data), {}), 1);
    }
}

// Settings whose file loading would refuse are never written: the old file stays as it was, so
// the next start still has every setting.
TEST(SettingsFile, SettingsThatCouldNotBeLoadedBackAreNotStored) {
    TempDir dir;
    TestApp app(dir.path());
    Settings kept;
    kept.theme = "dark";
    kept.auto_lock_minutes = 3;
    ASSERT_TRUE(store_settings(app.context, kept).has_value());
    const std::string file_before = read_text(app.data / "settings.json");

    // Nine names of 2,000,000 characters each come to about 18 MB of text, which load_settings
    // would refuse as too large.
    Settings too_large = kept;  // nine vaults with names of two million characters
    for (int i = 0; i < 9; ++i)
        too_large.recent.push_back({"/v/" + std::to_string(i) + ".vyre", std::string(2'000'000, 'n'), 1, 1});
    Settings bad_text = kept;
    bad_text.recent.push_back({"/v.vyre", "bad \xff name", 1, 1});
    // Each refusal returns its own constant; the unreadable case adds the UTF-8 detail.
    const std::pair<const Settings*, std::string> cases[] = {
        {&too_large, std::string(SETTINGS_TOO_LARGE)},
        {&bad_text, std::string(SETTINGS_UNREADABLE) + "不是有效的 UTF-8"},
    };
    for (const auto& [settings, error] : cases) {
        const auto stored = store_settings(app.context, *settings);
        ASSERT_FALSE(stored.has_value());
        EXPECT_EQ(stored.error(), error);
        // Both the file's bytes and what loads from it stay as the last good store left them.
        EXPECT_EQ(read_text(app.data / "settings.json"), file_before);
        EXPECT_EQ(load_settings(app.context), kept);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app.data), {}), 1) << "nothing left beside it";
}

TEST(SettingsFile, TemporariesOfStoresCutShortAreGoneAfterTheNextStart) {
    TempDir dir;
    TestApp app(dir.path());
    // setup_app starts a watcher thread on this interval; the block below destroys its jthread,
    // which requests stop and joins it.
    app.context.idle_check_interval = std::chrono::milliseconds(5);
    Settings s;
    s.theme = "dark";
    ASSERT_TRUE(store_settings(app.context, s).has_value());
    // What a kill during a store leaves: the next content, whole or in part, under a unique name.
    write_text(app.data / "settings.json.tmp.a1B2c3", "{\n  \"theme\": \"li");
    write_text(app.data / "settings.json.tmp.4242.1234567", write_settings_json(Settings{}, JsonForm::Pretty));
    // Not a store's leftover: kept.
    write_text(app.data / "audit.jsonl", "");
    // A backup name and a folder using the temporary prefix are not leftovers; only files named as
    // a store's temporaries are removed.
    write_text(app.data / "settings.json.bak", "");
    write_text(app.data / "settings.json.tmp.folder" / "inside", "");

    { std::jthread watcher = setup_app(app.context); }
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(app.data)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"audit.jsonl", "settings.json", "settings.json.bak", "settings.json.tmp.folder"}));
    // The state built by setup_app loaded the real file, not a temporary.
    EXPECT_EQ(app.context.state().current_settings.lock()->theme, "dark");
}

TEST(SettingsFile, ConcurrentStoresNeverMixOrTearTheFile) {
    TempDir dir;
    TestApp app(dir.path());
    std::vector<Settings> variants;
    for (int i = 0; i < 4; ++i) {
        Settings s;
        // Themes of 1000 to 4000 repeated letters, one letter per variant, so a mixed or torn file
        // would not match any variant.
        s.theme = std::string(static_cast<std::size_t>(1000 * (i + 1)), static_cast<char>('a' + i));
        s.auto_lock_minutes = static_cast<std::uint32_t>(i);
        variants.push_back(s);
    }
    // Stored before the threads start, so the reader never finds the file missing.
    ASSERT_TRUE(store_settings(app.context, variants[0]).has_value());
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (const auto& v : variants) {
        // Each writer copies its own variant and stores it 40 times, racing the other three.
        writers.emplace_back([&, v] {
            for (int k = 0; k < 40; ++k) EXPECT_TRUE(store_settings(app.context, v).has_value());
        });
    }
    std::thread reader([&] {
        while (!stop) {
            const std::string text = read_text(app.data / "settings.json");
            const auto read = read_settings_json(text);
            // Each read must parse; a failure here means a reader saw a partly replaced file.
            ASSERT_TRUE(read.has_value()) << "torn file: " << text.size() << " bytes";
            // The file must equal one variant whole, never fields taken from two.
            EXPECT_NE(std::find(variants.begin(), variants.end(), *read), variants.end());
        }
    });
    for (auto& w : writers) w.join();
    // Set only after every writer joined, so the reader checks the file during the whole race.
    stop = true;
    reader.join();
}

}  // namespace
}  // namespace vyre

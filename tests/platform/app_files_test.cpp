// The application layer's file services and the data-folder rule, on Linux and on Windows.
#include "app/platform/app_files.hpp"

#include <gtest/gtest.h>

#include "app/data_dir.hpp"
#include "core/platform/host_file_id.hpp"
#include "core/platform/host_text.hpp"
#include "platform/platform_test_support.hpp"

namespace vyre {
namespace {

using test::ScratchDir;

TEST(AppFiles, ReplacesAFileWholeAndAppendsInOneWrite) {
  ScratchDir dir;
  const auto target = dir.path() / *host_path_from_text(test::utf8(u8"设置.json"));
  test::write_bytes(target, "old");
  ASSERT_TRUE(replace_file_durably(target, "{\"theme\":\"dark\"}").has_value());
  EXPECT_EQ(read_file_bytes(target, 16), "{\"theme\":\"dark\"}");
  EXPECT_EQ(file_size_of(target), 16u);
  EXPECT_EQ(test::entry_count(dir.path()), 1u);  // the temporary file is gone

  // A folder in the way: the write may succeed, the replacement must not, and nothing is left.
  std::filesystem::create_directory(dir / "taken");
  test::write_bytes(dir / "taken" / "inside", "x");
  auto refused = replace_file_durably(dir / "taken", "new");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().stage, ReplaceStage::Replace);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken"));
  EXPECT_EQ(test::entry_count(dir.path()), 2u);

  const auto log = dir.path() / *host_path_from_text(test::utf8(u8"审计.jsonl"));
  ASSERT_TRUE(append_line_in_one_write(log, "one\n"));
  ASSERT_TRUE(append_line_in_one_write(log, "two\n"));
  EXPECT_EQ(read_file_bytes(log, 1024), "one\ntwo\n");
  EXPECT_EQ(read_file_bytes(dir / "missing", 1024), std::nullopt);
  EXPECT_EQ(read_file_bytes(dir / "taken", 1024), std::nullopt);
  EXPECT_EQ(file_size_of(dir / "missing"), std::nullopt);
}

TEST(AppFiles, AppendsStartAfterACutLineAndReadsAreBounded) {
  ScratchDir dir;
  const auto log = dir.path() / "log";
  test::write_bytes(log, "cut");  // a line whose write was cut short
  ASSERT_TRUE(append_line_in_one_write(log, "one\n"));
  ASSERT_TRUE(append_line_in_one_write(log, "two\n"));
  EXPECT_EQ(read_file_bytes(log, 12), "cut\none\ntwo\n");
  EXPECT_EQ(read_file_bytes(log, 11), std::nullopt);  // one byte beyond the bound reads as unreadable

  EXPECT_FALSE(append_line_in_one_write(dir.path(), "x\n"));
  EXPECT_EQ(read_file_bytes(dir.path(), 1024), std::nullopt);
#ifndef _WIN32
  // Only regular files: a device is neither read nor written.
  EXPECT_EQ(read_file_bytes("/dev/zero", 1024), std::nullopt);
  EXPECT_FALSE(append_line_in_one_write("/dev/null", "x\n"));
#endif
}

// Each service tells which file its handle held, so that file stays known under any later name:
// the replacement the new file (never the one it replaced), append and read the file they opened.
TEST(AppFiles, EachServiceTellsWhichFileItHeld) {
  ScratchDir dir;
  const auto target = dir.path() / "settings.json";
  test::write_bytes(target, "old");
  const auto old_file = host_file_id_at(target);
  std::optional<HostFileId> written;
  ASSERT_TRUE(replace_file_durably(target, "new", &written).has_value());
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written, host_file_id_at(target));
  EXPECT_NE(written, old_file);

  std::optional<HostFileId> read;
  EXPECT_EQ(read_file_bytes(target, 1, &read), std::nullopt);  // over the bound, yet opened
  EXPECT_EQ(read, written);
  std::optional<HostFileId> appended;
  ASSERT_TRUE(append_line_in_one_write(target, "x\n", &appended));
  EXPECT_EQ(appended, written);

  std::optional<HostFileId> missing;
  EXPECT_EQ(read_file_bytes(dir / "missing", 1024, &missing), std::nullopt);
  EXPECT_EQ(missing, std::nullopt);
}

TEST(DataDirRule, TheSystemLookupsNameThisProgramAndTheUsersFolder) {
  const auto exe = system_data_dir_rule().executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_TRUE(std::filesystem::is_regular_file(*exe));
  const auto base = user_app_data_base();
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(system_data_dir_rule().user_data_folder(), *base / std::string(APP_IDENTIFIER));
#ifdef _WIN32
  // The roaming application-data folder, never the local one.
  EXPECT_EQ(host_file_name(*base), "Roaming");
  EXPECT_EQ(host_file_name(base->parent_path()), "AppData");
  EXPECT_EQ(host_file_name(*exe), "win_platform_tests.exe");
#endif
}

TEST(DataDirRule, APortableMarkerBesideTheProgramWinsUnderAnyFolderName) {
  ScratchDir dir;
  const auto bin = dir.path() / *host_path_from_text(test::utf8(u8"绿色版 程序"));
  const auto user = dir.path() / *host_path_from_text(test::utf8(u8"用户")) / std::string(APP_IDENTIFIER);
  std::filesystem::create_directories(bin);
  const DataDirRule rule{.executable_path = [&] { return std::optional(bin / "vyrestone.exe"); },
                         .user_data_folder = [&] { return std::optional(user); }};
  EXPECT_EQ(data_dir(rule), user);
  EXPECT_TRUE(std::filesystem::is_directory(user));
  test::write_bytes(bin / std::string(PORTABLE_MARKER), "");
  EXPECT_EQ(data_dir(rule), bin / "data");
  EXPECT_TRUE(std::filesystem::is_directory(bin / "data"));
}

}  // namespace
}  // namespace vyre

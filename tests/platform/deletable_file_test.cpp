// A vault file held for destruction, on Linux and on Windows.
#include "core/platform/deletable_file.hpp"

#include <gtest/gtest.h>

#include "core/byte_io.hpp"
#include "core/platform/host_text.hpp"
#include "platform/platform_test_support.hpp"

namespace vyre {
namespace {

using test::ScratchDir;

// A held file is read and then removed through the handle open_for_deletion returned.
TEST(DeletableFile, DeletesTheHeldFileThroughItsHandle) {
  ScratchDir dir;
  const auto path = dir.path() / *host_path_from_text(test::utf8(u8"要删除的保险库.vyre"));
  test::write_bytes(path, "header bytes");
  auto held = open_for_deletion(path);
  ASSERT_TRUE(held.has_value()) << held.error().text();

  std::vector<std::uint8_t> head(6);
  // Reading six bytes at offset 0 through the held handle shows it holds the named file, whose
  // content begins with "header".
  ASSERT_TRUE(read_exact_at((*held)->file(), head, 0).has_value());
  EXPECT_EQ(std::string(head.begin(), head.end()), "header");
  // While held, nobody else takes the lock, and the held file cannot be written through.
  EXPECT_FALSE(open_for_deletion(path).has_value());
  // A plain read-only open still succeeds while the file is held; only its exclusive lock is
  // refused.
  auto other = native_file_system().open(path, OpenMode::ReadOnly);
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE((*other)->try_lock_exclusive().has_value());
  // The other handle is dropped first, so the held one is the only open handle when remove runs.
  other->reset();

  ASSERT_TRUE((*held)->remove().has_value());
  held->reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(test::entry_count(dir.path()), 0u);
}

TEST(DeletableFile, AFileLockedElsewhereIsRefused) {
  ScratchDir dir;
  auto open_vault = native_file_system().create_new(dir / "open.vyre");
  ASSERT_TRUE(open_vault.has_value());
  // The lock is taken through a separate handle, so open_for_deletion meets a file locked
  // elsewhere.
  ASSERT_TRUE((*open_vault)->try_lock_exclusive().has_value());
  auto refused = open_for_deletion(dir / "open.vyre");
  ASSERT_FALSE(refused.has_value());
  // A missing path is told by its kind, NotFound; for a folder only the refusal is checked.
  EXPECT_EQ(open_for_deletion(dir / "missing.vyre").error().kind, IoErrorKind::NotFound);
  std::filesystem::create_directory(dir / "folder.vyre");
  EXPECT_FALSE(open_for_deletion(dir / "folder.vyre").has_value());
}

TEST(DeletableFile, AFilePutInPlaceOfTheHeldOneIsNeverDeleted) {
  ScratchDir dir;
  test::write_bytes(dir / "v.vyre", "checked");
  auto held = open_for_deletion(dir / "v.vyre");
  ASSERT_TRUE(held.has_value());
  std::error_code ec;
  // After this rename, a new file written under the old name is a different file at the handle's
  // path.
  std::filesystem::rename(dir / "v.vyre", dir / "moved.vyre", ec);
  ASSERT_FALSE(ec) << ec.message();
  test::write_bytes(dir / "v.vyre", "someone else's");

  // remove refuses, and both files keep their bytes.
  auto refused = (*held)->remove();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "路径已不指向校验过的容器文件，未删除");
  held->reset();
  EXPECT_EQ(test::read_bytes(dir / "v.vyre"), "someone else's");
  EXPECT_EQ(test::read_bytes(dir / "moved.vyre"), "checked");
}

}  // namespace
}  // namespace vyre

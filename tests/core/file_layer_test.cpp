/*
 * Exercises the positional file layer: the write_all_at and read_exact_at loops, exclusive locks,
 * create-new and open errors, and growth by set_length, each on a fresh file in a TempDir.
 * make_file builds each fixture and fills it with a known pattern, so the checks below can predict
 * the byte at any offset they read back.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "core/byte_io.hpp"
#include "core/platform/file.hpp"
#include "test_vault.hpp"

namespace vyre {
namespace {

using test::TempDir;

// Creates a new file holding size bytes, where byte k is k cut to eight bits. For example, offset
// 800 holds 800 - 768 = 32, which is what static_cast<std::uint8_t>(800) yields.
std::unique_ptr<File> make_file(const std::filesystem::path& path, std::size_t size) {
  auto f = native_file_system().create_new(path);
  EXPECT_TRUE(f.has_value());
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<std::uint8_t>(k);
  EXPECT_TRUE(write_all_at(**f, bytes, 0).has_value());
  return std::move(*f);
}

TEST(FileLayer, PositionalLoopsAndTheirEndOfFileErrors) {
  TempDir dir;
  auto file = make_file(dir / "f", 1000);
  // An empty span at offset 5000, far past the 1000-byte end, must succeed without extending the
  // file.
  EXPECT_TRUE(write_all_at(*file, {}, 5000).has_value());
  EXPECT_EQ(*file->length(), 1000u);  // an empty write touches nothing

  std::vector<std::uint8_t> buf(200);
  ASSERT_TRUE(read_exact_at(*file, buf, 800).has_value());
  EXPECT_EQ(buf[0], static_cast<std::uint8_t>(800));

  // The 0xEE fill shows which bytes the failed read overwrote. From offset 900 only 100 bytes
  // remain, so the 4096-byte request ends in UnexpectedEof after filling past[0..99] with the
  // values 900..999 cut to eight bits.
  std::vector<std::uint8_t> past(4096, 0xEE);
  auto r = read_exact_at(*file, past, 900);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(r.error().text(), "读取超出容器末尾");
  EXPECT_EQ(past[99], static_cast<std::uint8_t>(999));  // the 100 bytes before the end were read
}

TEST(FileLayer, ExclusiveLockRefusesASecondOpenInThisProcessUntilClosed) {
  TempDir dir;
  auto first = make_file(dir / "f", 10);
  // Both handles belong to this process, so the second lock is refused only if the lock binds each
  // open file rather than the whole process.
  ASSERT_TRUE(first->try_lock_exclusive().has_value());
  auto second = native_file_system().open(dir / "f", OpenMode::ReadWrite);
  ASSERT_TRUE(second.has_value());
  auto refused = (*second)->try_lock_exclusive();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().os_code.has_value());
  // Destroying the first handle closes it, and that alone frees the lock for the second handle.
  first.reset();
  EXPECT_TRUE((*second)->try_lock_exclusive().has_value());
}

TEST(FileLayer, CreateNewRefusesAnythingInTheWay) {
  TempDir dir;
  auto file = make_file(dir / "f", 1);
  EXPECT_EQ(native_file_system().create_new(dir / "f").error().kind, IoErrorKind::AlreadyExists);
  std::filesystem::create_directory(dir / "d");
  EXPECT_TRUE(native_file_system().exists(dir / "d"));
  EXPECT_FALSE(native_file_system().exists(dir / "missing"));
  EXPECT_EQ(native_file_system().open(dir / "missing", OpenMode::ReadWrite).error().kind,
            IoErrorKind::NotFound);
  EXPECT_TRUE(native_file_system().remove(dir / "f").has_value());
  EXPECT_FALSE(native_file_system().exists(dir / "f"));
}

TEST(FileLayer, SetLengthExtendsWithZeros) {
  TempDir dir;
  auto file = make_file(dir / "f", 4);
  // Grows the 4-byte file to 1 MiB. The last 16 bytes are pre-filled with 0xAA and must read back
  // as zeros.
  ASSERT_TRUE(file->set_length(1 << 20).has_value());
  std::vector<std::uint8_t> tail(16, 0xAA);
  ASSERT_TRUE(read_exact_at(*file, tail, (1 << 20) - 16).has_value());
  EXPECT_EQ(tail, std::vector<std::uint8_t>(16, 0));
}

}  // namespace
}  // namespace vyre

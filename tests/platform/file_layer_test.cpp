// The native file layer through its interface, on Linux and on Windows.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <vector>

#include "core/byte_io.hpp"
#include "core/platform/file.hpp"
#include "core/platform/host_text.hpp"
#include "platform/platform_test_support.hpp"

#ifdef _WIN32
#include "win32/win32_test_support.hpp"
#else
#include <sys/stat.h>
#endif

namespace vyre {
namespace {

using test::ScratchDir;

constexpr std::uint64_t GIB = std::uint64_t{1} << 30;

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<std::uint8_t>(seed + k * 7);
  return bytes;
}

TEST(NativeFileLayer, PositionalReadsAndWritesReachPastFourGiB) {
  ScratchDir dir;
  auto file = native_file_system().create_new(dir / "big");
  ASSERT_TRUE(file.has_value()) << file.error().text();
  // One write across the 4 GiB line (the high half of the offset changes inside it) and one
  // well past it; the file stays sparse where the system allows.
  const std::uint64_t across = 4 * GIB - 3;
  const std::uint64_t past = 5 * GIB + 11;
  const auto a = pattern(4096, 1);
  const auto b = pattern(777, 99);
  ASSERT_TRUE(write_all_at(**file, a, across).has_value());
  ASSERT_TRUE(write_all_at(**file, b, past).has_value());
  EXPECT_EQ(*(*file)->length(), past + b.size());

  std::vector<std::uint8_t> back(a.size());
  ASSERT_TRUE(read_exact_at(**file, back, across).has_value());
  EXPECT_EQ(back, a);
  back.resize(b.size());
  ASSERT_TRUE(read_exact_at(**file, back, past).has_value());
  EXPECT_EQ(back, b);
  // A gap reads as zeros, and a read at the end gives nothing.
  std::vector<std::uint8_t> gap(64, 0xEE);
  ASSERT_TRUE(read_exact_at(**file, gap, 4 * GIB + GIB / 2).has_value());
  EXPECT_EQ(gap, std::vector<std::uint8_t>(64, 0));
  EXPECT_EQ(*(*file)->read_at(gap, past + b.size()), 0u);
  EXPECT_EQ(*(*file)->read_at(gap, 6 * GIB), 0u);

  ASSERT_TRUE((*file)->set_length(4 * GIB + 1).has_value());
  EXPECT_EQ(*(*file)->length(), 4 * GIB + 1);
  std::vector<std::uint8_t> last(4);
  EXPECT_EQ(*(*file)->read_at(last, 4 * GIB - 3), 4u);
  EXPECT_EQ(last, std::vector<std::uint8_t>(a.begin(), a.begin() + 4));
}

TEST(NativeFileLayer, ExclusiveLockRefusesASecondOpenInThisProcessUntilClosed) {
  ScratchDir dir;
  auto first = native_file_system().create_new(dir / "locked");
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE((*first)->try_lock_exclusive().has_value());
  for (OpenMode mode : {OpenMode::ReadWrite, OpenMode::ReadOnly}) {
    auto second = native_file_system().open(dir / "locked", mode);
    ASSERT_TRUE(second.has_value()) << second.error().text();
    auto refused = (*second)->try_lock_exclusive();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, IoErrorKind::WouldBlock) << refused.error().text();
  }
  first->reset();
  auto third = native_file_system().open(dir / "locked", OpenMode::ReadWrite);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE((*third)->try_lock_exclusive().has_value());
}

TEST(NativeFileLayer, FlushAndSetLengthKeepWhatWasWritten) {
  ScratchDir dir;
  auto file = native_file_system().create_new(dir / "f");
  ASSERT_TRUE(file.has_value());
  const auto bytes = pattern(10000, 3);
  ASSERT_TRUE(write_all_at(**file, bytes, 0).has_value());
  ASSERT_TRUE((*file)->flush().has_value());
  ASSERT_TRUE((*file)->flush().has_value());  // nothing new: still fine

  ASSERT_TRUE((*file)->set_length(100).has_value());
  ASSERT_TRUE((*file)->set_length(1 << 20).has_value());
  ASSERT_TRUE((*file)->flush().has_value());
  EXPECT_EQ(*(*file)->length(), 1u << 20);
  std::vector<std::uint8_t> head(100);
  ASSERT_TRUE(read_exact_at(**file, head, 0).has_value());
  EXPECT_EQ(head, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 100));
  std::vector<std::uint8_t> cut(200, 0xAA);  // the bytes cut off come back as zeros
  ASSERT_TRUE(read_exact_at(**file, cut, 100).has_value());
  EXPECT_EQ(cut, std::vector<std::uint8_t>(200, 0));
  file->reset();
  EXPECT_EQ(std::filesystem::file_size(dir / "f"), 1u << 20);
}

TEST(NativeFileLayer, CreateNewRefusesAnExistingNameAndOpenNeverCreates) {
  ScratchDir dir;
  test::write_bytes(dir / "taken", "keep");
  auto refused = native_file_system().create_new(dir / "taken");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, IoErrorKind::AlreadyExists) << refused.error().text();
  EXPECT_EQ(test::read_bytes(dir / "taken"), "keep");
  std::filesystem::create_directory(dir / "folder");
  EXPECT_FALSE(native_file_system().create_new(dir / "folder").has_value());

  auto missing = native_file_system().open(dir / "missing", OpenMode::ReadWrite);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
  EXPECT_FALSE(native_file_system().exists(dir / "missing"));
  EXPECT_EQ(native_file_system().remove(dir / "missing").error().kind, IoErrorKind::NotFound);
  EXPECT_TRUE(native_file_system().exists(dir / "folder"));
  ASSERT_TRUE(native_file_system().remove(dir / "taken").has_value());
  EXPECT_FALSE(native_file_system().exists(dir / "taken"));
}

// What a handle holds decides what may be read to its end: a device or a pipe never ends, and
// under Wine the details of a Linux device cannot be read by its path.
TEST(NativeFileLayer, OnlyARegularFileHasARegularFileSize) {
  ScratchDir dir;
  test::write_bytes(dir / "file", "12345");
  std::filesystem::create_directory(dir / "folder");
  auto file = native_file_system().open(dir / "file", OpenMode::ReadOnly);
  ASSERT_TRUE(file.has_value()) << file.error().text();
  EXPECT_EQ((*file)->regular_file_size(), 5u);
  test::write_bytes(dir / "file", "1234567");
  EXPECT_EQ((*file)->regular_file_size(), 7u);  // as it is now

  // Each opens (Windows opens no folder without asking for it, and the file layer does not).
  std::vector<std::filesystem::path> others;
#ifdef _WIN32
  others.push_back(L"\\\\.\\NUL");
  if (test::running_under_wine()) others.insert(others.end(), {L"Z:\\dev\\zero", L"Z:\\dev\\null"});
#else
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  others.insert(others.end(), {dir / "folder", dir / "pipe", "/dev/zero", "/dev/null"});
#endif
  for (const auto& path : others) {
    auto opened = native_file_system().open(path, OpenMode::ReadOnly);
    ASSERT_TRUE(opened.has_value()) << path.string() << ": " << opened.error().text();
    EXPECT_EQ((*opened)->regular_file_size(), std::nullopt) << path.string();
  }
}

TEST(NativeFileLayer, ChineseNamesReachTheSystemUnchanged) {
  ScratchDir dir;
  const std::string name = test::utf8(u8"保险库 档案·2024.vyre");
  const auto path = dir.path() / *host_path_from_text(name);
  {
    auto file = native_file_system().create_new(path);
    ASSERT_TRUE(file.has_value()) << file.error().text();
    ASSERT_TRUE(write_all_at(**file, pattern(10, 0), 0).has_value());
  }
  // The system lists exactly that name, and the error texts show it as it was given.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(host_file_name(entry.path()).value_or("?"));
  }
  EXPECT_EQ(names, std::vector<std::string>{name});
  EXPECT_TRUE(native_file_system().exists(path));
  EXPECT_TRUE(native_file_system().open(path, OpenMode::ReadOnly).has_value());
  EXPECT_TRUE(display_path(path).ends_with(name)) << display_path(path);
  EXPECT_EQ(host_text(path), display_path(path));
}

}  // namespace
}  // namespace vyre

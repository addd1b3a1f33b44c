// The export's output layer through its interface, on Linux and on Windows: a file appears at
// its name only when complete, an existing name is replaced only when asked, links are never
// followed, and a dropped writer leaves nothing behind.
#include "core/platform/host_output.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/platform/host_text.hpp"
#include "platform/platform_test_support.hpp"

namespace vyre {
namespace {

using test::ScratchDir;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(HostOutput, AFileAppearsAtItsNameOnlyWhenCommitted) {
  ScratchDir dir;
  const auto target = dir.path() / host_path_from_text(test::utf8(u8"导出的文件.txt"));
  auto writer = HostFileWriter::create(target);
  ASSERT_TRUE(writer.has_value()) << writer.error().text();
  ASSERT_TRUE(writer->write(bytes_of("first ")).has_value());
  // Disjoint ranges from two threads, as the export's workers write them.
  std::thread other([&] { ASSERT_TRUE(writer->write_at(bytes_of("third"), 12).has_value()); });
  ASSERT_TRUE(writer->write_at(bytes_of("second"), 6).has_value());
  other.join();
  EXPECT_FALSE(host_name_taken(target));

  ASSERT_TRUE(writer->commit(false).has_value());
  EXPECT_EQ(test::read_bytes(target), "first secondthird");
  EXPECT_EQ(test::entry_count(dir.path()), 1u);  // no temporary file left
}

TEST(HostOutput, AnExistingNameIsReplacedOnlyWhenAskedAndOnlyWhole) {
  ScratchDir dir;
  const auto target = dir / "report.txt";
  test::write_bytes(target, "old content");

  auto refused = HostFileWriter::create(target);
  ASSERT_TRUE(refused.has_value());
  ASSERT_TRUE(refused->write(bytes_of("new")).has_value());
  auto no = refused->commit(false);
  ASSERT_FALSE(no.has_value());
  EXPECT_EQ(no.error().kind, IoErrorKind::AlreadyExists) << no.error().text();
  EXPECT_EQ(test::read_bytes(target), "old content");
  EXPECT_EQ(test::entry_count(dir.path()), 1u);

  {
    auto dropped = HostFileWriter::create(target);
    ASSERT_TRUE(dropped.has_value());
    ASSERT_TRUE(dropped->write(bytes_of("half")).has_value());
  }  // dropped before its commit: the old file stays and the temporary file goes
  EXPECT_EQ(test::read_bytes(target), "old content");
  EXPECT_EQ(test::entry_count(dir.path()), 1u);

  auto replacing = HostFileWriter::create(target);
  ASSERT_TRUE(replacing.has_value());
  ASSERT_TRUE(replacing->write(bytes_of("new content")).has_value());
  ASSERT_TRUE(replacing->commit(true).has_value());
  EXPECT_EQ(test::read_bytes(target), "new content");
  EXPECT_EQ(test::entry_count(dir.path()), 1u);
}

TEST(HostOutput, FoldersAreMadeOneComponentAtATime) {
  ScratchDir dir;
  const auto relative = host_path_from_text(test::utf8(u8"照片/2024年/夏天"));
  ASSERT_TRUE(create_folders_below(dir.path(), relative).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / relative));
  ASSERT_TRUE(create_folder_nofollow(dir.path() / relative).has_value());  // a real folder is fine

  test::write_bytes(dir / "file", "x");
  EXPECT_FALSE(create_folder_nofollow(dir / "file").has_value());
  EXPECT_FALSE(create_folders_below(dir.path(), std::filesystem::path("file") / "below").has_value());
  EXPECT_EQ(test::read_bytes(dir / "file"), "x");

  ASSERT_TRUE(create_folder_tree(dir.path() / host_path_from_text(test::utf8(u8"新/目/录"))).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / host_path_from_text(test::utf8(u8"新/目/录"))));
  EXPECT_TRUE(host_name_taken(dir / "file"));
  EXPECT_FALSE(host_name_taken(dir / "missing"));
}

TEST(HostOutput, LinksAreNeverFollowed) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "outside");
  std::filesystem::create_directory(dir / "dest");
  test::write_bytes(dir / "outside" / "precious.txt", "precious");

  if (const auto ec = test::try_symlink(dir / "outside" / "precious.txt", dir / "dest" / "a.txt", false)) {
    GTEST_SKIP() << "this system made no symbolic link (" << ec.message() << ")";
  }
  ASSERT_FALSE(test::try_symlink(dir / "outside", dir / "dest" / "sub", true));
  ASSERT_FALSE(test::try_symlink(dir / "nowhere", dir / "dest" / "dangling", false));

  // A name holding a link, even a dangling one, is taken.
  EXPECT_TRUE(host_name_taken(dir / "dest" / "dangling"));
  // A link where a folder should be is an error, never a way out of the destination.
  EXPECT_FALSE(create_folder_nofollow(dir / "dest" / "sub").has_value());
  EXPECT_FALSE(create_folders_below(dir / "dest", std::filesystem::path("sub") / "inner").has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "outside" / "inner"));

  // Without replacing, a link at the name refuses the file; with it, the link itself gives way.
  auto kept = HostFileWriter::create(dir / "dest" / "a.txt");
  ASSERT_TRUE(kept.has_value());
  ASSERT_TRUE(kept->write(bytes_of("exported")).has_value());
  EXPECT_FALSE(kept->commit(false).has_value());
  auto replaced = HostFileWriter::create(dir / "dest" / "a.txt");
  ASSERT_TRUE(replaced.has_value());
  ASSERT_TRUE(replaced->write(bytes_of("exported")).has_value());
  ASSERT_TRUE(replaced->commit(true).has_value());
  EXPECT_FALSE(test::is_link(dir / "dest" / "a.txt"));
  EXPECT_EQ(test::read_bytes(dir / "dest" / "a.txt"), "exported");
  EXPECT_EQ(test::read_bytes(dir / "outside" / "precious.txt"), "precious");
  EXPECT_EQ(test::entry_count(dir / "outside"), 1u);
}

}  // namespace
}  // namespace vyre

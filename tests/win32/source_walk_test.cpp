// The import's folder walk and source metadata on Windows: links and junctions inside a source
// folder are skipped (a loop among them included), so are special files, other reparse points
// are walked, and files deeper than 260 characters are listed with a path that opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/import.hpp"
#include "core/platform/host_source.hpp"
#include "core/platform/name_surrogate_win32.hpp"
#include "platform/platform_test_support.hpp"
#include "win32/win32_test_support.hpp"

namespace vyre {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

std::vector<std::string> walked(const fs::path& root) {
  std::vector<SourceFile> out;
  collect_source_files(root, {}, out, 0);
  std::vector<std::string> relative;
  for (const SourceFile& file : out) {
    EXPECT_EQ(source_metadata(file.host_path).value_or(SourceMetadata{}).kind, SourceKind::File)
        << file.relative_path;
    relative.push_back(file.relative_path);
  }
  std::ranges::sort(relative);
  return relative;
}

TEST(SourceWalk, LinksInsideTheSourceAreSkippedALoopIncluded) {
  ScratchDir dir;
  const fs::path source = dir / "source";
  fs::create_directories(source / "sub");
  fs::create_directories(dir / "outside");
  test::write_bytes(source / "a.txt", "a");
  test::write_bytes(source / "sub" / "b.txt", "b");
  test::write_bytes(dir / "outside" / "secret.txt", "s");

  if (!test::make_link(dir / "outside", source / "folder-link", true)) {
    GTEST_SKIP() << "this system made no symbolic link to a folder";
  }
  // Removed before the folder is, whose removal would otherwise follow them.
  struct Links {
    std::vector<fs::path> made;
    ~Links() {
      for (const fs::path& link : made) test::remove_link(link);
    }
  } links{{source / "folder-link"}};
  // A link back to the source folder: followed, it would repeat the tree down to the depth limit.
  ASSERT_TRUE(test::make_link(source, source / "sub" / "loop", true));
  links.made.push_back(source / "sub" / "loop");
  // Wine lists a link to a file as a plain file, so only Windows shows that one skipped.
  if (!test::running_under_wine()) {
    ASSERT_TRUE(test::make_link(dir / "outside" / "secret.txt", source / "file-link.txt", false));
    links.made.push_back(source / "file-link.txt");
  }

  EXPECT_EQ(walked(source), (std::vector<std::string>{"a.txt", "sub/b.txt"}));

  // A source path that is itself a link to a folder is walked through the link.
  EXPECT_EQ(source_metadata(source / "folder-link").value_or(SourceMetadata{}).kind, SourceKind::Folder);
  EXPECT_EQ(walked(source / "folder-link"), (std::vector<std::string>{"secret.txt"}));
}

TEST(SourceWalk, FilesPastTheOldPathLimitAreListedAndOpen) {
  ScratchDir dir;
  fs::path folder = long_path_form(dir / "source");
  std::string relative;
  for (wchar_t letter = L'a'; letter < L'f'; ++letter) {
    folder /= std::wstring(60, letter);
    relative += std::string(60, static_cast<char>(letter)) + '/';
  }
  ASSERT_TRUE(fs::create_directories(folder));
  const fs::path file = folder / L"深处.txt";
  test::write_bytes(file, "deep content");
  ASSERT_GT(file.native().size(), 300u);

  std::vector<SourceFile> out;
  collect_source_files(dir / "source", {}, out, 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].relative_path, relative + test::utf8(u8"深处.txt"));
  const auto metadata = source_metadata(out[0].host_path);
  ASSERT_TRUE(metadata.has_value());
  EXPECT_EQ(metadata->kind, SourceKind::File);
  EXPECT_EQ(metadata->size, 12u);
  // The same file named by its ordinary (too long) path is still found.
  const fs::path plain = dir / "source" / fs::path(relative) / L"深处.txt";
  EXPECT_EQ(source_metadata(plain).value_or(SourceMetadata{}).size, 12u);
  EXPECT_EQ(test::read_bytes(out[0].host_path), "deep content");

  // Taken down by long paths, which the scratch folder's own removal may not use.
  EXPECT_TRUE(DeleteFileW(file.c_str()));
  for (fs::path level = folder; level != long_path_form(dir / "source"); level = level.parent_path()) {
    EXPECT_TRUE(RemoveDirectoryW(level.c_str()));
  }
}

// Wine makes none of these reparse points, so the rule is shown on the tags themselves.
TEST(SourceWalk, ReparsePointsAreLinksSpecialFilesOrTheFilesThemselves) {
  enum Kind { Plain, Link, Special };
  struct Case {
    DWORD attributes;
    DWORD tag;
    Kind kind;
  };
  constexpr DWORD REPARSE = FILE_ATTRIBUTE_REPARSE_POINT;
  constexpr DWORD FOLDER = FILE_ATTRIBUTE_DIRECTORY;
  const Case cases[] = {
      {FOLDER, 0, Plain},
      {FILE_ATTRIBUTE_NORMAL, 0x80000023, Plain},  // a tag without the reparse attribute is not read
      {FOLDER | REPARSE, 0xA0000003, Link},         // junction
      {REPARSE, 0xA000000C, Link},                  // symbolic link
      {REPARSE, 0xA000001D, Link},                  // the Linux subsystem's symbolic link
      {FOLDER | REPARSE, 0, Link},                  // tag not reported
      {FOLDER | REPARSE, 0x9000601A, Plain},        // cloud-synced folder
      {REPARSE, 0x9000001A, Plain},                 // cloud-synced file placeholder
      {REPARSE, 0x80000013, Plain},                 // deduplicated file
      {REPARSE, 0x80000017, Plain},                 // compressed by the overlay filter
      {REPARSE, 0x8000001B, Special},               // app-execution alias
      {REPARSE, 0x80000023, Special},               // Unix-domain socket
      {REPARSE, 0x80000024, Special},               // the Linux subsystem's FIFO,
      {REPARSE, 0x80000025, Special},               // character device
      {REPARSE, 0x80000026, Special},               // and block device
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.tag);
    EXPECT_EQ(is_link_reparse_point(c.attributes, c.tag), c.kind == Link);
    EXPECT_EQ(is_special_reparse_point(c.attributes, c.tag), c.kind == Special);
  }
}

TEST(SourceMetadata, KindsAndSizesOfSourcePaths) {
  ScratchDir dir;
  test::write_bytes(dir / "file.bin", "12345");
  const auto file = source_metadata(dir / "file.bin");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->kind, SourceKind::File);
  EXPECT_EQ(file->size, 5u);
  EXPECT_EQ(source_metadata(dir.path()).value_or(SourceMetadata{}).kind, SourceKind::Folder);
  EXPECT_FALSE(source_metadata(dir / "missing").has_value());
  EXPECT_FALSE(source_metadata(fs::path()).has_value());
  // A device is never opened, only reported as something that is not a file.
  EXPECT_EQ(source_metadata(dir / "NUL").value_or(SourceMetadata{SourceKind::File, 1}).kind, SourceKind::Other);

  EXPECT_EQ(long_path_form(L"C:\\x\\..\\y/z.txt").native(), L"\\\\?\\C:\\y\\z.txt");
  EXPECT_EQ(long_path_form(L"\\\\server\\share\\a.txt").native(), L"\\\\?\\UNC\\server\\share\\a.txt");
  EXPECT_EQ(long_path_form(L"\\\\?\\C:\\as\\given").native(), L"\\\\?\\C:\\as\\given");
  EXPECT_EQ(long_path_form(L"NUL").native(), L"\\\\.\\NUL");
}

}  // namespace
}  // namespace vyre

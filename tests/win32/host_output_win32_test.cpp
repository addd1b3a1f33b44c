// The export's output layer and the settings store on Windows: system error texts for a file in
// the way, replacement while a reader holds the old file, 8.3 short names never taken for the
// name exported, an unfinished file hidden and gone when its process dies, names Windows programs
// cannot open refused, long destinations, and new vault files sparse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/platform/app_files.hpp"
#include "core/platform/file.hpp"
#include "core/platform/host_output.hpp"
#include "core/platform/host_source.hpp"
#include "platform/platform_test_support.hpp"
#include "win32/win32_test_support.hpp"

namespace vyre {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

using test::text_bytes;

// A reader such as a viewer or an indexer: the file open for reading, sharing everything.
struct HeldOpen {
  // Opens for reading and shares read, write and delete, like a viewer that lets others replace
  // the file. If the open fails, h is INVALID_HANDLE_VALUE, which the test checks before going on.
  explicit HeldOpen(const fs::path& path)
      : h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldOpen() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  HANDLE h;
};

TEST(HostOutputWin32, AFileInTheWayOfTheDestinationGivesTheSystemsOwnError) {
  ScratchDir dir;
  test::write_bytes(dir / "file", "x");
  // The expected text is IoError's own rendering of ERROR_ALREADY_EXISTS, which carries "(os error
  // 183)" as checked at the end.
  const std::string expected = IoError::from_os(ERROR_ALREADY_EXISTS).text();
  // Two cases give the same error: a destination that is the file itself, and one that would have
  // to pass through the file as a folder.
  for (const fs::path& dest : {dir / "file", dir / "file" / "sub" / "deeper"}) {
    SCOPED_TRACE(dest.string());
    auto opened = native_host_output().open_destination(dest);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, IoErrorKind::AlreadyExists);
    EXPECT_EQ(opened.error().text(), expected);
  }
  EXPECT_NE(expected.find("(os error 183)"), std::string::npos);
}

TEST(HostOutputWin32, AFileHeldOpenByAReaderIsStillReplaced) {
  if (test::running_under_wine()) {
    GTEST_SKIP() << "Wine has no POSIX-semantics rename; its classic rename refuses a target held open";
  }
  ScratchDir dir;
  test::write_bytes(dir / "report.txt", "old export");
  test::write_bytes(dir / "settings.json", "{}");
  {
    const HeldOpen viewer(dir / "report.txt");
    const HeldOpen reader(dir / "settings.json");
    ASSERT_NE(viewer.h, INVALID_HANDLE_VALUE);
    ASSERT_NE(reader.h, INVALID_HANDLE_VALUE);

    auto folder = native_host_output().open_destination(dir.path());
    ASSERT_TRUE(folder.has_value());
    auto writer = (*folder)->create_file("report.txt");
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->write_at(text_bytes("new export"), 0).has_value());
    // commit(true) must replace report.txt while the viewer above still holds the old file open.
    auto committed = writer->commit(true);
    EXPECT_TRUE(committed.has_value()) << committed.error().text();

    // The settings store replaces its file the same way while a reader holds it; its error wraps
    // an IoError in its error member.
    auto saved = replace_file_durably(dir / "settings.json", R"({"theme":"dark"})");
    EXPECT_TRUE(saved.has_value()) << saved.error().error.text();
  }
  EXPECT_EQ(test::read_bytes(dir / "report.txt"), "new export");
  EXPECT_EQ(test::read_bytes(dir / "settings.json"), R"({"theme":"dark"})");
  // Only the two files remain, so neither replacement left a temporary file behind.
  EXPECT_EQ(test::entry_count(dir.path()), 2u);
}

// Returns just the last component of the 8.3 path. It returns empty when the call fails or when
// the 2*MAX_PATH buffer is too small, since n is then the size needed.
std::wstring short_name_of(const fs::path& path) {
  wchar_t buffer[MAX_PATH * 2];
  const DWORD n = GetShortPathNameW(path.c_str(), buffer, MAX_PATH * 2);
  if (n == 0 || n >= MAX_PATH * 2) return {};
  return fs::path(std::wstring(buffer, n)).filename().wstring();
}

TEST(HostOutputWin32, AShortNameIsNeverTakenForTheNameExported) {
  ScratchDir dir;
  // Names with spaces and more than eight characters get a separate short name on volumes that
  // create them.
  const fs::path file = dir / "Quarterly report 2024.pdf";
  const fs::path folder = dir / "Projects for 2024";
  test::write_bytes(file, "unrelated");
  fs::create_directory(folder);
  const std::wstring short_file = short_name_of(file);
  const std::wstring short_folder = short_name_of(folder);
  // The test is skipped when either name has no short form, or when the short form equals the long
  // name.
  if (short_file.empty() || short_file == file.filename().wstring() || short_folder.empty() ||
      short_folder == folder.filename().wstring()) {
    GTEST_SKIP() << "this volume gives no 8.3 short names";
  }
  auto dest = native_host_output().open_destination(dir.path());
  ASSERT_TRUE(dest.has_value());
  // Taken, so a selected file of that name is numbered instead.
  EXPECT_TRUE((*dest)->name_taken(short_file));

  // A file inside an exported folder replaces same-named files, but not this one.
  auto writer = (*dest)->create_file(short_file);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->write_at(text_bytes("exported"), 0).has_value());
  auto committed = writer->commit(true);
  // The export would replace a same-named file, but here it fails with AlreadyExists because the
  // name only reaches the unrelated file through its short name; that file keeps its bytes.
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error().kind, IoErrorKind::AlreadyExists);
  EXPECT_EQ(test::read_bytes(file), "unrelated");

  // Nor is an exported folder merged into another folder reached by its short name.
  EXPECT_FALSE((*dest)->make_folder(short_folder).has_value());
  // Neither making nor opening a folder by the short name reaches the existing folder. It stays
  // empty, and the directory still holds only its two original entries.
  EXPECT_FALSE((*dest)->open_folder(short_folder).has_value());
  EXPECT_EQ(test::entry_count(folder), 0u);
  EXPECT_EQ(test::entry_count(dir.path()), 2u);

  // The long name itself, in any case, is replaced as before.
  auto same = (*dest)->create_file(L"QUARTERLY REPORT 2024.PDF");
  ASSERT_TRUE(same.has_value());
  ASSERT_TRUE(same->write_at(text_bytes("exported"), 0).has_value());
  ASSERT_TRUE(same->commit(true).has_value());
  EXPECT_EQ(test::read_bytes(file), "exported");
  // The folder's long name in another letter case reaches the existing folder, and make_folder
  // accepts it.
  EXPECT_TRUE((*dest)->make_folder(L"projects FOR 2024").has_value());
}

TEST(HostOutputWin32, AnUnfinishedFileIsHiddenAndTheFinishedOneIsNot) {
  ScratchDir dir;
  auto dest = native_host_output().open_destination(dir.path());
  ASSERT_TRUE(dest.has_value());
  // The final name is 255 characters (251 plus ".txt"). The unfinished file is found by listing
  // the folder, not by name.
  const fs::path name = std::wstring(251, L'h') + L".txt";
  auto writer = (*dest)->create_file(name);
  ASSERT_TRUE(writer.has_value()) << writer.error().text();
  ASSERT_TRUE(writer->write_at(text_bytes("content"), 0).has_value());
  std::vector<fs::path> unfinished;
  for (const auto& entry : fs::directory_iterator(dir.path())) unfinished.push_back(entry.path());
  // Before the commit, the only entry is the unfinished file, and it carries the hidden attribute.
  ASSERT_EQ(unfinished.size(), 1u);
  EXPECT_NE(GetFileAttributesW(unfinished[0].c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);

  // After the commit, the file has its final name, has no hidden attribute and is the folder's
  // only entry.
  ASSERT_TRUE(writer->commit(false).has_value());
  const DWORD attributes = GetFileAttributesW((dir / name).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(test::entry_count(dir.path()), 1u);
}

TEST(HostOutputWin32, NamesWindowsProgramsCannotOpenAreRefusedBeforeAnythingIsWritten) {
  ScratchDir dir;
  auto dest = native_host_output().open_destination(dir.path());
  ASSERT_TRUE(dest.has_value());
  struct Case {
    std::wstring_view name;
    std::u8string_view error;
  };
  // Reserved device names are refused in any letter case, with an extension, with a superscript
  // digit (COM¹) and as console names. Names ending in a dot or a space get a second message. Each
  // refusal is checked for both a file and a folder.
  const Case cases[] = {
      {L"CON", u8"CON 是系统保留名称"},
      {L"nul.txt", u8"nul.txt 是系统保留名称"},
      {L"Lpt9.log", u8"Lpt9.log 是系统保留名称"},
      {L"COM\u00B9.csv", u8"COM\u00B9.csv 是系统保留名称"},
      {L"conout$", u8"conout$ 是系统保留名称"},
      {L"report.txt.", u8"名称不能以点或空格结尾：report.txt."},
      {L"notes ", u8"名称不能以点或空格结尾：notes "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
    auto file = (*dest)->create_file(fs::path(c.name));
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().text(), test::utf8(c.error));
    auto folder = (*dest)->make_folder(fs::path(c.name));
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().text(), test::utf8(c.error));
  }
  // No refused name created anything, since the check comes before any write.
  EXPECT_EQ(test::entry_count(dir.path()), 0u);
  // Close to those names, but fine for Windows programs.
  for (const wchar_t* fine : {L"COM0", L"console.txt", L" con", L"nul_report.txt"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(fine)));
    auto file = (*dest)->create_file(fine);
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->commit(false).has_value());
  }
  EXPECT_EQ(test::entry_count(dir.path()), 4u);
}

TEST(HostOutputWin32, ADestinationPastTheOldPathLimitIsMadeAndWritten) {
  ScratchDir dir;
  fs::path dest = dir.path();
  // Five levels of 60 characters add more than 300 characters, past the classic 260-character
  // MAX_PATH.
  for (wchar_t letter = L'a'; letter < L'f'; ++letter) dest /= std::wstring(60, letter);
  ASSERT_GT(dest.native().size(), 300u);
  {
    auto folder = native_host_output().open_destination(dest);
    ASSERT_TRUE(folder.has_value()) << folder.error().text();
    auto writer = (*folder)->create_file("deep.txt");
    ASSERT_TRUE(writer.has_value()) << writer.error().text();
    ASSERT_TRUE(writer->write_at(text_bytes("deep content"), 0).has_value());
    ASSERT_TRUE(writer->commit(false).has_value());
  }
  // The file is read back and removed through long_path_form, because the plain path is past the
  // old limit.
  const fs::path file = long_path_form(dest / "deep.txt");
  EXPECT_EQ(test::read_bytes(file), "deep content");

  // Taken down by long paths, which the scratch folder's own removal may not use.
  EXPECT_TRUE(DeleteFileW(file.c_str()));
  // Each level is removed from the deepest upward, stopping at the scratch folder, which
  // ScratchDir itself removes.
  for (fs::path level = long_path_form(dest); level != long_path_form(dir.path()); level = level.parent_path()) {
    EXPECT_TRUE(RemoveDirectoryW(level.c_str()));
  }
}

TEST(HostOutputWin32DeathTest, AProcessThatDiesWhileWritingLeavesNoPlaintext) {
  // The threadsafe style runs the death test in a freshly started process, so the child that
  // terminates itself is a separate process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDir dir;
  EXPECT_EXIT(
      {
        auto dest = native_host_output().open_destination(dir.path());
        if (!dest) std::exit(1);
        auto writer = (*dest)->create_file("secret.txt");
        if (!writer || !writer->write_at(text_bytes("decrypted plaintext"), 0)) std::exit(1);
        // No destructor runs: the system closes the handles of the ended process.
        TerminateProcess(GetCurrentProcess(), 7);
      },
      testing::ExitedWithCode(7), "");
  // Once the child has died holding an unfinished file, the folder is empty: the file went away
  // when the system closed the child's handles.
  EXPECT_EQ(test::entry_count(dir.path()), 0u);
}

TEST(FileLayerWin32, ANewVaultFileIsSparse) {
  ScratchDir dir;
  auto created = native_file_system().create_new(dir / "v.vyre");
  ASSERT_TRUE(created.has_value());
  // 8 << 30 is 8 GiB, that is 8589934592 bytes.
  ASSERT_TRUE((*created)->set_length(std::uint64_t{8} << 30).has_value());
  const DWORD attributes = GetFileAttributesW((dir / "v.vyre").c_str());
  // The test is skipped only when running under Wine with the attribute missing; on Windows a
  // missing sparse attribute fails the test.
  if ((attributes & FILE_ATTRIBUTE_SPARSE_FILE) == 0 && test::running_under_wine()) {
    GTEST_SKIP() << "Wine does not report the sparse attribute";
  }
  EXPECT_NE(attributes & FILE_ATTRIBUTE_SPARSE_FILE, 0u);
  const std::uint8_t tail[4] = {1, 2, 3, 4};
  // The last four bytes go at 8589934592 - 4 = 8589934588, so the write ends exactly at the set
  // length and must succeed on the sparse file.
  ASSERT_TRUE((*created)->write_at(tail, (std::uint64_t{8} << 30) - 4).has_value());
}

}  // namespace
}  // namespace vyre

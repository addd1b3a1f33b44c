// The export's output layer through its interface, on Linux and on Windows: a file takes its
// name only when complete, an existing name is replaced only when asked, names are single
// components below a held folder, links are never followed, and a dropped writer leaves nothing.
#include "core/platform/host_output.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/platform/file.hpp"
#include "core/platform/host_text.hpp"
#include "platform/platform_test_support.hpp"
#ifdef _WIN32
#include "win32/win32_test_support.hpp"
#endif

namespace vyre {
namespace {

using test::ScratchDir;

using test::text_bytes;

std::unique_ptr<HostFolder> destination(const std::filesystem::path& path) {
  auto folder = native_host_output().open_destination(path);
  EXPECT_TRUE(folder.has_value()) << (folder ? "" : folder.error().text());
  return folder ? std::move(*folder) : nullptr;
}

TEST(HostOutput, AFileTakesItsNameOnlyWhenCommitted) {
  ScratchDir dir;
  auto folder = destination(dir.path());
  ASSERT_TRUE(folder);
  const auto name = *host_path_from_text(test::utf8(u8"导出的文件.txt"));
  auto writer = folder->create_file(name);
  ASSERT_TRUE(writer.has_value()) << writer.error().text();
  // Disjoint ranges from two threads, as the export's workers write them.
  std::thread other([&] { ASSERT_TRUE(writer->write_at(text_bytes("third"), 12).has_value()); });
  ASSERT_TRUE(writer->write_at(text_bytes("first second"), 0).has_value());
  other.join();
  EXPECT_FALSE(folder->name_taken(name));

  ASSERT_TRUE(writer->commit(false).has_value());
  EXPECT_TRUE(folder->name_taken(name));
  EXPECT_EQ(test::read_bytes(dir.path() / name), "first secondthird");
  EXPECT_EQ(test::entry_count(dir.path()), 1u);  // no temporary file left
}

TEST(HostOutput, AnExistingNameIsReplacedOnlyWhenAskedAndOnlyWhole) {
  ScratchDir dir;
  auto folder = destination(dir.path());
  ASSERT_TRUE(folder);
  test::write_bytes(dir / "report.txt", "old content");

  auto refused = folder->create_file("report.txt");
  ASSERT_TRUE(refused.has_value());
  ASSERT_TRUE(refused->write_at(text_bytes("new"), 0).has_value());
  auto no = refused->commit(false);
  ASSERT_FALSE(no.has_value());
  EXPECT_EQ(no.error().kind, IoErrorKind::AlreadyExists) << no.error().text();
  EXPECT_EQ(test::read_bytes(dir / "report.txt"), "old content");
  EXPECT_EQ(test::entry_count(dir.path()), 1u);

  {
    auto dropped = folder->create_file("report.txt");
    ASSERT_TRUE(dropped.has_value());
    ASSERT_TRUE(dropped->write_at(text_bytes("half"), 0).has_value());
  }  // dropped before its commit: the old file stays and the new one goes
  EXPECT_EQ(test::read_bytes(dir / "report.txt"), "old content");
  EXPECT_EQ(test::entry_count(dir.path()), 1u);

  auto replacing = folder->create_file("report.txt");
  ASSERT_TRUE(replacing.has_value());
  ASSERT_TRUE(replacing->write_at(text_bytes("new content"), 0).has_value());
  ASSERT_TRUE(replacing->commit(true).has_value());
  EXPECT_EQ(test::read_bytes(dir / "report.txt"), "new content");
  EXPECT_EQ(test::entry_count(dir.path()), 1u);
}

TEST(HostOutput, ANameOfTheLongestLengthTheSystemTakesIsWrittenAndReplaced) {
  ScratchDir dir;
  auto folder = destination(dir.path());
  ASSERT_TRUE(folder);
  const auto name = *host_path_from_text(std::string(251, 'n') + ".txt");  // 255 units, 255 bytes
  for (const std::string_view content : {"first", "second"}) {
    SCOPED_TRACE(content);
    auto writer = folder->create_file(name);
    ASSERT_TRUE(writer.has_value()) << writer.error().text();
    ASSERT_TRUE(writer->write_at(text_bytes(content), 0).has_value());
    auto committed = writer->commit(true);  // the second round replaces the first
    ASSERT_TRUE(committed.has_value()) << committed.error().text();
    EXPECT_EQ(test::read_bytes(dir.path() / name), content);
    EXPECT_EQ(test::entry_count(dir.path()), 1u);
  }
}

TEST(HostOutput, FileIdentityTellsWhetherTwoNamesAreOneFile) {
  ScratchDir dir;
  auto folder = destination(dir.path());
  ASSERT_TRUE(folder);
  test::write_bytes(dir / "a.txt", "a");
  test::write_bytes(dir / "b.txt", "b");
  std::filesystem::create_hard_link(dir / "a.txt", dir / "same.txt");
  const auto a = folder->file_id("a.txt");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(folder->file_id("same.txt"), a);
  EXPECT_NE(folder->file_id("b.txt"), a);
  EXPECT_EQ(folder->file_id("missing.txt"), std::nullopt);
  EXPECT_EQ(folder->file_id(".."), std::nullopt);
#ifdef _WIN32
  EXPECT_EQ(folder->file_id("A.TXT"), a);  // names that differ only in case are one file here
#endif

  // A replaced name leads to the new file; the old one lives on under its other name.
  auto replacing = folder->create_file("a.txt");
  ASSERT_TRUE(replacing.has_value());
  ASSERT_TRUE(replacing->commit(true).has_value());
  EXPECT_NE(folder->file_id("a.txt"), a);
  EXPECT_EQ(folder->file_id("same.txt"), a);
}

// The identity of a held handle is the file's, whatever names it has: its own, a hard link's, a new
// one after a rename; and never another file's.
TEST(HostOutput, AHeldFileIsKnownByItsHandleUnderEveryName) {
  ScratchDir dir;
  auto folder = destination(dir.path());
  ASSERT_TRUE(folder);
  test::write_bytes(dir / "v.vyre", "vault");
  test::write_bytes(dir / "other.txt", "other");
  // Held for reading: on Windows a file held for writing keeps its names while it is open.
  auto held = native_file_system().open(dir / "v.vyre", OpenMode::ReadOnly);
  ASSERT_TRUE(held.has_value()) << held.error().text();
  const auto id = (*held)->file_id();
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(folder->file_id("v.vyre"), id);
  EXPECT_EQ(host_file_id_at(dir / "v.vyre"), id);
  EXPECT_NE(folder->file_id("other.txt"), id);
  EXPECT_NE(host_file_id_at(dir / "other.txt"), id);
  EXPECT_EQ(host_file_id_at(dir / "missing.txt"), std::nullopt);

  std::filesystem::create_hard_link(dir / "v.vyre", dir / "link.vyre");
  EXPECT_EQ(folder->file_id("link.vyre"), id);
  std::filesystem::rename(dir / "v.vyre", dir / "renamed.vyre");
  EXPECT_EQ(folder->file_id("renamed.vyre"), id);
#ifdef _WIN32
  // Wine finds a handle's volume through the name it was opened under, and reports serial 0 once
  // that name is gone; Windows keeps the volume of the handle.
  if (test::running_under_wine()) return;
#endif
  EXPECT_EQ((*held)->file_id(), id);
}

// A replacing commit leaves a kept file in place under each of its names and says why; every
// other name is replaced as before.
TEST(HostOutput, AKeptFileIsNeverReplaced) {
  ScratchDir dir;
  auto folder = destination(dir.path());
  ASSERT_TRUE(folder);
  test::write_bytes(dir / "v.vyre", "vault bytes");
  test::write_bytes(dir / "report.txt", "old report");
  std::filesystem::create_hard_link(dir / "v.vyre", dir / "link.vyre");
  auto held = native_file_system().open(dir / "v.vyre", OpenMode::ReadWrite);
  ASSERT_TRUE(held.has_value()) << held.error().text();
  const KeptFile kept[] = {{*(*held)->file_id(), "kept file"}};

  for (const char* name : {"v.vyre", "link.vyre", "V.VYRE"}) {
#ifndef _WIN32
    if (std::string_view(name) == "V.VYRE") continue;  // another name here, not the same file
#endif
    SCOPED_TRACE(name);
    auto writer = folder->create_file(name);
    ASSERT_TRUE(writer.has_value()) << writer.error().text();
    ASSERT_TRUE(writer->write_at(text_bytes("export"), 0).has_value());
    auto refused = writer->commit(true, kept);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "kept file");
    EXPECT_EQ(refused.error().os_code, std::nullopt);
  }
  EXPECT_EQ(test::read_bytes(dir / "v.vyre"), "vault bytes");
  EXPECT_EQ(test::read_bytes(dir / "link.vyre"), "vault bytes");
  EXPECT_EQ(test::entry_count(dir.path()), 3u);  // nothing left of the refused files

  auto other = folder->create_file("report.txt");
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(other->write_at(text_bytes("new report"), 0).has_value());
  ASSERT_TRUE(other->commit(true, kept).has_value());
  EXPECT_EQ(test::read_bytes(dir / "report.txt"), "new report");
}

// A kept name is refused whether a file is there or not yet, in its folder only; elsewhere the
// same name is written as any other.
TEST(HostOutput, AKeptNameIsNeverTakenFreeOrNot) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "data");
  std::filesystem::create_directory(dir / "other");
  test::write_bytes(dir / "data" / "audit.jsonl", "records");
  const auto data_id = host_file_id_at(dir / "data");
  ASSERT_TRUE(data_id);
  const KeptFile kept[] = {{*data_id, "settings kept", "settings.json"}, {*data_id, "log kept", "audit.jsonl"}};
  auto data = destination(dir / "data");
  auto other = destination(dir / "other");
  ASSERT_TRUE(data && other);

  struct Case {
    const char* name;
    bool replace;
    const char* refusal;
  };
  const Case cases[] = {
      {"settings.json", false, "settings kept"},
      {"settings.json", true, "settings kept"},
      {"audit.jsonl", true, "log kept"},
#ifdef _WIN32
      {"Settings.JSON", true, "settings kept"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.replace ? " replacing" : " exclusive"));
    auto writer = data->create_file(c.name);
    ASSERT_TRUE(writer.has_value()) << writer.error().text();
    ASSERT_TRUE(writer->write_at(text_bytes("planted"), 0).has_value());
    auto refused = writer->commit(c.replace, kept);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), c.refusal);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "settings.json"));
  EXPECT_EQ(test::read_bytes(dir / "data" / "audit.jsonl"), "records");
  EXPECT_EQ(test::entry_count(dir / "data"), 1u);

  auto elsewhere = other->create_file("settings.json");
  ASSERT_TRUE(elsewhere.has_value());
  ASSERT_TRUE(elsewhere->write_at(text_bytes("exported"), 0).has_value());
  ASSERT_TRUE(elsewhere->commit(false, kept).has_value());
  EXPECT_EQ(test::read_bytes(dir / "other" / "settings.json"), "exported");
}

// Temporary files that a killed export left are removed before the next file is made in that
// folder: only ours (exactly our name pattern, plain files); a file still being made stays, and
// so does a vault under such a name (a kept file a kill caught on its way back to its name).
TEST(HostOutput, LeftoverTemporaryFilesOfOursAreRemovedBeforeTheNextFile) {
  ScratchDir dir;
  const char* leftover = ".vyre-0123456789abcdef.part";
  const char* vault_under_our_name = ".vyre-00000000000000aa.part";
  test::write_bytes(dir / vault_under_our_name, "VYRE and the rest of a header");
  const char* not_ours[] = {".vyre-ABCDEF0123456789.part", ".vyre-0123.part", ".vyre-0123456789abcdef.part.txt",
                            "vyre-0123456789abcdef.part", ".vyre-0123456789abcdef.kept"};
  for (const char* name : not_ours) test::write_bytes(dir / name, "user file");
  std::filesystem::create_directory(dir / ".vyre-fedcba9876543210.part");

  {
    // While a file of ours is being made here, nothing is taken for a leftover.
    auto first = destination(dir.path());
    ASSERT_TRUE(first);
    auto live = first->create_file("live.txt");
    ASSERT_TRUE(live.has_value());
    test::write_bytes(dir / leftover, "plaintext");
    auto second = destination(dir.path());
    ASSERT_TRUE(second);
    auto next = second->create_file("next.txt");
    ASSERT_TRUE(next.has_value());
#ifndef _WIN32
    // Here every writer marks the folder as in use (on Windows an open temporary file cannot be
    // removed, so the leftover goes at once there).
    EXPECT_TRUE(std::filesystem::exists(dir / leftover));
#endif
    ASSERT_TRUE(live->write_at(text_bytes("live"), 0).has_value());
    ASSERT_TRUE(live->commit(false).has_value());
    EXPECT_EQ(test::read_bytes(dir / "live.txt"), "live");
  }
  auto later = destination(dir.path());
  ASSERT_TRUE(later);
  auto file = later->create_file("later.txt");
  ASSERT_TRUE(file.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / leftover));
  for (const char* name : not_ours) {
    SCOPED_TRACE(name);
    EXPECT_EQ(test::read_bytes(dir / name), "user file");
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / ".vyre-fedcba9876543210.part"));
  EXPECT_EQ(test::read_bytes(dir / vault_under_our_name), "VYRE and the rest of a header");
}

TEST(HostOutput, FoldersAreMadeAndHeldOneComponentAtATime) {
  ScratchDir dir;
  const auto photos = *host_path_from_text(test::utf8(u8"照片"));
  const auto summer = *host_path_from_text(test::utf8(u8"2024年 夏天"));
  // The destination is made with every missing parent.
  auto root = destination(dir.path() / *host_path_from_text(test::utf8(u8"新/目/录")));
  ASSERT_TRUE(root);
  ASSERT_TRUE(root->make_folder(photos).has_value());
  ASSERT_TRUE(root->make_folder(photos).has_value());  // a real folder is fine
  auto held = root->open_folder(photos);
  ASSERT_TRUE(held.has_value()) << held.error().text();
  ASSERT_TRUE((*held)->make_folder(summer).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / *host_path_from_text(test::utf8(u8"新/目/录/照片/2024年 夏天"))));

  test::write_bytes(dir.path() / *host_path_from_text(test::utf8(u8"新/目/录/file")), "x");
  EXPECT_FALSE(root->make_folder("file").has_value());
  EXPECT_FALSE(root->open_folder("file").has_value());
  EXPECT_FALSE(root->open_folder("missing").has_value());
  EXPECT_TRUE(root->name_taken("file"));
  EXPECT_FALSE(root->name_taken("missing"));
  // Only single components: nothing is made outside the held folder.
  for (const char* bad : {"", ".", "..", "a/b"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(root->make_folder(bad).has_value());
    EXPECT_FALSE(root->create_file(bad).has_value());
  }
#ifdef _WIN32
  EXPECT_FALSE(root->make_folder("a\\b").has_value());
#endif
  EXPECT_FALSE(std::filesystem::exists(dir.path() / *host_path_from_text(test::utf8(u8"新/目/a"))));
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
  auto folder = destination(dir / "dest");
  ASSERT_TRUE(folder);

  // A name holding a link, even a dangling one, is taken.
  EXPECT_TRUE(folder->name_taken("dangling"));
  // A link where a folder should be is an error, never a way out of the destination.
  EXPECT_FALSE(folder->make_folder("sub").has_value());
  EXPECT_FALSE(folder->open_folder("sub").has_value());
  EXPECT_EQ(test::entry_count(dir / "outside"), 1u);

  // Without replacing, a link at the name refuses the file; with it, the link itself gives way.
  auto kept = folder->create_file("a.txt");
  ASSERT_TRUE(kept.has_value());
  ASSERT_TRUE(kept->write_at(text_bytes("exported"), 0).has_value());
  EXPECT_FALSE(kept->commit(false).has_value());
  auto replaced = folder->create_file("a.txt");
  ASSERT_TRUE(replaced.has_value());
  ASSERT_TRUE(replaced->write_at(text_bytes("exported"), 0).has_value());
  ASSERT_TRUE(replaced->commit(true).has_value());
  EXPECT_FALSE(test::is_link(dir / "dest" / "a.txt"));
  EXPECT_EQ(test::read_bytes(dir / "dest" / "a.txt"), "exported");
  EXPECT_EQ(test::read_bytes(dir / "outside" / "precious.txt"), "precious");
  EXPECT_EQ(test::entry_count(dir / "outside"), 1u);
}

}  // namespace
}  // namespace vyre

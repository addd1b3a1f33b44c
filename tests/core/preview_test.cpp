/*
 * Tests the preview code from the budget clamp up to reading a vault entry. Pure classification
 * cases feed bytes, an extension, the file size and a cut flag to classify_preview and check the
 * kind, text, data URL and truncated flag. Fixture tests import files into a fresh test vault and
 * call read_preview by path. Tampering cases change a chunk length in the in-memory manifest or
 * flip a bit on disk, and check that only the data inside the budget decides the outcome. The
 * crafted-length case runs in a forked child with its address space capped.
 */
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/entry_changes.hpp"
#include "core/import.hpp"
#include "core/preview.hpp"
#include "transfer_fixtures.hpp"

namespace vyre {
namespace {

using test::bytes_of;

#if defined(__SANITIZE_ADDRESS__)
// GCC marks AddressSanitizer with __SANITIZE_ADDRESS__, while Clang reports it through
// __has_feature; with neither, the flag stays false.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Runs `body` in a child process that may take at most 512 MiB more address space than this
// one holds, so an allocation sized from a crafted length fails there; true when `body` returned
// true. AddressSanitizer's shadow memory cannot live under such a cap: there it runs uncapped.
bool holds_with_little_memory(const std::function<bool()>& body) {
  // Under AddressSanitizer the body runs in this process without any cap.
  if (kAddressSanitizer) return body();
  const pid_t child = ::fork();
  // If fork fails, the check counts as not held.
  if (child < 0) return false;
  if (child == 0) {
    std::uint64_t pages = 0;
    // The first field of /proc/self/statm is the total virtual size in pages. For example, 10000
    // pages of 4096 bytes (about 39 MiB) give a cap near 551 MiB.
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t cap = static_cast<rlim_t>(pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + (512u << 20));
    const rlimit limit{cap, cap};
    // The child leaves through _exit so atexit handlers and test teardown do not run twice. Exit
    // code 2 (setrlimit failed) and 1 (body false) both read as failure in the parent.
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  // A child killed by a signal, such as an abort from an uncaught bad_alloc, is not WIFEXITED, so
  // it also counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PreviewBudget, ClampsToLimits) {
  // A zero budget is raised to the floor of 1024. Anything above 0x1800000 is lowered to it,
  // including UINT64_MAX, and values in between pass through unchanged.
  EXPECT_EQ(preview_budget(0), 1024u);
  EXPECT_EQ(preview_budget(1024), 1024u);
  EXPECT_EQ(preview_budget(2'000'000), 2'000'000u);
  EXPECT_EQ(preview_budget(0x1800001), 0x1800000u);
  EXPECT_EQ(preview_budget(UINT64_MAX), 0x1800000u);
}

TEST(PreviewClassify, ImagesByExtensionWhateverTheBytes) {
  // The fields compared in order are kind, text, dataUrl, size and truncated. Four image bytes
  // encode to eight base64 characters with no padding.
  auto png = classify_preview(bytes_of("\x89PNG"), std::string("png"), 4, false);
  EXPECT_EQ(png, (PreviewResult{"image", "", "data:image/png;base64,iVBORw==", 4, false}));
  auto svg = classify_preview(bytes_of("abcde"), std::string("svg"), 9, true);
  EXPECT_EQ(svg.dataUrl, "data:image/svg+xml;base64,YWJjZGU=");
  EXPECT_TRUE(svg.truncated);
  auto empty = classify_preview({}, std::string("png"), 0, false);
  EXPECT_EQ(empty.dataUrl, "data:image/png;base64,");
  EXPECT_FALSE(empty.truncated);
  EXPECT_EQ(preview_mime_type("jpeg"), "image/jpeg");
  EXPECT_EQ(preview_mime_type("JPG"), std::nullopt);  // callers lower-case first
  EXPECT_EQ(preview_mime_type("gz"), std::nullopt);
}

TEST(PreviewClassify, TextOrBinaryByUtf8AndControlCharacters) {
  struct Case {
    std::string bytes;
    std::uint64_t size;
    bool cut;  // the budget ended before the file did
    const char* kind;
    bool truncated;
    std::string text;
  };
  // A NUL at byte 4095 makes the file binary, but one at byte 4096 leaves it text. The wide string
  // puts its control byte after 8192 bytes and is still text.
  const std::string late_nul = std::string(4096, 'a') + std::string(1, '\0');
  const std::string early_nul = std::string(4095, 'a') + std::string(1, '\0');
  const std::string late_nul_wide = [] {  // 4096 two-byte characters, then a control
    std::string s;
    for (int i = 0; i < 4096; ++i) s += "\xc3\xa9";
    return s + "\x01";
  }();
  const std::vector<Case> cases = {
      {"", 0, false, "text", false, ""},
      {"hello\tworld\r\n", 13, false, "text", false, "hello\tworld\r\n"},
      {"\xe4\xb8\xad\xe6\x96\x87", 600, true, "text", true, "\xe4\xb8\xad\xe6\x96\x87"},
      // A character cut by the budget is left out; one cut by the file's own end is not text.
      {"\xe4\xb8\xad\xe6\x96", 600, true, "text", true, "\xe4\xb8\xad"},
      {"\xe4\xb8\xad\xe6", 600, true, "text", true, "\xe4\xb8\xad"},
      {"ab\xf0\x9f\x98", 600, true, "text", true, "ab"},
      {"ab\xc3", 600, true, "text", true, "ab"},
      {"\xe4\xb8\xad\xe6\x96", 5, false, "binary", false, ""},
      {"ab\xe0\x80", 600, true, "binary", false, ""},       // no character starts like that
      {"ab\xf0\x9f\x98\x80\x80", 600, true, "binary", false, ""},  // stray continuation bytes
      {"bell\x07", 5, false, "binary", false, ""},
      {"c1 \xc2\x85", 5, false, "binary", false, ""},        // U+0085 is a C1 control
      {"del \x7f", 5, false, "binary", false, ""},
      {"\xc0\xaf", 2, false, "binary", false, ""},            // overlong form
      {"\xed\xa0\x80", 3, false, "binary", false, ""},        // surrogate
      {late_nul, late_nul.size(), false, "text", false, late_nul},
      {early_nul, early_nul.size(), false, "binary", false, ""},
      {late_nul_wide, late_nul_wide.size(), false, "text", false, late_nul_wide},
  };
  // Each case is classified as if its extension were txt, so none may produce a data URL.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 20));
    auto got = classify_preview(bytes_of(c.bytes), std::string("txt"), c.size, c.cut);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.truncated, c.truncated);
    EXPECT_EQ(got.text, c.text);
    EXPECT_TRUE(got.dataUrl.empty());
  }
  // With no extension at all, plain ASCII bytes are still classed as text.
  EXPECT_EQ(classify_preview(bytes_of("plain"), std::nullopt, 5, false).kind, "text");
  // Images keep every byte read, a cut character included.
  EXPECT_EQ(classify_preview(bytes_of("\xe4\xb8"), std::string("png"), 9, true).dataUrl, "data:image/png;base64,5Lg=");
}

class ReadPreviewTest : public ::testing::Test {
 protected:
  // Writes the source under dir/src, then imports it into the vault under dest. A failed import
  // stops the test with the formatted error.
  void import(const std::string& name, const std::vector<std::uint8_t>& bytes, std::string_view dest = "") {
    test::write_file(dir / "src" / name, bytes);
    auto added = import_file(vault, dir / "src" / name, dest);
    ASSERT_TRUE(added) << format_vault_error(added.error());
  }

  test::TempDir dir;
  Vault vault = test::make_test_vault(dir / "v.vyre");
};

TEST_F(ReadPreviewTest, ReadsWithinTheBudgetAndClassifies) {
  ASSERT_TRUE(ensure_folder_path(vault, "docs"));
  import("Photo.JPG", bytes_of("\xff\xd8\xff"), "docs");
  std::string long_text;
  while (long_text.size() < 300000) long_text += "\xe4\xb8\xad";  // 3-byte characters
  import("long.txt", bytes_of(long_text), "docs");
  import("empty.txt", {}, "docs");

  // The entry is named with an upper-case JPG extension. The jpeg MIME type still appears, so
  // read_preview must lower-case the extension before the lookup.
  auto photo = read_preview(vault, "docs/Photo.JPG", 0);
  ASSERT_TRUE(photo) << format_vault_error(photo.error());
  EXPECT_EQ(*photo, (PreviewResult{"image", "", "data:image/jpeg;base64,/9j/", 3, false}));

  // Budgets that end on a character and two bytes into one show the same whole characters.
  for (std::uint64_t budget : {199998u, 200000u}) {
    SCOPED_TRACE(budget);
    auto cut = read_preview(vault, "docs/long.txt", budget);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->kind, "text");
    EXPECT_EQ(cut->text, long_text.substr(0, 199998));
    EXPECT_TRUE(cut->truncated);
    EXPECT_EQ(cut->size, long_text.size());
  }

  auto empty = read_preview(vault, "docs/empty.txt", 100);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (PreviewResult{"text", "", "", 0, false}));

  // Found through normalisation, but the listing rows hold normalised paths: size 0.
  auto slashed = read_preview(vault, "/docs\\long.txt", 1026);
  ASSERT_TRUE(slashed);
  EXPECT_EQ(slashed->size, 0u);
  EXPECT_FALSE(slashed->truncated);
  EXPECT_EQ(slashed->kind, "text");
  // 1026 bytes is exactly 342 whole 3-byte characters, so nothing is cut from the text.
  EXPECT_EQ(slashed->text.size(), 1026u);
}

TEST_F(ReadPreviewTest, ReportsErrorsInOrder) {
  ASSERT_TRUE(ensure_folder_path(vault, "docs/inner"));
  import("f.txt", bytes_of("x"), "docs");
  struct Case {
    const char* path;
    VaultErrorKind kind;
    const char* detail;
  };
  // The cases are ordered by the check that fires first: a missing folder, a file used as a
  // folder, an illegal name, a missing leaf, then a folder as the target.
  const std::vector<Case> cases = {
      {"missing/x.txt", VaultErrorKind::NotFound, "missing"},
      {"docs/f.txt/x", VaultErrorKind::InvalidPath, "不是目录"},
      {"docs/a<b", VaultErrorKind::InvalidPath, "名称含非法字符：a<b"},
      {"docs/nope.txt", VaultErrorKind::NotFound, "docs/nope.txt"},
      {"docs/inner", VaultErrorKind::InvalidPath, "目标是目录"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = read_preview(vault, c.path, 1024);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().detail, c.detail);
  }
}

TEST_F(ReadPreviewTest, CraftedChunkLengthIsRefusedBeforeAnythingIsSizedFromIt) {
  import("a.txt", bytes_of("hello"));
  Entry& entry = vault.manifest.e.back();
  entry.c[0].l = 0xFFFFFFFFu;  // what a crafted index could say; 4 GiB if it sized a buffer
  const std::string expected = "数据块 #" + std::to_string(entry.c[0].i) + " 长度非法";
  // Inside the capped child, a buffer sized from the bogus length would fail to allocate. The test
  // instead expects an Integrity error naming that chunk's index.
  EXPECT_TRUE(holds_with_little_memory([&] {
    auto result = read_preview(vault, "a.txt", 0);
    return !result && result.error().kind == VaultErrorKind::Integrity && result.error().detail == expected;
  }));
}

TEST_F(ReadPreviewTest, DamagedChunkMattersOnlyWithinTheBudget) {
  import("two.txt", std::vector<std::uint8_t>(CHUNK_SIZE + 10, 'a'));
  const Entry& entry = *test::find_entry(vault, "two.txt");
  // The flipped byte lies two bytes into the second chunk's slot, which starts at data_offset plus
  // the slot index times SLOT_SIZE.
  test::flip_bit(vault.path, vault.data_offset + entry.c[1].i * SLOT_SIZE + 2);
  // A budget of exactly CHUNK_SIZE needs only the first chunk, so the damage goes unseen and the
  // result is just truncated. One byte more reads the second chunk and fails its check.
  auto within = read_preview(vault, "two.txt", CHUNK_SIZE);
  ASSERT_TRUE(within);
  EXPECT_TRUE(within->truncated);
  auto beyond = read_preview(vault, "two.txt", CHUNK_SIZE + 1);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().detail, "数据块 #" + std::to_string(entry.c[1].i) + " 校验失败");
}

}  // namespace
}  // namespace vyre

// The pieces under the long-command frame: the runtime's failure texts, the keyfile digest and
// the text forms used inside error messages.
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/commands/keyfile.hpp"
#include "app/commands/task_runtime.hpp"
#include "app/commands/text_format.hpp"
#include "command_harness.hpp"

namespace vyre::test {
namespace {

std::expected<int, std::string> run_body(TaskRuntime& runtime,
                                         std::move_only_function<std::expected<int, std::string>()> body) {
  std::promise<std::expected<int, std::string>> done;
  runtime.run_blocking<int>(std::move(body), [&](std::expected<int, std::string> r) { done.set_value(r); });
  return done.get_future().get();
}

TEST(TaskRuntime, BodyFailuresBecomeTheBackgroundFailureText) {
  TaskRuntime runtime;
  EXPECT_EQ(run_body(runtime, [] { return std::expected<int, std::string>(7); }), 7);
  auto with_text = run_body(runtime, []() -> std::expected<int, std::string> {
    throw std::runtime_error("disk \"gone\"\n");
  });
  ASSERT_FALSE(with_text);
  EXPECT_TRUE(with_text.error().starts_with("后台任务失败：task ")) << with_text.error();
  EXPECT_TRUE(with_text.error().ends_with(" panicked with message \"disk \\\"gone\\\"\\n\""))
      << with_text.error();
  auto without_text = run_body(runtime, []() -> std::expected<int, std::string> { throw 42; });
  ASSERT_FALSE(without_text);
  EXPECT_TRUE(without_text.error().ends_with(" panicked")) << without_text.error();
}

TEST(TaskRuntime, BodiesRunAtTheSameTimeAndDestructionWaitsForThem) {
  std::atomic<int> running{0}, peak{0}, finished{0};
  {
    TaskRuntime runtime({.workers = 2, .max_blocking_threads = 8});
    for (int i = 0; i < 4; ++i) {
      runtime.run_blocking<int>(
          [&]() -> std::expected<int, std::string> {
            const int now = ++running;
            int seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            --running;
            return 0;
          },
          [&](std::expected<int, std::string>) { ++finished; });
    }
  }
  EXPECT_EQ(finished.load(), 4);
  EXPECT_GT(peak.load(), 1);
}

TEST(Keyfile, DigestOfTheWholeFileAtTheTrimmedPath) {
  TempDir dir;
  write_file(dir / "key.bin", "abc");
  // SHA-256("abc")
  const KeyfileDigest expected = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                  0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                  0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  auto digest = read_keyfile(" \t" + (dir / "key.bin").string() + "\u3000");
  ASSERT_TRUE(digest && *digest);
  EXPECT_EQ(**digest, expected);

  // Larger than the read buffer: the digest still covers every byte.
  std::string big(3 * 1024 * 1024 + 17, 'x');
  write_file(dir / "big.bin", big);
  auto one = read_keyfile((dir / "big.bin").string());
  big.back() = 'y';
  write_file(dir / "big.bin", big);
  auto two = read_keyfile((dir / "big.bin").string());
  ASSERT_TRUE(one && *one && two && *two);
  EXPECT_NE(**one, **two);
}

TEST(Keyfile, NoneEmptyAndUnreadable) {
  TempDir dir;
  write_file(dir / "empty", "");
  auto none = read_keyfile(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto blank = read_keyfile(std::string(" \n\t "));
  ASSERT_TRUE(blank);
  EXPECT_FALSE(blank->has_value());
  EXPECT_EQ(read_keyfile((dir / "empty").string()).error(), "钥匙文件为空");
  EXPECT_EQ(read_keyfile((dir / "missing").string()).error(),
            "钥匙文件读取失败：No such file or directory (os error 2)");
  EXPECT_EQ(read_keyfile(dir.path().string()).error(), "钥匙文件读取失败：Is a directory (os error 21)");
}

TEST(TextForms, FloatsAndQuotedTexts) {
  const std::pair<double, const char*> floats[] = {
      {2.5, "2.5"},       {1024.0, "1024.0"}, {-1.5, "-1.5"},  {1e20, "1e20"},
      {0.001, "0.001"},   {1e-7, "1e-7"},     {-0.0, "-0.0"},  {18446744073709551616.0, "1.8446744073709552e19"},
      {1e15, "1000000000000000.0"},           {0.1, "0.1"},
  };
  for (const auto& [value, text] : floats) EXPECT_EQ(format_float_shortest(value), text) << text;
  EXPECT_EQ(debug_quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u{1}\"");
  EXPECT_EQ(trim_unicode_space("\u00a0 x y \u3000\n"), "x y");
}

}  // namespace
}  // namespace vyre::test

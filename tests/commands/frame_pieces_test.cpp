// The pieces under the long-command frame: the runtime's failure texts, the keyfile digest and
// the text forms used inside error messages.
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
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
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0, peak = 0;
  std::atomic<int> finished{0};
  {
    TaskRuntime runtime({.workers = 2, .max_blocking_threads = 8});
    for (int i = 0; i < 4; ++i) {
      runtime.run_blocking<int>(
          [&]() -> std::expected<int, std::string> {
            // Each body stays until a second one runs beside it: a pool that runs one body at
            // a time keeps the first here until the bound and leaves the peak at 1.
            std::unique_lock lock(mutex);
            peak = std::max(peak, ++running);
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return peak > 1; });
            --running;
            return 0;
          },
          [&](std::expected<int, std::string>) { ++finished; });
    }
  }
  EXPECT_EQ(finished.load(), 4);
  EXPECT_GT(peak, 1);
}

// A context whose application state was never set up: every use of it throws, which stands in
// for a command that fails abnormally.
CommandAnswer dispatch_without_state(TaskRuntime& runtime, const std::string& name, const std::string& args) {
  CommandContext context;
  context.runtime = &runtime;
  auto answered = std::make_shared<std::promise<CommandAnswer>>();
  auto future = answered->get_future();
  CommandRequest request{name, CommandArgs{parse_command_json(args).value(), false},
                         Responder([answered](CommandAnswer a) { answered->set_value(std::move(a)); })};
  EXPECT_TRUE(command_dispatcher(context, std::move(request)));
  EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready) << name;
  return future.get();
}

bool is_task_text(const std::string& text, const std::string& tail) {
  const std::string head = "后台任务失败：task ";
  if (!text.starts_with(head) || !text.ends_with(tail)) return false;
  const std::string number = text.substr(head.size(), text.size() - head.size() - tail.size());
  return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
}

TEST(TaskRuntime, AbnormalEndsAnswerWithTheTaskNumber) {
  TaskRuntime runtime;
  // A quick command that throws: the panic form, as for a body.
  const auto quick = dispatch_without_state(runtime, "touch_activity", "{}");
  ASSERT_FALSE(quick);
  EXPECT_TRUE(is_task_text(quick.error(), " panicked with message \"application state is not set up\""))
      << quick.error();
  // A long command's task that dies before it answers: dropped, with its number.
  const auto dropped = dispatch_without_state(runtime, "destroy_vault", R"({"path":"/x.vyre","password":"p"})");
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(is_task_text(dropped.error(), " was cancelled")) << dropped.error();
  // A body that throws: the panic form with the body's own number.
  const auto body = dispatch_without_state(runtime, "verify_vault", R"({"full":false})");
  ASSERT_FALSE(body);
  EXPECT_TRUE(is_task_text(body.error(), " panicked with message \"application state is not set up\""))
      << body.error();
  EXPECT_NE(quick.error(), body.error());  // each numbered afresh
}

TEST(Keyfile, DigestOfTheWholeFileAtTheTrimmedPath) {
  TempDir dir;
  write_file(dir / "key.bin", "abc");
  // SHA-256("abc")
  const KeyfileDigest expected = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                  0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                  0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  auto digest = read_keyfile(" \t" + (dir / "key.bin").string() + "\u3000");
  ASSERT_TRUE(digest && digest->get());
  EXPECT_EQ(*digest->get(), expected);

  // Larger than the read buffer: the digest still covers every byte.
  std::string big(3 * 1024 * 1024 + 17, 'x');
  write_file(dir / "big.bin", big);
  auto one = read_keyfile((dir / "big.bin").string());
  big.back() = 'y';
  write_file(dir / "big.bin", big);
  auto two = read_keyfile((dir / "big.bin").string());
  ASSERT_TRUE(one && one->get() && two && two->get());
  EXPECT_NE(*one->get(), *two->get());
}

TEST(Keyfile, NoneEmptyAndUnreadable) {
  TempDir dir;
  write_file(dir / "empty", "");
  auto none = read_keyfile(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->get().has_value());
  auto blank = read_keyfile(std::string(" \n\t "));
  ASSERT_TRUE(blank);
  EXPECT_FALSE(blank->get().has_value());
  EXPECT_EQ(read_keyfile((dir / "empty").string()).error(), "钥匙文件为空");
  EXPECT_EQ(read_keyfile((dir / "missing").string()).error(),
            "钥匙文件读取失败：No such file or directory (os error 2)");
}

TEST(Keyfile, OnlyARegularFileIsRead) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  write_file(dir / "real.key", "k");
  std::filesystem::create_symlink(dir / "real.key", dir / "link.key");
  // Each of these would hang the read (or its open) for ever, or read a folder.
  for (const std::string& path : {(dir / "pipe").string(), std::string("/dev/zero"), std::string("/dev/urandom"),
                                 dir.path().string()}) {
    EXPECT_EQ(read_keyfile(path).error(), "钥匙文件读取失败：不是普通文件") << path;
  }
  auto linked = read_keyfile((dir / "link.key").string());
  ASSERT_TRUE(linked && linked->get());
  EXPECT_EQ(*linked->get(), *read_keyfile((dir / "real.key").string())->get());
}

// Arguments may carry passwords: every text at any depth is overwritten in place before the
// value is freed; nothing else changes.
TEST(ArgumentTexts, WipedAtEveryDepth) {
  Json value = parse_command_json(
                   R"({"password":"secret-one","req":[{"password":"secret-two"},"x",7],"n":1,"b":true})")
                   .value();
  wipe_json_texts(value);
  const std::string zeros10(10, '\0');
  EXPECT_EQ(value["password"], zeros10);
  EXPECT_EQ(value["req"][0]["password"], zeros10);
  EXPECT_EQ(value["req"][1], std::string(1, '\0'));
  EXPECT_EQ(value["req"][2], 7);
  EXPECT_EQ(value["n"], 1);
  EXPECT_EQ(value["b"], true);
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

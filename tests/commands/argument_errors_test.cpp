// Arguments as the page sends them: the exact argument-error texts, the order in which keys are
// taken, and the name matching of the dispatcher.
#include <gtest/gtest.h>

#include "command_harness.hpp"

namespace vyre::test {
namespace {

struct ArgCase {
  const char* command;
  const char* args;
  const char* error;
};

// Each row goes through the harness, which parses the text and dispatches it; error() fails the
// test if the command succeeds. The limit 18446744073709551616 is 2^64, one more than a u64 can
// hold, so it is read as a floating point number and reported as `1.8446744073709552e19`, not as
// an out-of-range integer.
TEST(ArgumentErrors, MatchThePageVisibleTexts) {
  const ArgCase cases[] = {
      {"list_dir", R"({})",
       "invalid args `dir` for command `list_dir`: command list_dir missing required key dir"},
      {"list_dir", R"({"dir":null})",
       "invalid args `dir` for command `list_dir`: invalid type: null, expected a string"},
      {"list_dir", R"({"dir":["a"]})",
       "invalid args `dir` for command `list_dir`: invalid type: sequence, expected a string"},
      {"list_dir", R"({"dir":{"a":1}})",
       "invalid args `dir` for command `list_dir`: invalid type: map, expected a string"},
      {"audit_logs", R"({"limit":-1})",
       "invalid args `limit` for command `audit_logs`: invalid value: integer `-1`, expected usize"},
      {"audit_logs", R"({"limit":2.5})",
       "invalid args `limit` for command `audit_logs`: invalid type: floating point `2.5`, expected usize"},
      {"audit_logs", R"({"limit":"30"})",
       "invalid args `limit` for command `audit_logs`: invalid type: string \"30\", expected usize"},
      {"audit_logs", R"({"limit":18446744073709551616})",
       "invalid args `limit` for command `audit_logs`: invalid type: floating point "
       "`1.8446744073709552e19`, expected usize"},
      {"unlock_vault", R"({"path":"/x","password":"p","keyfilePath":7})",
       "invalid args `keyfilePath` for command `unlock_vault`: invalid type: integer `7`, expected a string"},
      {"verify_vault", R"({"full":"yes"})",
       "invalid args `full` for command `verify_vault`: invalid type: string \"yes\", expected a boolean"},
      {"expand_vault", R"({"extraMb":1024.0})",
       "invalid args `extraMb` for command `expand_vault`: invalid type: floating point `1024.0`, expected u64"},
      {"expand_vault", R"({"extraMb":true})",
       "invalid args `extraMb` for command `expand_vault`: invalid type: boolean `true`, expected u64"},
      {"import_paths", R"({"paths":"a","dest":""})",
       "invalid args `paths` for command `import_paths`: invalid type: string \"a\", expected a sequence"},
      {"import_paths", R"({"paths":["a",5],"dest":""})",
       "invalid args `paths` for command `import_paths`: invalid type: integer `5`, expected a string"},
      // The first failing key answers, even when later keys are also wrong.
      {"create_folder", R"({"name":5})",
       "invalid args `dir` for command `create_folder`: command create_folder missing required key dir"},
      {"create_hidden", R"({"password":"short","name":1})",
       "invalid args `sizeMb` for command `create_hidden`: command create_hidden missing required key sizeMb"},
      {"change_password", R"({"oldPassword":"a"})",
       "invalid args `newPassword` for command `change_password`: command change_password missing "
       "required key newPassword"},
      {"save_settings", R"({"settings":{"autoLockMinutes":-1}})",
       "invalid args `settings` for command `save_settings`: invalid value: integer `-1`, expected u32"},
      {"save_settings", R"({"settings":{"autoLockMinutes":true}})",
       "invalid args `settings` for command `save_settings`: invalid type: boolean `true`, expected u32"},
      // -0 is no integer, as in the file: it must not switch the idle lock off as 0.
      {"save_settings", R"({"settings":{"autoLockMinutes":-0}})",
       "invalid args `settings` for command `save_settings`: invalid type: floating point `-0.0`, expected u32"},
      {"save_settings", R"({"settings":[ "dark" , -0 ]})",
       "invalid args `settings` for command `save_settings`: invalid type: floating point `-0.0`, expected u32"},
      {"audit_logs", R"({"limit":-0})",
       "invalid args `limit` for command `audit_logs`: invalid type: floating point `-0.0`, expected usize"},
      {"export_audit", R"({"dest":null})",
       "invalid args `dest` for command `export_audit`: invalid type: null, expected a string"},
  };
  // A single harness serves every row, and SCOPED_TRACE labels each failure with the command and
  // its argument text.
  CommandHarness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_EQ(h.error(c.command, c.args), c.error);
  }
}

// create_vault takes one record under `req`. Problems inside it are reported under the key `req`,
// followed by the record's own reason. The array form is positional: three elements are too few
// and seven are more than the six fields of CreateReq.
TEST(ArgumentErrors, CreateReqRecordRules) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"req":{"path":"/a","password":"p","name":"n"}})", "missing field `sizeMb`"},
      {R"({"req":{"path":"/a","path":"/b","password":"p","sizeMb":16,"name":"n"}})",
       "duplicate field `path`"},
      {R"({"req":{"path":"/a","password":"p","sizeMb":1024.0,"name":"n"}})",
       "invalid type: floating point `1024.0`, expected u64"},
      {R"({"req":{"path":"/a","password":"p","sizeMb":-1,"name":"n"}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"req":{"path":"/a","password":"p","sizeMb":16,"name":"n","keyfilePath":3}})",
       "invalid type: integer `3`, expected a string"},
      {R"({"req":["/a","p",16]})", "invalid length 3, expected struct CreateReq with 6 elements"},
      {R"({"req":["/a","p",16,"n",0,null,1]})", "invalid length 7, expected fewer elements in array"},
      {R"({"req":"x"})", "invalid type: string \"x\", expected struct CreateReq"},
      {R"({})", "command create_vault missing required key req"},
  };
  CommandHarness h;
  for (const auto& [args, reason] : cases) {
    SCOPED_TRACE(args);
    // The prefix naming `req` is the same for every row, so the table holds only the reason that
    // follows it.
    EXPECT_EQ(h.error("create_vault", args),
              std::string("invalid args `req` for command `create_vault`: ") + reason);
  }
}

TEST(ArgumentErrors, NestingIsCappedBeforeAnythingWalksIt) {
  CommandHarness h;
  // Deep enough to exhaust the stack of any code that copies or writes it recursively.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The deep value sits under a key that no command reads, so the refusal comes from parsing
  // itself and not from the reading of `limit`.
  auto parsed = parse_command_json(R"({"limit":30,"unused":)" + deep + "}");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "JSON nested more than 128 levels deep");
  // The same depth is refused inside the settings record, before save_settings could walk it.
  const std::string settings = R"({"settings":{"theme":"dark","extra":)" + deep + "}}";
  EXPECT_FALSE(parse_command_json(settings));

  // Through the page's entry: a clear argument error, and the settings stay as they were.
  PageRouter router(h.context(), PageServices{});
  // route delivers its answer through a callback, so a promise makes the test wait for that one
  // answer.
  std::promise<CommandAnswer> answered;
  router.route("save_settings", settings, [&](CommandAnswer a) { answered.set_value(std::move(a)); });
  const CommandAnswer answer = answered.get_future().get();
  ASSERT_FALSE(answer);
  // Through the router, a parse failure is reported under `JSON` in place of a key name, followed
  // by the parser's own text.
  EXPECT_EQ(answer.error(), "invalid args JSON for command `save_settings`: JSON nested more than 128 levels deep");
  // get_settings still reports the theme "system", so the refused save_settings changed nothing
  // even though its settings carried "dark".
  EXPECT_EQ(h.ok("get_settings")["theme"], "system");

  // What the page really sends stays far below the cap.
  const std::string nested = std::string(127, '[') + std::string(127, ']');
  // 127 arrays inside the outer object make 128 levels, the most the cap allows, so the deepest
  // accepted input still parses.
  EXPECT_TRUE(parse_command_json(R"({"limit":30,"unused":)" + nested + "}"));
}

TEST(ArgumentErrors, ExtraMembersAreIgnored) {
  CommandHarness h;
  // The unknown key and its nested value are skipped without error. A fresh harness has no audit
  // entries, so the answer is an empty array.
  EXPECT_EQ(h.ok("audit_logs", R"({"limit":30,"unused":{"deep":[1,2]}})"), nlohmann::json::array());
}

TEST(ArgumentErrors, OnlyExactNamesAreCommands) {
  CommandHarness h;
  // Case, a trailing space, a missing underscore and the empty name all differ from `list_dir` or
  // any other exact name.
  for (const char* name : {"List_dir", "list_dir ", "listdir", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_command_name(name));
    // The "not found" text comes from the harness when command_dispatcher returns false, so this
    // checks that the dispatcher refuses the same names that is_command_name rejects.
    EXPECT_EQ(h.error(name), std::string("Command ") + name + " not found");
  }
}

TEST(ArgumentErrors, RawBytePayloadIsRefusedPerKey) {
  CommandHarness h;
  std::promise<CommandAnswer> answered;
  // The true in CommandArgs marks a bytes payload in place of JSON, so no key can be read from it.
  CommandRequest request{"list_dir", CommandArgs{Json(), true},
                         Responder([&](CommandAnswer a) { answered.set_value(std::move(a)); })};
  // The name is known, so the dispatcher accepts the request and reports the failure through the
  // responder instead of returning false.
  ASSERT_TRUE(command_dispatcher(h.context(), std::move(request)));
  auto answer = answered.get_future().get();
  ASSERT_FALSE(answer);
  // The refusal names `dir`, the first key list_dir reads, in the same per-key form as the other
  // argument errors.
  EXPECT_EQ(answer.error(),
            "invalid args `dir` for command `list_dir`: command list_dir expected a value for key dir "
            "but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace vyre::test

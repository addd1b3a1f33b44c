/*
 * Tests the JSON format between the page and the shell. parse_page_message turns the page's text
 * into a PageRequest or a PageDrop, or into an error that carries the request's id when one could
 * be read. reply_message and event_message build the JSON the page receives. Expected outputs are
 * compared as parsed nlohmann::json values, so key order and escaping style do not matter.
 */
#include "app/shell/win32/web_message_format.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vyre {
namespace {

TEST(WebMessageFormat, ReadsRequestsAndDrops) {
  // args arrives as a JSON string, and its text is handed on with its escapes undone but not
  // parsed; non-ASCII text passes through unchanged.
  auto request = parse_page_message(R"({"id":7,"cmd":"unlock_vault","args":"{\"password\":\"pässwörd\"}"})");
  ASSERT_TRUE(request);
  const auto& r = std::get<PageRequest>(*request);
  EXPECT_EQ(r.id, 7u);
  EXPECT_EQ(r.cmd, "unlock_vault");
  EXPECT_EQ(r.args, R"({"password":"pässwörd"})");

  auto drop = parse_page_message(R"({"kind":"drop"})");
  ASSERT_TRUE(drop);
  EXPECT_TRUE(std::holds_alternative<PageDrop>(*drop));
}

TEST(WebMessageFormat, RefusesMalformedMessagesAnsweringThoseWithAnId) {
  struct Case {
    std::string_view json;
    std::optional<std::uint64_t> id;
  };
  // The first eight give no id: they are not objects, carry no usable non-negative whole-number
  // id, or are of another kind. The last three fail on cmd or args yet keep their id, so the page
  // can still be answered.
  const Case cases[] = {
      {"not json", std::nullopt},
      {R"("a string")", std::nullopt},
      {R"([1,2])", std::nullopt},
      {R"({"cmd":"get_settings","args":"{}"})", std::nullopt},
      {R"({"id":-1,"cmd":"get_settings","args":"{}"})", std::nullopt},
      {R"({"id":1.5,"cmd":"get_settings","args":"{}"})", std::nullopt},
      {R"({"id":"1","cmd":"get_settings","args":"{}"})", std::nullopt},
      {R"({"kind":"reply","id":1})", std::nullopt},
      {R"({"id":3,"cmd":"get_settings"})", 3},
      {R"({"id":4,"cmd":5,"args":"{}"})", 4},
      {R"({"id":5,"cmd":"get_settings","args":{}})", 5},
  };
  for (const auto& c : cases) {
    auto parsed = parse_page_message(c.json);
    ASSERT_FALSE(parsed) << c.json;
    EXPECT_EQ(parsed.error().id, c.id) << c.json;
    EXPECT_EQ(parsed.error().text, "malformed request");
  }
}

TEST(WebMessageFormat, RepliesAndEventsAreJsonThePageReads) {
  // The value is passed as JSON text and lands in the reply as JSON, not as a quoted string.
  const auto ok = nlohmann::json::parse(reply_message(9, std::string(R"({"a":[1,"é"]})")));
  EXPECT_EQ(ok, nlohmann::json::parse(R"({"kind":"reply","id":9,"ok":true,"value":{"a":[1,"é"]}})"));

  // Non-ASCII text, quotes, a backslash, a newline and a closing script tag must all come back
  // unchanged.
  const std::string error_text = "路径不存在：\"a\\b\"\n</script>";
  const auto failed = nlohmann::json::parse(reply_message(10, std::unexpected(error_text)));
  EXPECT_EQ(failed["kind"], "reply");
  EXPECT_EQ(failed["id"], 10);
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["error"], error_text);

  // Text that is not valid UTF-8 still gives JSON.
  const auto event = nlohmann::json::parse(event_message("vault-changed", {{"name", std::string("a\xff")}}));
  EXPECT_EQ(event["kind"], "event");
  EXPECT_EQ(event["event"], "vault-changed");
  EXPECT_TRUE(event["payload"]["name"].is_string());
}

}  // namespace
}  // namespace vyre

// JsonWriter helpers: append compact JSON values to a text buffer, byte for byte as the page
// expects them (quotation mark, backslash and control characters escaped; every other
// character as UTF-8; integers in plain decimal).
// Thread-safety: pure functions over the caller's buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vyre {

// A JSON string. Bytes that are not valid UTF-8 become U+FFFD, so the output always parses.
void append_json_text(std::string& out, std::string_view text);
void append_json_u64(std::string& out, std::uint64_t value);
void append_json_i64(std::string& out, std::int64_t value);
void append_json_bool(std::string& out, bool value);
// `"key":` — the key is one of ours and needs no escaping.
void append_json_key(std::string& out, std::string_view key);

// The text [a,b], for example [0,131088].
std::string write_u64_pair_json(std::uint64_t a, std::uint64_t b);

}  // namespace vyre

// The Unicode services of the container library: UTF-8 decoding, white space and full
// lower-casing, all exactly as ICU (the root locale) gives them. Two forms: ICU on Linux
// (unicode_text_icu.cpp); on Windows, which lacks ICU under Wine and before Windows 10 1903,
// tables generated at build time from the build machine's ICU (unicode_table_text.cpp).
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vyre {

// The code point that starts at `at`, moving `at` past it. An ill-formed sequence gives a
// negative value and `at` moves past its longest valid start (at least one byte).
std::int32_t next_code_point(std::span<const std::uint8_t> text, std::size_t& at);

// The code point that ends before `at` (which must be above 0), moving `at` to its start; the
// same rules for ill-formed sequences, read backwards.
std::int32_t previous_code_point(std::span<const std::uint8_t> text, std::size_t& at);

// Unicode's White_Space property.
bool is_white_space(std::int32_t code_point);

// Full lower-casing of the root locale: one code point may become several (U+0130), and a
// capital sigma at the end of a word becomes a final sigma. Ill-formed bytes stay as they are.
std::string unicode_lowercase(std::string_view text);

// The table form, built on every system so the Linux tests can hold it against ICU.
namespace unicode_table {
std::int32_t next_code_point(std::span<const std::uint8_t> text, std::size_t& at);
std::int32_t previous_code_point(std::span<const std::uint8_t> text, std::size_t& at);
bool is_white_space(std::int32_t code_point);
std::string unicode_lowercase(std::string_view text);
}  // namespace unicode_table

}  // namespace vyre

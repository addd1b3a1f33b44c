// CreateReq: the argument record of "create_vault", read from a JSON object (keys by name) or
// a JSON array (members in order), with the record reader's error texts.
// Thread-safety: plain value; the reader is a pure function.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/commands/command_request.hpp"
#include "app/commands/wiped_text.hpp"

namespace vyre {

struct CreateReq {
  std::string path;
  WipedText password;
  std::uint64_t size_mb = 0;
  std::string name;
  std::uint64_t hidden_reserve_mb = 0;
  std::optional<std::string> keyfile_path;
};

// Reads the record; the error is the reason ("missing field `path`", "duplicate field `name`",
// "invalid length 3, expected struct CreateReq with 6 elements", ...).
std::expected<CreateReq, std::string> read_create_req(const Json& value);

}  // namespace vyre

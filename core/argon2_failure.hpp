// How both forms of the crypto seam report a failure of the Argon2 reference implementation
// (libargon2 on Linux, its source cross-built on Windows): with its own words, so both forms
// answer an input alike.
#pragma once

#include <argon2.h>

#include "core/crypto.hpp"

namespace vyre {

static_assert(ARGON2_MAX_PWD_LENGTH == ARGON2_MAX_PASSWORD);

inline Argon2Failure argon2_failure(int rc) {
  // Everything the library reports about its inputs, as opposed to running out of memory or
  // threads while hashing.
  const bool about_inputs = (rc <= ARGON2_OUTPUT_PTR_NULL && rc >= ARGON2_AD_PTR_MISMATCH) ||
                            (rc <= ARGON2_FREE_MEMORY_CBK_NULL && rc >= ARGON2_MISSING_ARGS);
  return Argon2Failure{.bad_parameters = about_inputs, .why = argon2_error_message(rc)};
}

// The reference implementation's context for Argon2id version 1.3 over the given inputs.
inline argon2_context argon2id_context(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                       const Argon2idCosts& costs, std::span<std::uint8_t> out,
                                       std::span<const std::uint8_t> secret,
                                       std::span<const std::uint8_t> associated) {
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = const_cast<std::uint8_t*>(secret.data());
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = const_cast<std::uint8_t*>(associated.data());
  ctx.adlen = static_cast<std::uint32_t>(associated.size());
  ctx.t_cost = costs.t_cost;
  ctx.m_cost = costs.m_cost;
  ctx.lanes = costs.lanes;
  ctx.threads = costs.threads;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  return ctx;
}

}  // namespace vyre

// The crypto seam on Windows: libgcrypt (Debian's mingw-w64 build, shipped as its DLL). It has
// no HKDF, so HKDF is RFC 5869's construction over its HMAC-SHA256.
#ifdef _WIN32

#include <gcrypt.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/crypto.hpp"
#include "core/gcrypt_helper_threads.hpp"
#include "core/gcrypt_library.hpp"
#include "core/random.hpp"

namespace vyre {
namespace {

// A MAC handle that closes (and so wipes) itself.
struct HmacSha256 {
  gcry_mac_hd_t handle = nullptr;
  explicit HmacSha256(std::span<const std::uint8_t> key) {
    ensure_gcrypt_ready();
    if (gcry_mac_open(&handle, GCRY_MAC_HMAC_SHA256, 0, nullptr) != 0) {
      handle = nullptr;
      return;
    }
    // An empty HMAC key is the same as one zero byte (keys are padded with zeros), and
    // libgcrypt refuses empty keys.
    static constexpr std::uint8_t zero = 0;
    const bool ok = key.empty() ? gcry_mac_setkey(handle, &zero, 1) == 0
                                : gcry_mac_setkey(handle, key.data(), key.size()) == 0;
    if (!ok) {
      gcry_mac_close(handle);
      handle = nullptr;
    }
  }
  ~HmacSha256() {
    if (handle) gcry_mac_close(handle);
  }
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;

  bool write(std::span<const std::uint8_t> bytes) {
    return bytes.empty() || gcry_mac_write(handle, bytes.data(), bytes.size()) == 0;
  }
  bool read(std::span<std::uint8_t, SHA256_SIZE> out) {
    std::size_t length = out.size();
    return gcry_mac_read(handle, out.data(), &length) == 0 && length == SHA256_SIZE;
  }
};

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
  ensure_gcrypt_ready();
  // libgcrypt ends the process itself if its generator ever fails.
  if (!out.empty()) gcry_randomize(out.data(), out.size(), GCRY_STRONG_RANDOM);
}

void secure_wipe(void* bytes, std::size_t size) {
  if (size != 0) SecureZeroMemory(bytes, size);
}

bool constant_time_equal(const void* a, const void* b, std::size_t size) {
  const auto* x = static_cast<const volatile std::uint8_t*>(a);
  const auto* y = static_cast<const volatile std::uint8_t*>(b);
  std::uint8_t differ = 0;
  for (std::size_t k = 0; k < size; ++k) differ = static_cast<std::uint8_t>(differ | (x[k] ^ y[k]));
  return differ == 0;
}

void sha256(std::span<const std::uint8_t> bytes, std::span<std::uint8_t, SHA256_SIZE> out) {
  ensure_gcrypt_ready();
  gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), bytes.data(), bytes.size());
}

struct Sha256::State {
  gcry_md_hd_t handle = nullptr;
  ~State() {
    if (handle) gcry_md_close(handle);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;

bool Sha256::start() {
  ensure_gcrypt_ready();
  if (state_->handle) gcry_md_close(state_->handle);
  state_->handle = nullptr;
  return gcry_md_open(&state_->handle, GCRY_MD_SHA256, 0) == 0;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) gcry_md_write(state_->handle, bytes.data(), bytes.size());
}

void Sha256::finish(std::span<std::uint8_t, SHA256_SIZE> out) {
  const unsigned char* digest = gcry_md_read(state_->handle, GCRY_MD_SHA256);
  std::copy_n(digest, SHA256_SIZE, out.begin());
}

bool hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                 std::span<std::uint8_t, SHA256_SIZE> out) {
  HmacSha256 mac(key);
  return mac.handle && mac.write(message) && mac.read(out);
}

bool hkdf_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> salt,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  if (out.size() > 255 * SHA256_SIZE) return false;
  // Extract: PRK = HMAC(salt, key); an absent salt is HashLen zeros, which HMAC pads alike.
  Sha256Digest prk{};
  struct Wipe {
    Sha256Digest& bytes;
    ~Wipe() { secure_wipe(bytes.data(), bytes.size()); }
  } wipe_prk{prk};
  if (!hmac_sha256(salt, key, prk)) return false;
  // Expand: T(i) = HMAC(PRK, T(i-1) | info | i).
  Sha256Digest block{};
  Wipe wipe_block{block};
  std::size_t done = 0;
  for (std::uint8_t counter = 1; done < out.size(); ++counter) {
    HmacSha256 mac(prk);
    if (!mac.handle || (counter > 1 && !mac.write(block)) || !mac.write(info) || !mac.write({&counter, 1}) ||
        !mac.read(block))
      return false;
    const std::size_t take = std::min(SHA256_SIZE, out.size() - done);
    std::copy_n(block.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += take;
  }
  return true;
}

std::expected<void, Argon2Failure> argon2id(std::span<const std::uint8_t> password,
                                            std::span<const std::uint8_t> salt,
                                            const Argon2idCosts& costs, std::span<std::uint8_t> out,
                                            std::span<const std::uint8_t> secret,
                                            std::span<const std::uint8_t> associated) {
  ensure_gcrypt_ready();
  auto failure = [](gcry_error_t error) {
    const gpg_err_code_t code = gcry_err_code(error);
    const bool bad = code == GPG_ERR_INV_VALUE || code == GPG_ERR_INV_ARG || code == GPG_ERR_INV_DATA ||
                     code == GPG_ERR_INV_LENGTH || code == GPG_ERR_NOT_SUPPORTED;
    return std::unexpected(Argon2Failure{.bad_parameters = bad, .why = gcry_strerror(error)});
  };
  // Argon2's own rules, refused with libargon2's words so both forms report alike (libgcrypt
  // would round some of them up instead).
  auto refuse = [](const char* why) { return std::unexpected(Argon2Failure{.bad_parameters = true, .why = why}); };
  if (out.size() < 4) return refuse("Output is too short");
  if (salt.size() < 8) return refuse("Salt is too short");
  if (costs.t_cost < 1) return refuse("Time cost is too small");
  if (costs.lanes < 1) return refuse("Too few lanes");
  if (costs.lanes > 0xFFFFFF) return refuse("Too many lanes");
  if (std::uint64_t{costs.m_cost} < 8 * std::uint64_t{costs.lanes}) return refuse("Memory cost is too small");
  const unsigned long params[4] = {static_cast<unsigned long>(out.size()), costs.t_cost, costs.m_cost,
                                   costs.lanes};
  // Made before the handle: opening it allocates Argon2's memory, which these threads fault in.
  std::optional<GcryptHelperLease> helpers;
  if (costs.threads > 1) helpers.emplace(std::min(costs.threads, costs.lanes));
  gcry_kdf_hd_t handle = nullptr;
  if (const gcry_error_t error =
          gcry_kdf_open(&handle, GCRY_KDF_ARGON2, GCRY_KDF_ARGON2ID, params, 4, password.data(), password.size(),
                        salt.data(), salt.size(), secret.empty() ? nullptr : secret.data(), secret.size(),
                        associated.empty() ? nullptr : associated.data(), associated.size()))
    return failure(error);
  struct Close {
    gcry_kdf_hd_t handle;
    ~Close() { gcry_kdf_close(handle); }
  } close{handle};
  gcry_error_t error = 0;
  if (helpers) {
    const gcry_kdf_thread_ops_t ops = helpers->threads().kdf_ops();
    error = gcry_kdf_compute(handle, &ops);
  } else {
    error = gcry_kdf_compute(handle, nullptr);
  }
  if (error) return failure(error);
  if (const gcry_error_t final_error = gcry_kdf_final(handle, out.size(), out.data())) return failure(final_error);
  return {};
}

}  // namespace vyre

#endif

// The crypto seam on Windows: libgcrypt (Debian's mingw-w64 build, shipped as its DLL) for the
// hashes and MACs; Argon2id is the reference implementation (argon2id_win32.cpp). libgcrypt has
// no HKDF, so HKDF is RFC 5869's construction over its HMAC-SHA256.
#ifdef _WIN32

#include <gcrypt.h>
#include <windows.h>

#include <algorithm>

#include "core/crypto.hpp"
#include "core/gcrypt_library.hpp"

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

}  // namespace vyre

#endif

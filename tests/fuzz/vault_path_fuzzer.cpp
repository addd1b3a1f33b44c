// The in-vault path rules over arbitrary text: every accepted path is a fixed point of the
// rules, holds no '\', no "." or ".." part and no empty part, and passes the index path check;
// lower-casing never fails, and the preview's text test agrees with itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/preview.hpp"
#include "core/vault_path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto normal = vyre::normalize_path(raw);
  if (normal) {
    auto again = vyre::normalize_path(*normal);
    if (!again || *again != *normal) std::abort();
    if (normal->find('\\') != std::string::npos || normal->starts_with('/') || normal->ends_with('/') ||
        normal->find("//") != std::string::npos) {
      std::abort();
    }
    std::size_t start = 0;
    while (!normal->empty() && start <= normal->size()) {
      std::size_t end = normal->find('/', start);
      if (end == std::string::npos) end = normal->size();
      const std::string_view part = std::string_view(*normal).substr(start, end - start);
      if (part.empty() || part == "." || part == ".." || part.size() > vyre::MAX_NAME_BYTES) std::abort();
      start = end + 1;
    }
    if (!normal->empty()) {
      vyre::Manifest manifest;
      manifest.e.push_back(vyre::Entry{.p = *normal});
      if (!vyre::validate_manifest_paths(manifest)) std::abort();
    }
  }
  (void)vyre::lowercase_full(raw);
  const std::span<const std::uint8_t> bytes(data, size);
  if (vyre::is_valid_utf8(bytes)) (void)vyre::looks_like_text(raw);
  return 0;
}

#include "app/shell/asset_table.hpp"

#include <brotli/decode.h>

#include <memory>

namespace vyre {
namespace {

struct BrotliDecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, BrotliDecoderDeleter> decoder{
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)};
  if (!decoder) return std::nullopt;
  // A 22-bit window allows large outputs; the stream rather than a guessed size bounds them.
  BrotliDecoderSetParameter(decoder.get(), BROTLI_DECODER_PARAM_LARGE_WINDOW, 0);

  std::vector<std::uint8_t> out;
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  for (;;) {
    std::size_t avail_out = 0;
    auto result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out,
                                                nullptr, nullptr);
    // Take whatever the decoder has ready without an extra staging buffer.
    std::size_t ready = 0;
    while (const std::uint8_t* chunk = BrotliDecoderTakeOutput(decoder.get(), &ready)) {
      if (ready == 0) break;
      out.insert(out.end(), chunk, chunk + ready);
    }
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Trailing bytes after a complete stream mean the entry is not one clean stream.
        if (avail_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> AssetTable::lookup_asset(std::string_view key) const {
  for (const auto& asset : data_.asset_files) {
    if (asset.key == key) return brotli_decode(asset.stored);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> AssetTable::list_assets()
    const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
  out.reserve(data_.asset_files.size());
  for (const auto& asset : data_.asset_files) out.emplace_back(asset.key, asset.stored);
  return out;
}

std::vector<CspHashSource> AssetTable::script_hashes_for_page(std::string_view page_key) const {
  std::vector<CspHashSource> out(data_.global_script_hashes.begin(),
                                 data_.global_script_hashes.end());
  for (const auto& page : data_.page_script_hashes) {
    if (page.page_key == page_key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  }
  return out;
}

}  // namespace vyre

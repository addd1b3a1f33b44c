// The Linux build stores the page's files as Brotli streams and decodes them with the system's
// libbrotlidec.
#include "app/shell/stored_asset.hpp"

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

std::optional<std::vector<std::uint8_t>> unpack_stored_asset(std::span<const std::uint8_t> stored) {
  return brotli_decode(stored);
}

}  // namespace vyre

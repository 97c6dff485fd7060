// Lookups in the embedded asset table: brotli decompression on every request, hash sources.
#include "parlune/context/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace parlune::context {
namespace {

// Looks up embedded records by key and unpacks them with brotli's streaming decoder, whose state
// this deleter frees on every way out of decompress. The table holds only spans, so returned keys
// are views into its data, while asset bytes and hash sources are fresh copies.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

std::optional<std::vector<unsigned char>> decompress(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<unsigned char> output;
  // The compressed size is just a starting capacity; the vector grows as chunks are appended.
  output.reserve(stream.size());
  std::array<unsigned char, BROTLI_BUFFER_BYTES> chunk;
  std::size_t offset = 0;
  while (true) {
    // A stream of 10000 bytes is offered as 4096, 4096 and 1808 when the decoder consumes each
    // piece fully.
    const std::size_t take = std::min(BROTLI_BUFFER_BYTES, stream.size() - offset);
    std::size_t available_in = take;
    const std::uint8_t* next_in = stream.data() + offset;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // The initial result forces a first call. The loop then repeats while output is waiting or
    // this piece still has input, so nothing is left behind before the next piece.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT ||
           (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && available_in > 0)) {
      std::size_t available_out = chunk.size();
      std::uint8_t* next_out = chunk.data();
      result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                             &next_out, nullptr);
      output.insert(output.end(), chunk.data(), next_out);
    }
    // Counts only consumed bytes, which lets the success check notice leftovers.
    offset += take - available_in;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the record is not one brotli stream.
      if (offset != stream.size()) return std::nullopt;
      return output;
    }
    // Wanting more input when none is left means a truncated stream; an empty one ends here too.
    if (result == BROTLI_DECODER_RESULT_ERROR || offset == stream.size()) return std::nullopt;
  }
}

}  // namespace

std::optional<std::vector<unsigned char>> AssetTable::get(std::string_view key) const {
  // A linear search, in which the first record with the key wins.
  const auto found = std::ranges::find(assets, key, &EmbeddedAsset::key);
  if (found == assets.end()) return std::nullopt;
  return decompress(found->brotli);
}

std::vector<std::string_view> AssetTable::keys() const {
  std::vector<std::string_view> result;
  result.reserve(assets.size());
  for (const auto& asset : assets) result.push_back(asset.key);
  return result;
}

std::vector<std::string> AssetTable::policy_hash_sources(std::string_view page) const {
  std::vector<std::string> sources(global_hashes.begin(), global_hashes.end());
  const auto found = std::ranges::find(page_hashes, page, &PageHashes::page);
  // A page without an entry of its own still gets the global sources.
  if (found != page_hashes.end()) {
    sources.insert(sources.end(), found->hashes.begin(), found->hashes.end());
  }
  return sources;
}

}  // namespace parlune::context

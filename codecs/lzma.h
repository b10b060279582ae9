// LZMA and LZMA2 decoding over liblzma (Inno Setup blocks, 7z folders), read
// as a ByteStream. The dictionary a file asks for is clamped before liblzma
// sees it, so a hostile header cannot make the decoder reserve gigabytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "codecs/byte_stream.h"
#include "codecs/decoder_texts.h"

namespace tarnsight {

// Largest dictionary handed to liblzma when the unpacked size is not known.
inline constexpr uint32_t kMaxLzmaDictionary = 256u << 20;

struct LzmaProperties {
  uint8_t lc = 3;
  uint8_t lp = 0;
  uint8_t pb = 2;
  uint32_t dictionary = 1u << 23;
};

// The five property bytes of LZMA (lc/lp/pb packed into one byte, then the
// dictionary size, little-endian). Refuses lc + lp > 4 and pb > 4 as liblzma
// would ("invalid LZMA properties").
IoResult<LzmaProperties> parse_lzma_properties(std::span<const uint8_t> five);

// LZMA2's one-byte dictionary property (0..40): its dictionary size.
IoResult<uint32_t> lzma2_dictionary_size(uint8_t property);

// Decompresses `input` (borrowed). With `unpacked_size` the stream ends after
// that many bytes (and needs no end marker); without, it ends at the end marker
// (LZMA) or the end chunk (LZMA2). Errors: "damaged LZMA data ({what})",
// "LZMA data ends early", or the caller's `texts`. The dictionary is kept
// between 4096 bytes and `max_dictionary` (and the unpacked size, when known).
class LzmaStream final : public ByteStream {
 public:
  static IoResult<LzmaStream> lzma1(ByteStream& input, const LzmaProperties& properties,
                                    std::optional<uint64_t> unpacked_size,
                                    const DecoderTexts& texts = {},
                                    uint32_t max_dictionary = kMaxLzmaDictionary);
  static IoResult<LzmaStream> lzma2(ByteStream& input, uint32_t dictionary,
                                    std::optional<uint64_t> unpacked_size,
                                    const DecoderTexts& texts = {},
                                    uint32_t max_dictionary = kMaxLzmaDictionary);
  LzmaStream(LzmaStream&&) noexcept;
  LzmaStream& operator=(LzmaStream&&) noexcept;
  ~LzmaStream() override;
  IoResult<size_t> read(std::span<uint8_t> out) override;

  struct State;

 private:
  explicit LzmaStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tarnsight

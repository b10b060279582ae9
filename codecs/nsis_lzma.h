// NSIS data decoders: how an archive is compressed, and sequential streams of
// decoded bytes over a range of the file (stored, deflate, and our own LZMA).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/source.h"
#include "base/window_reader.h"
#include "codecs/byte_stream.h"
#include "codecs/nsis_inflate.h"
#include "codecs/window_stream.h"

namespace tarnsight::nsis {

enum class CompressionMethod : uint8_t { Stored = 0, Lzma = 1, Deflate = 2, Bzip2 = 3 };

// "stored", "LZMA", "zlib (Deflate)" or "bzip2".
std::string_view method_name(CompressionMethod method);

struct CompressionInfo {
  CompressionMethod method = CompressionMethod::Stored;
  bool solid = false;
  std::optional<uint8_t> lzma_flag;  // filter byte in front of every LZMA stream
  uint32_t dictionary_size = 0;      // LZMA only
};

struct LzmaSignature {
  uint32_t dictionary_size = 0;
  std::optional<uint8_t> flag;
};

// An LZMA header (5D 00 00 ?? ?? 00 <0x80), optionally behind a 00/01 flag byte.
std::optional<LzmaSignature> lzma_signature_at(std::span<const uint8_t> bytes, size_t pos);

// Recognises the method from the 12 bytes after the FirstHeader.
CompressionInfo detect_compression(std::span<const uint8_t> first_bytes, uint32_t header_length);

struct LzmaState;

// Our LZMA decoder over a window of a byte source. The window of past output
// grows with the decoded data up to the dictionary size; one read decodes at
// most window size - 300 bytes ahead of its caller.
class LzmaDecoder final : public ByteStream {
 public:
  // Reads and checks the properties and the range coder's first bytes.
  static IoResult<LzmaDecoder> open(WindowReader input, std::optional<uint64_t> output_size);
  LzmaDecoder(LzmaDecoder&&) noexcept;
  LzmaDecoder& operator=(LzmaDecoder&&) noexcept;
  ~LzmaDecoder() override;

  // Decoded bytes into a prefix of the buffer; 0 at the end of the stream.
  IoResult<size_t> read(std::span<uint8_t> buffer) override;
  // Decodes up to `count` bytes into the window only and drops them; returns
  // how many were dropped (fewer only at the end of the stream or the output
  // limit). Fails where read would.
  IoResult<uint64_t> skip(uint64_t count) override;
  uint64_t window_size() const;

 private:
  explicit LzmaDecoder(std::unique_ptr<LzmaState> state);
  std::unique_ptr<LzmaState> s_;
};

// A sequential reader over the decoded bytes of one stream.
class DecodedStream final : public ByteStream {
 public:
  enum class Kind { Stored, Deflate, Lzma };
  static DecodedStream stored(WindowReader window);
  static IoResult<DecodedStream> deflate(WindowReader window);
  static DecodedStream lzma(LzmaDecoder decoder);

  DecodedStream(DecodedStream&&) noexcept;
  DecodedStream& operator=(DecodedStream&&) noexcept;
  ~DecodedStream() override;

  IoResult<size_t> read(std::span<uint8_t> buffer) override;
  // Drops up to `count` decoded bytes without handing them anywhere (the
  // decoders only fill their windows); fewer only at the end of the stream.
  IoResult<uint64_t> skip(uint64_t count) override;
  Kind kind() const { return kind_; }

 private:
  DecodedStream() = default;
  Kind kind_ = Kind::Stored;
  WindowStream window_;
  std::unique_ptr<codecs::NsisInflater> deflate_;
  std::unique_ptr<LzmaDecoder> lzma_;
};

// Opens a decoder over [start, start + length) of the source. The output size
// is used by LZMA only (an output limit, and it allows larger dictionaries).
IoResult<DecodedStream> open_item_decoder(CompressionMethod method,
                                          std::optional<uint8_t> lzma_flag,
                                          const ByteSource& source, uint64_t start, uint64_t length,
                                          std::optional<uint64_t> output_size);

// UnexpectedEof: the context alone; any other kind: "{context}: {error text}".
IoError error_with_context(const IoError& error, std::string_view context);

}  // namespace tarnsight::nsis

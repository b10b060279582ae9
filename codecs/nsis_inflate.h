// Raw deflate decoder for NSIS data: fixed and dynamic Huffman blocks, stored
// blocks and a 32 KiB window. NSIS 2 writes stored blocks with a 16-bit LEN and
// no NLEN after it; the first stored block whose NLEN is not the complement of
// its LEN switches the stream to that form for the rest of the stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/source.h"
#include "codecs/byte_stream.h"

namespace tarnsight::codecs {

// Pulls compressed bytes into a prefix of the buffer; 0 means the input ended.
using InflatePull = std::function<IoResult<size_t>(std::span<uint8_t>)>;

struct InflateTables;

class NsisInflater final : public ByteStream {
 public:
  explicit NsisInflater(InflatePull pull);
  NsisInflater(NsisInflater&&) noexcept;
  NsisInflater& operator=(NsisInflater&&) noexcept;
  ~NsisInflater() override;

  // Decoded bytes into a prefix of the buffer; 0 at the end of the stream.
  IoResult<size_t> read(std::span<uint8_t> out) override;
  // Decodes up to `count` bytes into the window only and drops them; returns how
  // many were dropped (fewer only at the end of the stream).
  IoResult<uint64_t> skip(uint64_t count) override;
  // True once a stored block without NLEN has been met.
  bool nsis_stored_form() const { return nsis_stored_; }

 private:
  enum class Mode : uint8_t { BlockHeader, Stored, Huffman, Done };

  IoResult<void> decode(size_t want);
  // The next piece of input into the input buffer (the end marks input_ended_).
  IoResult<void> pull_input();
  IoResult<void> refill_slow();
  IoResult<void> block_header();
  IoResult<void> stored_copy(size_t room);
  IoResult<bool> huffman_run(size_t stop);
  IoResult<void> read_dynamic_tables();
  IoResult<uint32_t> bits(unsigned n);
  void slide();

  InflatePull pull_;
  std::vector<uint8_t> in_;
  size_t ip_ = 0, iend_ = 0;
  bool input_ended_ = false;
  uint64_t bb_ = 0;
  unsigned bc_ = 0;
  unsigned pad_bits_ = 0;  // zero bits supplied after the input ended

  std::vector<uint8_t> win_;
  size_t wpos_ = 0, rpos_ = 0;

  Mode mode_ = Mode::BlockHeader;
  bool last_block_ = false;
  bool nsis_stored_ = false;
  bool stored_form_decided_ = false;
  uint32_t stored_left_ = 0;
  std::unique_ptr<InflateTables> tables_;
  bool fixed_ = false;
  std::optional<IoError> error_;  // met after bytes still waiting to be handed out
};

}  // namespace tarnsight::codecs

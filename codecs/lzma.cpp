/*
 * Turns raw LZMA and LZMA2 data into a pull-style byte stream. The factories check or clamp the
 * parameters, open_raw() sets up a liblzma decoder in a heap-allocated State, and read() then
 * feeds that decoder from a 64 KiB buffer until a call yields output, an end or an error. State
 * carries what has to survive between reads: unconsumed input, the bytes still owed and a failure
 * held back behind output. The input stream is borrowed, so it must outlive the LzmaStream.
 */
#include "codecs/lzma.h"

#include <fmt/format.h>
#include <lzma.h>

#include <algorithm>
#include <array>

namespace tarnsight {

namespace {

// A match cannot reach back past the start of the output, so a dictionary larger than the unpacked
// size gains nothing: 64 MiB asked for 1 MiB of data becomes 1 MiB. The 4096 floor on the size
// keeps the clamp's bounds in order for tiny data; max_dictionary must itself be at least 4096 for
// the same reason.
uint32_t clamp_dictionary(uint32_t asked, std::optional<uint64_t> unpacked_size,
                          uint32_t max_dictionary) {
  uint64_t cap = max_dictionary;
  if (unpacked_size) cap = std::min<uint64_t>(cap, std::max<uint64_t>(*unpacked_size, 4096));
  return static_cast<uint32_t>(std::clamp<uint64_t>(asked, 4096, cap));
}

const char* lzma_words(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR:
      return "out of memory";
    case LZMA_MEMLIMIT_ERROR:
      return "memory limit reached";
    case LZMA_FORMAT_ERROR:
      return "unknown format";
    case LZMA_OPTIONS_ERROR:
      return "unsupported options";
    case LZMA_DATA_ERROR:
      return "corrupt data";
    case LZMA_BUF_ERROR:
      return "no progress";
    default:
      return "decoder error";
  }
}

IoError failure(lzma_ret ret, const DecoderTexts& texts) {
  if ((ret == LZMA_MEM_ERROR || ret == LZMA_MEMLIMIT_ERROR) && !texts.out_of_memory.empty()) {
    return IoError::invalid_data(texts.out_of_memory);
  }
  if (texts.damaged) return IoError::invalid_data(texts.damaged(lzma_words(ret)));
  return IoError::invalid_data(fmt::format("damaged LZMA data ({})", lzma_words(ret)));
}

}  // namespace

struct LzmaStream::State {
  ByteStream* input = nullptr;
  DecoderTexts texts;
  lzma_stream z = LZMA_STREAM_INIT;
  std::optional<uint64_t> left;  // bytes still to hand out, when the size is known
  bool input_done = false;
  bool ended = false;
  // liblzma's answer to a failure that came with output: handed out on the
  // next read, since liblzma answers any call after a failure with a
  // programming error.
  std::optional<lzma_ret> failed;
  // liblzma holds a pointer into this buffer between calls; State stays at one heap address, so
  // moving an LzmaStream leaves it valid.
  std::array<uint8_t, 64 * 1024> buffer{};
  ~State() { lzma_end(&z); }
};

IoResult<LzmaProperties> parse_lzma_properties(std::span<const uint8_t> five) {
  if (five.size() < 5) return unexpected(IoError::invalid_data("invalid LZMA properties"));
  uint8_t d = five[0];
  if (d >= 9 * 5 * 5) return unexpected(IoError::invalid_data("invalid LZMA properties"));
  LzmaProperties p;
  // The byte is (pb * 5 + lp) * 9 + lc: 0x5D is 93, giving lc 3, then 93 / 9 = 10, giving lp 0 and
  // pb 2.
  p.lc = d % 9;
  d /= 9;
  p.lp = d % 5;
  p.pb = d / 5;
  if (p.lc + p.lp > 4) return unexpected(IoError::invalid_data("invalid LZMA properties"));
  p.dictionary = static_cast<uint32_t>(five[1]) | (static_cast<uint32_t>(five[2]) << 8) |
                 (static_cast<uint32_t>(five[3]) << 16) | (static_cast<uint32_t>(five[4]) << 24);
  return p;
}

IoResult<uint32_t> lzma2_dictionary_size(uint8_t property) {
  if (property > 40) return unexpected(IoError::invalid_data("invalid LZMA2 properties"));
  // The formula would need 2 << 31 here, which does not fit 32 bits. Below it, 0 gives 2 << 11 =
  // 4096, 1 gives 3 << 11 = 6144 and 39 gives 3 << 30.
  if (property == 40) return uint32_t{0xFFFFFFFFu};
  return static_cast<uint32_t>((2u | (property & 1u)) << (property / 2 + 11));
}

LzmaStream::LzmaStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
LzmaStream::LzmaStream(LzmaStream&&) noexcept = default;
LzmaStream& LzmaStream::operator=(LzmaStream&&) noexcept = default;
LzmaStream::~LzmaStream() = default;

namespace {

IoResult<std::unique_ptr<LzmaStream::State>> open_raw(ByteStream& input, lzma_vli filter_id,
                                                      lzma_options_lzma options,
                                                      std::optional<uint64_t> unpacked_size,
                                                      const DecoderTexts& texts,
                                                      std::unique_ptr<LzmaStream::State> state) {
  state->input = &input;
  state->left = unpacked_size;
  state->texts = texts;
  lzma_filter filters[2] = {{filter_id, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  const lzma_ret ret = lzma_raw_decoder(&state->z, filters);
  if (ret != LZMA_OK) return unexpected(failure(ret, texts));
  return state;
}

}  // namespace

IoResult<LzmaStream> LzmaStream::lzma1(ByteStream& input, const LzmaProperties& properties,
                                       std::optional<uint64_t> unpacked_size,
                                       const DecoderTexts& texts, uint32_t max_dictionary) {
  if (properties.lc + properties.lp > 4 || properties.pb > 4) {
    return unexpected(IoError::invalid_data("invalid LZMA properties"));
  }
  lzma_options_lzma options{};
  options.dict_size = clamp_dictionary(properties.dictionary, unpacked_size, max_dictionary);
  options.lc = properties.lc;
  options.lp = properties.lp;
  options.pb = properties.pb;
  auto state =
      open_raw(input, LZMA_FILTER_LZMA1, options, unpacked_size, texts, std::make_unique<State>());
  if (!state) return unexpected(state.error());
  return LzmaStream(std::move(*state));
}

IoResult<LzmaStream> LzmaStream::lzma2(ByteStream& input, uint32_t dictionary,
                                       std::optional<uint64_t> unpacked_size,
                                       const DecoderTexts& texts, uint32_t max_dictionary) {
  // lc, lp and pb stay zero: LZMA2 chunks carry their own.
  lzma_options_lzma options{};
  options.dict_size = clamp_dictionary(dictionary, unpacked_size, max_dictionary);
  auto state =
      open_raw(input, LZMA_FILTER_LZMA2, options, unpacked_size, texts, std::make_unique<State>());
  if (!state) return unexpected(state.error());
  return LzmaStream(std::move(*state));
}

IoResult<size_t> LzmaStream::read(std::span<uint8_t> out) {
  State& s = *state_;
  if (s.failed) return unexpected(failure(*s.failed, s.texts));
  if (s.ended || out.empty()) return size_t{0};
  size_t n = std::min<size_t>(out.size(), 1u << 30);
  if (s.left) {
    if (*s.left == 0) {
      s.ended = true;
      return size_t{0};
    }
    // Asking for no more than is owed keeps the subtraction below from wrapping.
    n = static_cast<size_t>(std::min<uint64_t>(n, *s.left));
  }
  s.z.next_out = out.data();
  s.z.avail_out = n;
  for (;;) {
    if (s.z.avail_in == 0 && !s.input_done) {
      auto got = s.input->read(s.buffer);
      // An input error is passed on without being stored, so a later read asks the input again.
      if (!got) return unexpected(got.error());
      if (*got == 0) s.input_done = true;
      s.z.next_in = s.buffer.data();
      s.z.avail_in = *got;
    }
    const lzma_ret ret = lzma_code(&s.z, LZMA_RUN);
    const size_t made = n - s.z.avail_out;
    // made is counted from the start of this call, yet is taken off once: a pass that made output
    // returns below.
    if (s.left) *s.left -= made;
    if (ret == LZMA_STREAM_END) {
      s.ended = true;
      return made;
    }
    if (ret != LZMA_OK) {
      s.failed = ret;
      if (made > 0) return made;
      return unexpected(failure(ret, s.texts));
    }
    if (made > 0) return made;
    // Nothing came out and nothing is left to feed; a further call would fail as "no progress" and
    // hide that the input ran out.
    if (s.z.avail_in == 0 && s.input_done) {
      if (s.texts.end_with_input) {
        s.ended = true;
        return size_t{0};
      }
      return unexpected(IoError::unexpected_eof("LZMA data ends early"));
    }
  }
}

}  // namespace tarnsight

// How a decoder words its failures, for readers whose reports keep their own
// words. Without them a decoder says "damaged {format} data ({what})" and
// "{format} data ends early".
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tarnsight {

struct DecoderTexts {
  // The text for damaged data, given the library's own words for it; empty
  // for the decoder's default.
  std::function<std::string(std::string_view what)> damaged;
  // The text when the decoder cannot have the memory it needs; empty for
  // `damaged` of the library's words.
  std::string out_of_memory;
  // Whether input that runs out inside the stream is the stream's quiet end
  // rather than a failure.
  bool end_with_input = false;
};

}  // namespace tarnsight

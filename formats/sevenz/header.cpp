// The folder, streams-info and files-info records of a 7z header. One forward
// pass; every list grows only with what the header actually holds.
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/utf16.h"
#include "formats/sevenz/archive.h"

namespace tarnsight {

namespace {

using Error = std::string;

Error unexpected_property(uint64_t id, std::string_view where) {
  return fmt::format("unexpected 7z property 0x{:X} in {}", id, where);
}

uint64_t total_outputs(const SevenZipFolder& folder) {
  uint64_t n = 0;
  for (const SevenZipCoder& c : folder.coders) n += c.num_out_streams;
  return n;
}

uint64_t total_inputs(const SevenZipFolder& folder) {
  uint64_t n = 0;
  for (const SevenZipCoder& c : folder.coders) n += c.num_in_streams;
  return n;
}

// The stream count n governs the records after it: sizes and digests are both n long without
// saying so themselves. A record that ends without sizes leaves pack_sizes empty.
Expected<void, Error> read_pack_info(SevenZipCursor& c, SevenZStreams& s) {
  TRY_ASSIGN(auto pack_pos, read_7z_number(c));
  s.pack_pos = pack_pos;
  TRY_ASSIGN(auto n, read_7z_number(c));
  if (n > kSevenZipMaxPackStreams) return unexpected(Error("too many 7z pack streams"));
  for (;;) {
    TRY_ASSIGN(auto id, read_7z_number(c));
    if (id == 0) return {};
    if (id == 0x09) {
      TRY_ASSIGN(auto sizes, read_7z_numbers(c, n));
      s.pack_sizes = std::move(sizes);
    } else if (id == 0x0A) {
      if (auto done = skip_7z_digests(c, n); !done) return unexpected(done.error());
    } else {
      return unexpected(unexpected_property(id, "pack info"));
    }
  }
}

// Expects a fixed order: folder list, unpack sizes, then optional CRCs until property 0.
Expected<void, Error> read_unpack_info(SevenZipCursor& c, SevenZStreams& s) {
  TRY_ASSIGN(auto first, read_7z_number(c));
  if (first != 0x0B) return unexpected(Error("7z unpack info without folder list"));
  TRY_ASSIGN(auto n, read_7z_number(c));
  if (n > kSevenZipMaxFolders) return unexpected(Error("too many 7z folders"));
  TRY_ASSIGN(auto external, read_7z_byte(c));
  if (external != 0) return unexpected(Error("external 7z folder data is not supported"));
  std::vector<SevenZipFolder> folders;
  uint64_t pack_index = 0;
  for (uint64_t i = 0; i < n; ++i) {
    TRY_ASSIGN(auto folder, read_7z_folder(c));
    // Folders take their pack streams in order from one archive-wide list. If the first folder has
    // 1 packed stream and the second has 4, they start at 0 and 1, and a third starts at 5.
    folder.first_pack_stream = pack_index;
    pack_index += folder.packed_streams.size();
    folders.push_back(std::move(folder));
  }
  TRY_ASSIGN(auto sizes_id, read_7z_number(c));
  if (sizes_id != 0x0C) return unexpected(Error("7z unpack info without sizes"));
  for (SevenZipFolder& folder : folders) {
    // Sizes come one per coder output, not one per folder, and carry no count, so the coders must
    // be known by now.
    TRY_ASSIGN(auto sizes, read_7z_numbers(c, total_outputs(folder)));
    folder.unpack_sizes = std::move(sizes);
  }
  for (;;) {
    TRY_ASSIGN(auto id, read_7z_number(c));
    if (id == 0) break;
    if (id != 0x0A) return unexpected(unexpected_property(id, "unpack info"));
    TRY_ASSIGN(auto defined, read_7z_defined(c, n));
    for (uint64_t i = 0; i < folders.size(); ++i) {
      folders[i].crc_defined = defined.defined(i);
      if (folders[i].crc_defined) {
        TRY_ASSIGN(auto crc, read_7z_u32(c));
        folders[i].crc = crc;
      }
    }
  }
  s.folders = std::move(folders);
  return {};
}

// Reads three optional parts in fixed order: counts, sizes, digests; id holds the property read
// but not yet handled. It works on s.folders, so the unpack info must come first. Without counts,
// folders keep the num_substreams they have.
Expected<void, Error> read_substreams_info(SevenZipCursor& c, SevenZStreams& s) {
  TRY_ASSIGN(auto id0, read_7z_number(c));
  uint64_t id = id0;
  if (id == 0x0D) {
    uint64_t running = 0;
    for (SevenZipFolder& folder : s.folders) {
      TRY_ASSIGN(auto count, read_7z_number(c));
      // The cap holds for the sum over all folders, not for each alone.
      if (count > kSevenZipMaxSubstreams - running)
        return unexpected(Error("too many 7z substreams"));
      running += count;
      folder.num_substreams = count;
    }
    TRY_ASSIGN(auto next, read_7z_number(c));
    id = next;
  }
  std::vector<std::vector<uint64_t>> lists;
  for (const SevenZipFolder& folder : s.folders) {
    std::vector<uint64_t> list;
    if (folder.num_substreams != 0) {
      const uint64_t total = folder_unpack_size(folder);
      uint64_t sum = 0;
      if (id == 0x09) {
        // Only the first num_substreams - 1 sizes are stored; the last is what remains of the
        // folder. For a folder of 100 bytes with 3 substreams and stored sizes 30 and 50, the list
        // becomes 30, 50, 20.
        for (uint64_t k = 1; k < folder.num_substreams; ++k) {
          TRY_ASSIGN(auto size, read_7z_number(c));
          if (size > std::numeric_limits<uint64_t>::max() - sum)
            return unexpected(Error("7z size overflow"));
          sum += size;
          list.push_back(size);
        }
      }
      // A larger sum would make the subtraction below wrap to a huge size. An equal one is allowed
      // and gives a last substream of size 0.
      if (total < sum) return unexpected(Error("7z substream sizes exceed folder"));
      list.push_back(total - sum);
    }
    lists.push_back(std::move(list));
  }
  if (id == 0x09) {
    TRY_ASSIGN(auto next, read_7z_number(c));
    id = next;
  }
  // The digests of every substream whose CRC the folder record does not give.
  std::vector<std::optional<uint32_t>> digests;
  while (id != 0) {
    if (id != 0x0A) return unexpected(unexpected_property(id, "substreams"));
    uint64_t k = 0;
    for (const SevenZipFolder& folder : s.folders) {
      // This test must match the one in the last loop, which hands the digests out again. With
      // folders of 1 substream (CRC known), 3 and 2, k is 5.
      if (folder.num_substreams == 1 && folder.crc_defined) continue;
      k += folder.num_substreams;
    }
    TRY_ASSIGN(auto defined, read_7z_defined(c, k));
    digests.clear();
    for (uint64_t i = 0; i < k; ++i) {
      if (!defined.defined(i)) {
        digests.emplace_back();
        continue;
      }
      TRY_ASSIGN(auto crc, read_7z_u32(c));
      digests.emplace_back(crc);
    }
    TRY_ASSIGN(auto next, read_7z_number(c));
    id = next;
  }
  size_t d = 0;
  s.substream_crcs.clear();
  for (const SevenZipFolder& folder : s.folders) {
    std::vector<std::optional<uint32_t>> crcs;
    if (folder.num_substreams == 1 && folder.crc_defined) {
      crcs.emplace_back(folder.crc);
    } else {
      // d runs on across folders, since digests is one flat list in folder order. Without a digest
      // record that list is empty, and so is the CRC list of such a folder.
      for (uint64_t k = 0; k < folder.num_substreams && d < digests.size(); ++k)
        crcs.push_back(digests[d++]);
    }
    s.substream_crcs.push_back(std::move(crcs));
  }
  s.substream_sizes = std::move(lists);
  return {};
}

}  // namespace

// Reads the coders, then the pairs that join one coder's output to another's input, then the
// inputs fed by pack streams. Unpack sizes and CRC are stored elsewhere; read_unpack_info adds
// them afterwards.
Expected<SevenZipFolder, std::string> read_7z_folder(SevenZipCursor& c) {
  TRY_ASSIGN(auto count, read_7z_number(c));
  if (count < 1 || count > 8) return unexpected(fmt::format("7z folder with {} coders", count));
  SevenZipFolder folder;
  for (uint64_t i = 0; i < count; ++i) {
    TRY_ASSIGN(auto flags, read_7z_byte(c));
    if (flags & 0x80) return unexpected(Error("7z alternative coder methods are not supported"));
    SevenZipCoder coder;
    // The low four bits of flags give the id's length, 0x10 says that stream counts follow and
    // 0x20 that properties follow. Flags 0x23 thus mean a 3-byte id, no counts, then a property
    // block.
    TRY_ASSIGN(auto id, read_7z_bytes(c, flags & 0x0F));
    coder.method_id.assign(id.begin(), id.end());
    if (flags & 0x10) {
      TRY_ASSIGN(auto ins, read_7z_number(c));
      TRY_ASSIGN(auto outs, read_7z_number(c));
      if (ins > 8 || outs > 8) return unexpected(Error("7z coder stream count out of range"));
      coder.num_in_streams = ins;
      coder.num_out_streams = outs;
    }
    if (flags & 0x20) {
      TRY_ASSIGN(auto size, read_7z_number(c));
      TRY_ASSIGN(auto props, read_7z_bytes(c, size));
      coder.properties.assign(props.begin(), props.end());
    }
    folder.coders.push_back(std::move(coder));
  }
  const uint64_t outs = total_outputs(folder);
  const uint64_t ins = total_inputs(folder);
  // There is one pair fewer than there are outputs, which leaves an output free as the folder's
  // result. The test for 0 keeps outs - 1 from wrapping.
  const uint64_t pairs = outs == 0 ? 0 : outs - 1;
  for (uint64_t i = 0; i < pairs; ++i) {
    TRY_ASSIGN(auto in_index, read_7z_number(c));
    TRY_ASSIGN(auto out_index, read_7z_number(c));
    folder.bind_pairs.push_back({in_index, out_index});
  }
  if (ins < pairs) return unexpected(Error("7z bind pairs exceed inputs"));
  // Inputs not fed by another coder read packed data. One coder with 4 inputs and 1 output plus
  // three with 1 and 1 give ins 7, pairs 3 and packed 4.
  const uint64_t packed = ins - pairs;
  if (packed == 1) {
    std::optional<uint64_t> free_input;
    // A single packed input is not stored, so it is worked out as the first one that no pair
    // names. With 2 inputs and a pair whose in_index is 0, that is input 1.
    for (uint64_t in = 0; in < ins && !free_input; ++in) {
      const bool bound = std::any_of(folder.bind_pairs.begin(), folder.bind_pairs.end(),
                                     [&](const SevenZBindPair& p) { return p.in_index == in; });
      if (!bound) free_input = in;
    }
    if (!free_input) return unexpected(Error("7z folder has no packed input"));
    folder.packed_streams.push_back(*free_input);
  } else if (packed > 1) {
    TRY_ASSIGN(auto indexes, read_7z_numbers(c, packed));
    folder.packed_streams = std::move(indexes);
  }
  return folder;
}

// Finds the first output that no bind pair consumes. For a folder from read_7z_folder, nullopt
// means that its coders have no outputs at all.
std::optional<uint64_t> folder_main_output(const SevenZipFolder& folder) {
  const uint64_t outs = total_outputs(folder);
  for (uint64_t out = 0; out < outs; ++out) {
    const bool bound = std::any_of(folder.bind_pairs.begin(), folder.bind_pairs.end(),
                                   [&](const SevenZBindPair& p) { return p.out_index == out; });
    if (!bound) return out;
  }
  return std::nullopt;
}

// Outputs that feed another coder are left out of the size. A result of 0 can also mean that the
// folder has no main output or no size for it.
uint64_t folder_unpack_size(const SevenZipFolder& folder) {
  const auto main = folder_main_output(folder);
  if (!main || *main >= folder.unpack_sizes.size()) return 0;
  return folder.unpack_sizes[*main];
}

std::vector<std::vector<uint64_t>> default_substream_sizes(
    const std::vector<SevenZipFolder>& folders) {
  std::vector<std::vector<uint64_t>> lists;
  lists.reserve(folders.size());
  for (const SevenZipFolder& folder : folders) lists.push_back({folder_unpack_size(folder)});
  return lists;
}

// Hands each property to its reader until 0 ends the list. A substreams record read before the
// unpack info finds no folders to split, and the defaults below then apply.
Expected<SevenZStreams, std::string> parse_7z_streams_info(SevenZipCursor& c) {
  SevenZStreams s;
  for (;;) {
    TRY_ASSIGN(auto id, read_7z_number(c));
    Expected<void, Error> done;
    switch (id) {
      case 0x00:
        if (s.substream_sizes.empty()) {
          s.substream_sizes = default_substream_sizes(s.folders);
          // One substream per folder: the folder's own CRC is its file's.
          s.substream_crcs.clear();
          for (const SevenZipFolder& folder : s.folders) {
            s.substream_crcs.emplace_back();
            if (folder.crc_defined) s.substream_crcs.back().emplace_back(folder.crc);
          }
        }
        return s;
      case 0x06:
        done = read_pack_info(c, s);
        break;
      case 0x07:
        done = read_unpack_info(c, s);
        break;
      case 0x08:
        done = read_substreams_info(c, s);
        break;
      default:
        return unexpected(unexpected_property(id, "streams info"));
    }
    if (!done) return unexpected(done.error());
  }
}

// Collects the records first and settles has_data and is_dir in a second pass, since those depend
// on the empty-stream bits, the empty-file bits and the attributes together.
Expected<std::vector<SevenZipFile>, std::string> parse_7z_files_info(SevenZipCursor& c) {
  TRY_ASSIGN(auto n, read_7z_number(c));
  if (n > kSevenZipMaxFiles) return unexpected(Error("too many files in 7z archive"));
  std::vector<bool> empty_stream(static_cast<size_t>(n), false);
  std::vector<bool> empty_file;
  // Names go straight into the entries: a huge list is held once, not twice.
  std::vector<SevenZipFile> files(static_cast<size_t>(n));
  size_t named = 0;
  SevenZipDefined attr_defined;
  std::vector<uint32_t> attr_values;  // one per defined entry, in file order
  for (;;) {
    TRY_ASSIGN(auto id, read_7z_number(c));
    if (id == 0) break;
    TRY_ASSIGN(auto size, read_7z_number(c));
    TRY_ASSIGN(auto range, read_7z_bytes(c, size));
    // p sees only this record's bytes while c is already past them, so a record read in part, or
    // not at all, does not disturb the next one.
    SevenZipCursor p{range, 0};
    if (id == 0x0E) {
      TRY_ASSIGN(auto bits, read_7z_bits(p, n));
      empty_stream = std::move(bits);
    } else if (id == 0x0F) {
      // The empty-file bits cover only entries marked empty-stream, so that record must come
      // first. With empty_stream 0, 1, 1 there are 2 bits, and bit 0 belongs to file 1.
      const uint64_t k =
          static_cast<uint64_t>(std::count(empty_stream.begin(), empty_stream.end(), true));
      TRY_ASSIGN(auto bits, read_7z_bits(p, k));
      empty_file = std::move(bits);
    } else if (id == 0x11) {
      TRY_ASSIGN(auto external, read_7z_byte(p));
      if (external != 0) return unexpected(Error("external 7z names are not supported"));
      std::span<const uint8_t> rest = range.subspan(1);
      const size_t units = rest.size() / 2;
      size_t start = 0;
      const size_t named_before = named;
      named = 0;
      // The extra step at u == units closes a last name that has no terminator: for the units a,
      // 0, b the names end at u = 1 and u = 3. The limit named < n keeps surplus names out of
      // files.
      for (size_t u = 0; u <= units && named < n; ++u) {
        const bool at_end = u == units;
        if (!at_end && (rest[2 * u] != 0 || rest[2 * u + 1] != 0)) continue;
        files[named++].name = utf16le_to_string(rest.subspan(2 * start, 2 * (u - start)));
        start = u + 1;
      }
      // A later names record replaces an earlier one whole.
      for (size_t i = named; i < named_before; ++i) files[i].name.clear();
    } else if (id == 0x15) {
      TRY_ASSIGN(auto defined, read_7z_defined(p, n));
      TRY_ASSIGN(auto external, read_7z_byte(p));
      if (external != 0) return unexpected(Error("external 7z attributes are not supported"));
      std::vector<uint32_t> values;
      for (uint64_t i = 0; i < n; ++i) {
        if (!defined.defined(i)) continue;
        TRY_ASSIGN(auto v, read_7z_u32(p));
        values.push_back(v);
      }
      // The two must change together, because the loop below matches the k-th set bit with the
      // k-th value.
      attr_defined = std::move(defined);
      attr_values = std::move(values);
    }
    // Every other property (times, anti-items, dummies, …) is stepped over.
  }

  size_t empty_seen = 0;
  size_t attr_seen = 0;
  for (uint64_t i = 0; i < n; ++i) {
    SevenZipFile& f = files[i];
    std::optional<uint32_t> attr;
    if (attr_defined.defined(i)) {
      if (attr_seen < attr_values.size()) attr = attr_values[attr_seen];
      ++attr_seen;
    }
    const bool attr_dir = attr && (*attr & 0x10) != 0;
    // An entry without a stream is a directory unless its empty-file bit is set, and a missing bit
    // counts as unset. With the bit set, the attributes decide, as they do for entries with data.
    if (empty_stream[i]) {
      f.has_data = false;
      const bool is_empty_file = empty_seen < empty_file.size() && empty_file[empty_seen];
      f.is_dir = is_empty_file ? attr_dir : true;
      ++empty_seen;
    } else {
      f.has_data = true;
      f.is_dir = attr_dir;
    }
    if (i >= named) f.name = fmt::format("[file {}]", i);
  }
  return files;
}

// pack_pos counts from the end of the 32-byte signature header. With pack_pos 0 and sizes 100 and
// 50 the positions are 32 and 132. Sums stop at the largest value instead of wrapping, so a huge
// size cannot give a later stream a small position.
std::vector<uint64_t> pack_stream_positions(const SevenZStreams& streams) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  auto add = [](uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; };
  std::vector<uint64_t> positions;
  positions.reserve(streams.pack_sizes.size());
  uint64_t at = add(32, streams.pack_pos);
  for (uint64_t size : streams.pack_sizes) {
    positions.push_back(at);
    at = add(at, size);
  }
  return positions;
}

}  // namespace tarnsight

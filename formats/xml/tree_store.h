// What the elements of one parsed XML document point into: the elements
// themselves, the document's name table and an arena holding names, texts and
// attribute records. Nothing in it moves once written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "formats/xml/attribute_view.h"
#include "formats/xml/tree.h"

namespace tarnsight {

// Bytes handed out from chunks that grow from 4 KiB to 1 MiB; a request of
// more than a quarter of the current chunk size gets a chunk of its own.
class XmlArena {
 public:
  uint8_t* allocate(size_t size);
  // A copy of `text`; empty text takes no room.
  std::string_view keep(std::string_view text);

 private:
  std::vector<std::unique_ptr<uint8_t[]>> chunks_;
  uint8_t* next_ = nullptr;
  size_t left_ = 0;
  size_t chunk_size_ = 4096;
};

struct XmlTreeStore {
  XmlArena arena;
  XmlNameTable names;
  std::unique_ptr<XmlElement[]> elements;  // every element read, children next to each other
};

}  // namespace tarnsight

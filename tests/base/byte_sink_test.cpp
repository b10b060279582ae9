/*
 * Checks that SubBatch translates its own indices through its list before it calls the outer
 * batch, here one that records the calls it receives. An index past the list opens no sink, and
 * closing it does not reach the outer batch.
 */
#include "base/byte_sink.h"

#include <gtest/gtest.h>

namespace tarnsight {
namespace {

// Records which outer payloads were opened and closed.
class RecordingBatch final : public ByteSinkBatch {
 public:
  ByteSink* open(size_t index) override {
    opened.push_back(index);
    return &sink;
  }
  void close(size_t index, Expected<uint64_t, std::string>) override { closed.push_back(index); }
  BytesSink sink;
  std::vector<size_t> opened, closed;
};

TEST(SubBatch, MapsItsIndicesAndPassesByOnesPastItsList) {
  RecordingBatch outer;
  // Inner index 1 stands for outer index 3; 2 is the first index past the list.
  SubBatch sub(outer, {7, 3});
  EXPECT_EQ(sub.open(1), &outer.sink);
  sub.close(1, uint64_t{0});
  EXPECT_EQ(sub.open(2), nullptr);
  EXPECT_EQ(sub.open(SIZE_MAX), nullptr);
  sub.close(2, unexpected(std::string("late")));
  EXPECT_EQ(outer.opened, std::vector<size_t>{3});
  EXPECT_EQ(outer.closed, std::vector<size_t>{3});
}

}  // namespace
}  // namespace tarnsight

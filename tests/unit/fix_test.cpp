// The backward search for the end markers and the cut, over a file in
// memory that can fail its reads or its truncation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "zfix/fix.h"

namespace zepho::zfix {
namespace {

constexpr std::size_t B = kStripBlock;

class MemoryFile : public MarkedFile {
 public:
  explicit MemoryFile(std::string content) : data(std::move(content)) {}

  dos::ErrorCode Seek(std::uint64_t position) override {
    pos_ = position;
    return dos::kOk;
  }
  dos::ErrorCode Read(char* buf, std::size_t n, std::size_t& got) override {
    ++reads;
    got = 0;
    if (bad_byte && *bad_byte >= pos_ && *bad_byte < pos_ + n) return dos::kReadFault;
    if (pos_ < data.size()) got = std::min(n, static_cast<std::size_t>(data.size() - pos_));
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos_), got, buf);
    if (shrunk && got > 0) --got;  // another program cut the file meanwhile
    pos_ += got;
    return dos::kOk;
  }
  dos::ErrorCode Truncate() override {
    if (refuse_cut) return dos::kAccessDenied;
    data.resize(static_cast<std::size_t>(pos_));
    ++cuts;
    return dos::kOk;
  }

  std::string data;
  std::optional<std::uint64_t> bad_byte;  // a read that covers it fails
  bool shrunk = false;
  bool refuse_cut = false;
  int reads = 0;
  int cuts = 0;

 private:
  std::uint64_t pos_ = 0;
};

std::string Markers(std::size_t n) { return std::string(n, kEndMarker); }

// The search and the cut as ActOnFile makes them.
enum class StripOutcome { kFixed, kFailed };
StripOutcome StripEndMarkers(MarkedFile& file, std::uint64_t length) {
  std::uint64_t cut = 0;
  if (!FindCut(file, length, cut) || file.Seek(cut) != dos::kOk || file.Truncate() != dos::kOk)
    return StripOutcome::kFailed;
  return StripOutcome::kFixed;
}

TEST(StripEndMarkersTest, Cases) {
  struct Case {
    const char* name;
    std::string data;
    std::string after;
    StripOutcome outcome = StripOutcome::kFixed;
    int max_reads = 0;  // 0: not checked
    std::optional<std::uint64_t> bad_byte = std::nullopt;
    bool shrunk = false;
    bool refuse_cut = false;
  };
  const std::string text = "line\r\n";
  const Case cases[] = {
      {"OneMarker", text + Markers(1), text},
      {"ThreeMarkers", text + Markers(3), text},
      {"OnlyMarkers", Markers(5), ""},
      {"SingleMarker", Markers(1), ""},
      {"MarkerInTheMiddle", "a" + Markers(1) + "b" + Markers(2), "a" + Markers(1) + "b"},
      {"NoMarkerAtTheEnd", "a" + Markers(1) + "b", "a" + Markers(1) + "b"},
      {"Empty", "", ""},
      {"RunLongerThanTwoBlocks", text + Markers(2 * B + 7), text, StripOutcome::kFixed, 3},
      {"RunStartsAtABlockBoundary", std::string(B, 'x') + Markers(B), std::string(B, 'x'), StripOutcome::kFixed, 2},
      {"LongFileShortRun", std::string(3 * B, 'x') + Markers(2), std::string(3 * B, 'x'), StripOutcome::kFixed, 2},
      // A failed read never lets the cut reach text that was not seen.
      {"ReadErrorInTheRun", text + Markers(3 * B), text + Markers(3 * B), StripOutcome::kFailed, 0, B + 10},
      {"ReadErrorInTheLastBlock", text + Markers(3), text + Markers(3), StripOutcome::kFailed, 0, 7},
      {"FileShrinksWhileRead", text + Markers(3), text + Markers(3), StripOutcome::kFailed, 0, std::nullopt, true},
      {"CutRefused", text + Markers(2), text + Markers(2), StripOutcome::kFailed, 0, std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFile file(c.data);
    file.bad_byte = c.bad_byte;
    file.shrunk = c.shrunk;
    file.refuse_cut = c.refuse_cut;
    EXPECT_EQ(StripEndMarkers(file, c.data.size()), c.outcome);
    EXPECT_EQ(file.data, c.after);
    if (c.outcome == StripOutcome::kFailed && !c.refuse_cut) {
      EXPECT_EQ(file.cuts, 0);
    }
    if (c.max_reads > 0) {
      EXPECT_LE(file.reads, c.max_reads);
    }
  }
}

// Text and runs of every length around the block edges: the cut always
// lands right after the text.
TEST(StripEndMarkersTest, BlockEdges) {
  const std::size_t lengths[] = {0, 1, B - 1, B, B + 1, 2 * B};
  for (std::size_t text_length : lengths) {
    for (std::size_t run : lengths) {
      SCOPED_TRACE(testing::Message() << "text " << text_length << ", run " << run);
      std::string text(text_length, 'x');
      if (text_length > 1) text[0] = kEndMarker;  // a marker that is not at the end stays
      MemoryFile file(text + Markers(run));
      EXPECT_EQ(StripEndMarkers(file, file.data.size()), StripOutcome::kFixed);
      EXPECT_EQ(file.data, text);
      EXPECT_LE(file.reads, static_cast<int>((run + B - 1) / B) + 1);
    }
  }
}

}  // namespace
}  // namespace zepho::zfix

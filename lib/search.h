// Directory searches as loops:
//   for (const dos::FindRecord& found : EntrySearch(spec, mask)) ...
// gives the entries FindFirstEntry and FindNextEntry find, in directory order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/dos.h"

namespace zepho {

class EntrySearch {
 public:
  // `typed_name`: the last component as typed (dos::FindFirstEntry).
  EntrySearch(std::string_view spec, std::uint16_t mask, std::string_view typed_name = {})
      : spec_(spec), typed_name_(typed_name), mask_(mask) {}
  EntrySearch(const EntrySearch&) = delete;
  EntrySearch& operator=(const EntrySearch&) = delete;

  struct End {};
  class Iterator {
   public:
    explicit Iterator(EntrySearch& search) : search_(&search) {}
    const dos::FindRecord& operator*() const { return search_->found_; }
    Iterator& operator++() {
      search_->error_ = dos::FindNextEntry(search_->state_, search_->found_);
      search_->more_ = search_->error_ == dos::kOk;
      ++search_->count_;
      return *this;
    }
    bool operator==(End) const { return !search_->more_; }

   private:
    EntrySearch* search_;
  };

  // The search starts here; one pass only.
  Iterator begin() {
    problems_ = dos::ProblemCount();
    error_ = dos::FindFirstEntry(spec_, mask_, state_, found_, typed_name_);
    more_ = error_ == dos::kOk;
    return Iterator(*this);
  }
  End end() const { return {}; }

  // After the loop: how many entries the search found, what ended it, and
  // how many problems had been said when it began.
  std::size_t count() const { return count_; }
  dos::ErrorCode error() const { return error_; }
  std::size_t problems_before() const { return problems_; }

 private:
  std::string spec_;
  std::string typed_name_;
  std::uint16_t mask_;
  dos::SearchState state_;
  dos::FindRecord found_;
  bool more_ = false;
  dos::ErrorCode error_ = dos::kOk;
  std::size_t count_ = 0;
  std::size_t problems_ = 0;
};

// The first entry a search finds; false when it finds none.
inline bool FindEntry(std::string_view spec, std::uint16_t mask, dos::FindRecord& found) {
  dos::SearchState state;
  return dos::FindFirstEntry(spec, mask, state, found) == dos::kOk;
}

}  // namespace zepho

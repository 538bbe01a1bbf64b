// WHO TO CHANGE: the range of records that CHANGE writes, read from what the operator types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "userfile/userfile.h"

namespace userfile {

// WHO TO CHANGE: asks for the range and parses it.
void WhoToChangeCommand();
// An empty field; what the operator types replaces `text` unless it is empty.
void RangeInput(std::string& text, const std::int16_t& max_length);
// What ParseRange made of RangeText.
enum class RangeOutcome {
  kTaken,        // RangeFrom and RangeTo now hold the entry's range
  kKept,         // the range in force stays, in silence
  kKeptWithCue,  // the range in force stays, and cue 0 sounded
};
// Turns RangeText into RangeFrom and RangeTo, or leaves them with or without cue 0.
RangeOutcome ParseRange();
// BASIC's reading of a number from text; too large to represent gives infinity.
double ReadNumber(std::string_view text);

}  // namespace userfile

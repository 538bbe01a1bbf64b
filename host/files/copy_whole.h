// The whole copy: the new file made unnamed beside the destination, given what it must have,
// written, compared with the old file where that decides its keeping, and flushed; then put
// in place, or staged.
#pragma once

#include <cstddef>

#include "host/files/copy_ends.h"
#include "host/files/staged_copy.h"
#include "host/host.h"

namespace host {

// The read and write size of a whole copy where the kernel cannot copy.
inline constexpr std::size_t kCopyChunkBytes = 1 << 16;

// Copies the source of `ends` whole into a new file that stands for its destination, as
// `plan` asks, with the buffers `chunk` and `old_chunk` of `chunk_bytes` each. With
// `stage_into` the complete new file waits there for FinishStagedCopy; otherwise it is put in
// place at once. A held end signal stops it between two chunks, the destination as it was.
CommandResult CopyWhole(CopyEnds& ends, const CopyPlan& plan, StagedCopyPtr* stage_into,
                        char* chunk, char* old_chunk, std::size_t chunk_bytes);

}  // namespace host

// The copy in place: a destination of the source's length made equal to it where it differs,
// keeping its inode, links, owner, mode and attributes.
#pragma once

#include <cstddef>
#include <string_view>

#include "host/files/copy_ends.h"
#include "host/host.h"

namespace host {

// Makes the destination `target` equal to the source `in` in place, a chunk of
// `chunk_bytes` of each at a time in the buffers `a` and `b`, writing of each chunk only the
// span from its first differing byte to its last, and flushes it. A held end signal stops it
// between two chunks.
CommandResult CopyInPlace(int in, Destination& target, std::string_view source,
                          std::string_view destination, char* a, char* b, std::size_t chunk_bytes,
                          const FileIdentity& source_identity);

}  // namespace host

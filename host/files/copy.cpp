#include "host/files/copy.h"

#include <fcntl.h>

#include <memory>
#include <new>
#include <optional>

#include "host/files/copy_in_place.h"
#include "host/files/copy_report.h"
#include "host/files/copy_whole.h"
#include "host/files/file_io.h"
#include "host/files/temporary_name.h"
#include "host/unique_fd.h"

namespace host {
namespace {

CommandResult CopyCarefully(std::string_view source, std::string_view destination,
                            const std::string& drive_dir, const CopyPlan& plan,
                            const CopyContext& context) {
  // Every buffer first, so that nothing is made when memory runs out. Writing in place
  // compares a MiB of each file at a time, which keeps its writes few.
  const std::size_t chunk_bytes = plan.in_place ? kCompareChunkBytes : kCopyChunkBytes;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[2 * chunk_bytes]);
  if (!buffer) return Refused("Insufficient memory");
  char* const chunk = buffer.get();
  char* const old_chunk = buffer.get() + chunk_bytes;

  CopyEnds ends;
  if (std::optional<CommandResult> refused =
          OpenCopyEnds(source, destination, drive_dir, plan, ends)) {
    return *refused;
  }
  if (context.remove_stale_copies) {
    RemoveStaleCopies(ends.dir_fd.get());
    const std::string source_dir = SplitPath(ends.source_path).first;
    if (UniqueFd other(::open(source_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        other.ok()) {
      RemoveStaleCopies(other.get());
    }
  }
  if (plan.in_place && ends.target.exists && ends.target.st.st_size == ends.source_stat.st_size) {
    return CopyInPlace(ends.in.get(), ends.target, source, destination, chunk, old_chunk,
                       chunk_bytes, ends.source_identity);
  }
  return CopyWhole(ends, plan, context.staged, chunk, old_chunk, chunk_bytes);
}

}  // namespace

CommandResult CopyFile(std::string_view source, std::string_view destination,
                       const std::string& drive_dir, const CopyPlan& plan,
                       const CopyContext& context) {
  try {
    return CopyCarefully(source, destination, drive_dir, plan, context);
  } catch (const std::bad_alloc&) {
    return Refused("Insufficient memory");
  }
}

CommandResult ReplaceKeepingMetadata(std::string_view source, std::string_view destination,
                                     const std::string& drive_dir, const CopyContext& context) {
  return CopyFile(source, destination, drive_dir, CopyPlan{}, context);
}

CommandResult StageBackup(std::string_view source, std::string_view backup,
                          std::string_view previous, const std::string& drive_dir,
                          const CopyContext& context) {
  CopyPlan plan;
  plan.own_destination = true;
  plan.keep_replaced_as = std::string(previous);
  plan.record_origin = true;
  return CopyFile(source, backup, drive_dir, plan, context);
}

CommandResult RestoreInPlace(std::string_view backup, std::string_view destination,
                             const RestoreChecks& checks, const std::string& drive_dir,
                             const CopyContext& context) {
  CopyPlan plan;
  plan.own_source = true;
  plan.in_place = true;
  plan.source = checks.backup;
  plan.destination = checks.destination;
  return CopyFile(backup, destination, drive_dir, plan, context);
}

}  // namespace host

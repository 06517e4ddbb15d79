#pragma once
// Writing a new version of a file so that nobody ever finds anything but the old file or the
// complete new one: not a reader, not a crash, not a full disk.
//
// The new version is written to a file without a name in the target's folder (O_TMPFILE), so a
// writer killed while writing leaves nothing behind. Commit syncs it, gives it a temporary name
// (<target>.tmp<pid>.<random>), renames that over the target and syncs the folder. Where the
// file system cannot make nameless files the temporary name is used from the start. Either way,
// a temporary file whose writer has died (its process id is gone) is removed when a process
// first writes a file in that folder.
//
// A target that is a symbolic link is resolved first, so the link survives and the file it
// points at is replaced. The new file takes the old file's permission bits, or the ones a plain
// create would give.
#include <cstddef>
#include <string>
#include "orin/export.h"

namespace orin {

class ORIN_API ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile();  // discards what was not committed
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Starts a new version of path; newFileMode (when not -1) gives the permission bits should
  // the target not exist yet. 0, or the errno value of the failure.
  int Open(const std::string& path, int newFileMode = -1);
  // Appends bytes. 0, or the errno value (ENOSPC when the disk takes nothing more).
  int Write(const void* data, size_t size);
  // Puts the new version in place of the target. 0, or the errno value; on failure the target
  // is as it was and no temporary file is left.
  int Commit();
  // Drops the new version; the target is untouched.
  void Discard();

  int fd() const { return fd_; }
  const std::string& target() const { return target_; }

 private:
  std::string target_;
  std::string named_;  // the temporary name, once the file has one
  int fd_ = -1;
};

// Removes the temporary files that dead writers left beside path (see above). Quiet.
ORIN_API void RemoveStaleReplacements(const std::string& path);

}  // namespace orin

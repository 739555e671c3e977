#pragma once
// Replacing a file without ever losing the previous one.
#include <string_view>

namespace quelmar {

// Replaces the file at path with contents. The bytes go to a new temporary file in the same
// folder, which is flushed to the disk (fsync) and then renamed over path, so at every moment
// path holds either the complete old file or the complete new one.
//
// Returns false, with path untouched and the temporary file removed, when anything fails:
// the folder does not exist or cannot take a new file, a write or the flush fails (disk full,
// file size limit), path names a folder or a write-protected file, or the rename fails.
// A symbolic link at path is followed: the file it names is replaced, the link stays.
// An existing file keeps its permission bits.
//
// Any thread but the audio thread (blocks on the disk). Keeps no state but a counter that
// makes temporary names unique, so concurrent calls on different paths are safe.
bool replaceFileContents(const char* path, std::string_view contents);

}  // namespace quelmar

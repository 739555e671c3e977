#pragma once
// Replacing a file without ever losing the previous one, and opening one for reading without
// ever blocking on something that is not a file.
#include <cstdio>
#include <string_view>

namespace quelmar {

// Replaces the file at path with contents. The bytes go to a new temporary file in the same
// folder, which is flushed to the disk (fsync) and then renamed over path, so at every moment
// path holds either the complete old file or the complete new one.
//
// Returns false, with path untouched and the temporary file removed, when anything fails:
// the folder does not exist or cannot take a new file, a write or the flush fails (disk full,
// file size limit), path names anything but a regular file (a folder, a FIFO, a device: renaming
// over those would replace them) or a write-protected file, or the rename fails.
// A symbolic link at path is followed: the file it names is replaced, the link stays.
// An existing file keeps its permission bits.
//
// Any thread but the audio thread (blocks on the disk). Keeps no state but a counter that
// makes temporary names unique, so concurrent calls on different paths are safe.
bool replaceFileContents(const char* path, std::string_view contents);

// Opens path for reading in binary mode when it names a regular file (after following links);
// null for anything else. A FIFO without a writer would otherwise block the caller for ever, and
// a device could feed it without end. The caller closes the stream with fclose. Any thread but
// the audio thread.
std::FILE* openRegularFileForReading(const char* path);

}  // namespace quelmar

#pragma once
// How file names typed by the user are told apart and joined, per platform.
//
//             full path                          separator
//   Linux     starts with "/"                    '/'
//   Windows   second character is ':' ("C:...")  '\\', and runs of backslashes in a joined
//                                                path collapse into one
//
// Pure text functions; any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace quelmar {

// Full paths and the remembered folder live in buffers of this size, terminator included:
// texts of at most 1,023 bytes.
inline constexpr std::size_t kPathBufferBytes = 1024;

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Whether name is a full path (used as it is) rather than a name in the remembered folder.
// A null name is not.
bool isFullPath(const char* name);

// The folder part of a path: the text before its last separator, where only separators from
// the second character on count. A path with no such separator has no folder part: the
// result is "" on Linux ("/bank.qeb" lies in the root, which "" names when joined), and the
// drive ("C:") on Windows. A null path gives "".
std::string directoryOfPath(const char* path);

// folder + separator + name into out (a separator already ending folder is not doubled), if
// the result fits a path buffer; otherwise false and out is left empty. "" joined with a name
// gives a path in the root.
bool joinPath(std::string_view folder, std::string_view name, std::string& out);

}  // namespace quelmar

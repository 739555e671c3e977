#pragma once
// The install folder: where the plug-in finds its default bank, its waveform file and its
// remembered-folder file.
//
//   - The environment variable QUELMAR_PATH, when it names an existing folder, wins
//     (tests, or a second installation beside the usual one).
//   - Linux: the folder of the loaded binary that holds this code (Quelmar.so, found through
//     dladdr), with symbolic links resolved, so a link to the plug-in in a host's plug-in
//     folder still finds the files beside the real binary.
//   - Windows: the registry, HKEY_CURRENT_USER "Software\Tollen\Quelmar", value "InstallPath",
//     when it names an existing folder; otherwise the folder of the loaded binary that holds
//     this code (Quelmar.dll), so a copied bundle works without an installer.
//
// Read anew on every call, nothing cached. Any thread but the audio thread.
#include <cstddef>
#include <string>

namespace quelmar {

inline constexpr std::size_t kInstallPathBufferBytes = 256;

// Fills buffer with the install folder, NUL-terminated, at most 255 bytes of text. A folder
// that cannot be found, or whose path does not fit, gives the empty string (files are then
// looked for at the root).
void readInstallPath(char (&buffer)[kInstallPathBufferBytes]);

// The same as a string.
std::string readInstallPath();

#ifdef _WIN32
// Reads the string value valueName of key keyPath under HKEY_CURRENT_USER into buffer
// (always NUL-terminated). False, with buffer empty, when the key or the value is missing,
// is not a string, or does not fit.
bool readRegistryString(const char* keyPath, const char* valueName, char* buffer,
                        std::size_t bufferBytes);
#endif

}  // namespace quelmar

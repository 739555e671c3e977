#pragma once
// Files quelmar-host writes (WAV, PNG): never half-written, never over an input.
//
// An OutputFile is written under a temporary name beside its target (".NAME.PID.N.tmp" in the
// same folder) and renamed over the target only once it is complete and on the disk. Until
// then the target keeps whatever it held; a failed, abandoned or interrupted output (the
// object destroyed without commit) removes its temporary file and leaves nothing behind.
//
// One thread uses one OutputFile. Sizes are bytes.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace quelmar {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // discards the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file for path. False, with the reason in error ("is a folder",
    // "is not a regular file", "the folder does not exist", "the folder is not writable", ...),
    // when path cannot take a file. A symbolic link at path is followed: the file it names is
    // replaced, the link stays.
    bool create(const std::string& path, std::string* error = nullptr);
    // The open stream (binary, positioned at the start); null when nothing is open.
    std::FILE* stream() const { return stream_; }
    // Where the bytes go until commit.
    const std::string& temporaryPath() const { return temporary_; }
    // Closes the stream (if still open), flushes to the disk and renames the file into place.
    // An existing target keeps its permission bits. False, with the reason in error and the
    // temporary file removed, when any step fails.
    bool commit(std::string* error = nullptr);
    // Closes and removes the temporary file; the target is untouched.
    void discard();
    // Closes the stream but keeps the temporary file for commit (for writers that open the
    // file by name themselves).
    bool closeStream();

private:
    std::string target_;
    std::string temporary_;
    std::FILE* stream_ = nullptr;
};

// One input of a command and what it is, for the message ("the song", "the plug-in").
struct NamedInput {
    std::string path;
    std::string what;
};

// Whether output names the same file as one of the inputs (after following links, by file
// identity, so "./a.mid", "../x/a.mid" and a link to it all count). The message to show when
// it does: "-o song.mid is the song: refusing to overwrite it"; nothing otherwise. An output
// that does not exist yet conflicts with nothing.
std::optional<std::string> outputConflict(const std::string& output, const std::vector<NamedInput>& inputs);

}  // namespace quelmar

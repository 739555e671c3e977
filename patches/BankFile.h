#pragma once
// Bank and single-patch files: an XML-like text that is not parsed as XML but by a fixed
// sequence of character tests.
//
//   <bank product="quelmar" version="1.5">
//   <patch name="Choir Pad" number="1">
//       <p i="osc1 shape">0.333333343</p>
//       <p i="osc1 coarse">0.500</p>
//       ...
//   </patch>
//   ...
//   </bank>
//
// Each parameter line starts with a tab. A bank file stores the 37 parameters the editor
// shows for each of 64 programs; a single-patch file is a bank file with one patch and a line
// for every one of the 64 positions (the reader skips the 27 it does not know). Lines end with
// CR LF; the reader takes LF alone too. Numbers are written with a point and never in
// exponent form, whatever the process locale.
//
// None of these functions keeps state; they may run on any thread except the audio thread
// (they allocate and do file I/O).
#include <string>
#include <string_view>

#include "patches/ProgramValues.h"

namespace quelmar {

// Field sizes of the reader, in bytes of text; longer input is cut to them.
inline constexpr std::size_t kParameterNameTextBytes = 63;
inline constexpr std::size_t kValueTextBytes = 63;
inline constexpr std::size_t kPatchNameTextBytes = 255;  // then cut to 63 in the BankImage
inline constexpr std::size_t kNumberTextBytes = 255;

// Writes all 64 programs of bank to a bank file. The file is replaced only once the whole
// text has reached the disk (see SafeFile.h): on false the previous file is left as it was.
// A double quote in a name is written as an apostrophe, so every saved bank loads again.
bool writeBankFile(const char* path, const BankImage& bank);

// Writes one program as a single-patch file (number "0", all 64 positions, three decimals).
// At most 64 bytes of name are used; quotes become apostrophes. Replaces the file like
// writeBankFile.
bool writePatchFile(const char* path, const ProgramValues& values, const char* name);

// Reads a bank or single-patch file into bank. Patch elements fill entries 0, 1, ... in
// order; only the name of each patch met and the value of each recognised parameter line are
// written, everything else keeps what the caller put there. Values go through
// acceptedParameterValue: above 1 as 1, below 0 as 0 (texts that are not numbers give 0). True when the file was read to the end of the bank; false also for
// anything but a regular file (a folder, a FIFO, a device). On false the image may be partly
// overwritten.
bool readBankFile(const char* path, BankImage& bank);

// The same three on text in memory: the exact bytes the writers store, and the reader over
// exactly text.size() bytes (it never looks beyond them).
std::string formatBankText(const BankImage& bank);
std::string formatPatchText(const ProgramValues& values, const char* name);
bool readBankText(std::string_view text, BankImage& bank);

// State: the same text carrying every one of the 64 positions of each patch, in file order,
// with values written to read back exactly (the shortest text of each float). The bank form
// holds 64 patches and names the selected program in the header, program="1".."64"; the
// program form holds one patch (number "0"). The ordinary reader takes both (only the bank
// positions), and bank files may carry the program attribute (it is ignored there).
// "selected" is a program index 0..63.
std::string formatBankStateText(const BankImage& bank, int selected);
std::string formatProgramStateText(const ProgramValues& values, const char* name);
// Read state: true only for text of exactly that form, complete, every line under the key of
// its position; on false the image may be partly overwritten and selected is untouched.
// Values are clamped to 0..1 as the file reader does.
bool readBankStateText(std::string_view text, BankImage& bank, int& selected);
bool readProgramStateText(std::string_view text, BankImage& bank);

// The reader's number conversion, independent of the locale: leading whitespace (space, tab,
// CR, LF) skipped, then an optional sign, digits with an optional point, an optional exponent
// (e or E, optional sign, digits); conversion stops at the first other character. Text that
// does not begin with a number ("nan", "inf", letters, a lone point) gives 0. Not clamped.
float parseValueText(std::string_view text);

// The bank-format name of a file position, or null for the 27 positions a bank file leaves
// out; the single-patch name of a position (0..63).
const char* bankParameterName(int position);
const char* patchParameterName(int position);

}  // namespace quelmar

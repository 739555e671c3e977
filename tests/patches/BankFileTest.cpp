// The bank and patch file format: what the writers store, what the reader accepts, and that
// neither depends on the process locale or writes past a field.
#include "patches/BankFile.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace quelmar::test {
namespace {

// Indexes into one program's values. The layout test expects osc1 shape to open a patch and volume
// to close it, so these numbers have to follow the order in which the writers emit their lines.
constexpr int kVolume = 63;
constexpr int kQ = 14;
constexpr int kOsc1Shape = 0;

const std::string kHeader = "<bank product=\"quelmar\" version=\"1.5\">\r\n";

// Uses the writers' own layout (a leading tab, CR LF at the end), so one helper builds both the
// reader's input and the text expected from the writers. Nothing is escaped: what a test passes in
// is what the reader meets.
std::string line(const std::string& parameter, const std::string& value) {
    return "\t<p i=\"" + parameter + "\">" + value + "</p>\r\n";
}

// The name goes in raw, which lets the grammar cases place quotes and angle brackets in it. The
// number is free text because the reader's result does not depend on it.
std::string patch(const std::string& name, const std::string& lines,
                  const std::string& number = "1") {
    return "<patch name=\"" + name + "\" number=\"" + number + "\">\r\n" + lines + "</patch>\r\n";
}

std::string bank(const std::string& patches) { return kHeader + patches + "</bank>\r\n"; }

// Names run from P0 and every patch sets q to 0.5. The expected lists allNames and allQ in
// grammarCases repeat this pattern and must change with it.
std::string manyPatches(int count) {
    std::string patches;
    for (int n = 0; n < count; ++n) patches += patch("P" + std::to_string(n), line("q", "0.5"));
    return patches;
}

// Every value and name distinct, so a write into the wrong place shows.
std::unique_ptr<BankImage> sentinelImage() {
    auto image = std::make_unique<BankImage>();
    for (int n = 0; n < kBankProgramCount; ++n) {
        // Entry 1, position 40 gives (64 + 40) % 97 + 1 = 8, so 8/128 = 0.0625. The results run
        // from 1/128 to 97/128, all exact floats, and none is 0 or 1, so a value that the reader
        // clamped cannot pass for one it left alone.
        for (int k = 0; k < kProgramValueCount; ++k)
            image->values[n][k] = static_cast<float>((n * 64 + k) % 97 + 1) / 128.0f;
        setNameField(image->names[n], ("old " + std::to_string(n)).c_str());
    }
    return image;
}

// Reads up to the terminator, so the entry must have one inside its field. Bytes behind the
// terminator are not compared.
std::string nameOf(const BankImage& image, int entry) { return image.names[entry].data(); }

// Replaces the one occurrence of from in text.
std::string with(std::string text, const std::string& from, const std::string& to) {
    // Only the first match is replaced. A pattern that is missing fails the test here and returns
    // the text unchanged; otherwise a case meant to break the grammar would quietly test the
    // intact file, and replace would throw on npos.
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// ---------------------------------------------------------------------------------------------

TEST(BankFile, RoundTripKeepsNamesAndBankValuesAndLeavesTheRestAlone) {
    auto written = std::make_unique<BankImage>();
    // A fixed seed with unsigned wraparound gives the same values in each run, so a failure can be
    // repeated.
    std::uint32_t state = 12345;
    for (int n = 0; n < kBankProgramCount; ++n) {
        for (int k = 0; k < kProgramValueCount; ++k) {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits divided by 2^24 give an exact float from 0 up to but not including
            // 1. Nothing here is clamped on reading, so rounding is the only difference the
            // comparison has to allow for.
            written->values[n][k] = static_cast<float>(state >> 8) / 16777216.0f;
        }
        setNameField(written->names[n], ("Program " + std::to_string(n + 1)).c_str());
    }
    // Fixed values on top of the random ones: a shape that needs its nine decimals, and both ends
    // of the range.
    written->values[0][kOsc1Shape] = 1.0f / 3.0f;
    written->values[0][kVolume] = 1.0f;
    written->values[1][kVolume] = 0.0f;
    // Names at the edges: markup characters that are stored unescaped, an empty name, and 63
    // characters, the longest that leaves room for the terminator in a 64-byte field.
    setNameField(written->names[0], "Choir <A> & B");
    setNameField(written->names[1], "");
    setNameField(written->names[2], std::string(63, 'x').c_str());

    TempFolder folder;
    const std::string path = folder / "round.qeb";
    ASSERT_TRUE(writeBankFile(path.c_str(), *written));
    EXPECT_NE(test::readWholeFile(path).find("\t<p i=\"osc1 shape\">0.333333343</p>\r\n"),
              std::string::npos);

    // The target starts from sentinels, and a second identical image keeps what was there before
    // the read for comparison.
    auto read = sentinelImage();
    const auto before = sentinelImage();
    ASSERT_TRUE(readBankFile(path.c_str(), *read));

    for (int n = 0; n < kBankProgramCount; ++n) {
        EXPECT_EQ(nameOf(*read, n), nameOf(*written, n)) << n;
        for (int k = 0; k < kProgramValueCount; ++k) {
            // A null name marks a position that the bank format does not store, so the reader has
            // to leave the sentinel in place.
            if (bankParameterName(k) == nullptr) {
                EXPECT_EQ(read->values[n][k], before->values[n][k]) << n << "/" << k;
                continue;
            }
            // The float nearest the value rounded to three decimals (nine for the shapes).
            const double scale = (k == 0 || k == 4 || k == 8) ? 1e9 : 1e3;
            // The 24 significant bits of a float times 1e3 or 1e9 fit a double exactly, so
            // nearbyint rounds the true value and not an already rounded product. For example
            // 0.123456 becomes 123.456, then 123, then the float nearest 0.123. Positions 0, 4 and
            // 8 are the shapes.
            const float expected = static_cast<float>(
                std::nearbyint(static_cast<double>(written->values[n][k]) * scale) / scale);
            EXPECT_EQ(read->values[n][k], expected) << n << "/" << k;
        }
    }
    // What was read back writes the same file again.
    EXPECT_EQ(formatBankText(*read), test::readWholeFile(path));
}

TEST(BankFile, BankTextLayout) {
    BankImage image;
    fillDefaultBankImage(image);
    const std::string text = formatBankText(image);
    // Patch numbers count from 1 while entries count from 0, so entry 0 is number 1 and entry 63
    // is number 64.
    const std::string start = kHeader + "<patch name=\"Quelmar 1\" number=\"1\">\r\n" +
                              line("osc1 shape", "0.000000000") + line("osc1 coarse", "0.000");
    EXPECT_EQ(text.substr(0, start.size()), start);
    EXPECT_NE(text.find("<patch name=\"Quelmar 64\" number=\"64\">\r\n"), std::string::npos);
    EXPECT_NE(text.find(line("volume", "0.500") + "</patch>\r\n</bank>\r\n"), std::string::npos);
    // The end tag has 7 characters and CR LF adds 2, so a distance of 9 means that nothing follows
    // it.
    EXPECT_EQ(text.size() - text.rfind("</bank>\r\n"), 9u);

    std::size_t lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Counts line feeds and looks one byte back at each. The check of i > 0 keeps that look
        // inside the text if the very first byte is a line feed.
        if (text[i] != '\n') continue;
        ++lines;
        EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at byte " << i;
    }
    // Each patch takes an opening line, 37 values and a closing line: 64 * 39 + 2 = 2498 lines.
    EXPECT_EQ(lines, 1u + 64u * (1u + 37u + 1u) + 1u);  // header, patches, end
}

TEST(BankFile, PatchTextHoldsEveryPositionWithThreeDecimals) {
    ProgramValues values = defaultProgramValues();
    // The same third that a bank stores as 0.333333343 is written as 0.333 in a patch file, where
    // shapes get no extra decimals. The patch number is 0 here instead of counting from 1.
    values[kOsc1Shape] = 1.0f / 3.0f;
    const std::string text = formatPatchText(values, "Lead");
    const std::string start = kHeader + "<patch name=\"Lead\" number=\"0\">\r\n" +
                              line("osc1 shape", "0.333") + line("osc1 coarse", "0.000");
    EXPECT_EQ(text.substr(0, start.size()), start);
    std::size_t at = 0;
    for (int position = 0; position < kProgramValueCount; ++position) {
        const std::string expected = "\t<p i=\"" + std::string(patchParameterName(position)) + "\">";
        // Each search starts at the previous match, so a line that stands only before its
        // predecessor is not found and the order of positions is checked too. The assertion stops
        // the loop because npos is no place to search on from.
        at = text.find(expected, at);
        ASSERT_NE(at, std::string::npos) << position;
    }
    EXPECT_NE(text.find(line("flang phase", "0.000") + line("flang sync", "0.000")),
              std::string::npos);
    EXPECT_NE(text.find(line("volume", "0.500") + "</patch>\r\n</bank>\r\n"), std::string::npos);
}

TEST(BankFile, SinglePatchFileFillsEntryZeroWithTheBankFormatValuesOnly) {
    ProgramValues values;
    // 0.875 survives three decimals exactly and lies above the largest sentinel, 97/128, so a
    // value that was read cannot be confused with one that was left alone.
    for (int k = 0; k < kProgramValueCount; ++k) values[k] = 0.875f;
    auto image = sentinelImage();
    const auto before = sentinelImage();
    // A patch file goes through the same reader as a bank. It names all positions, but only those
    // with a bank name are taken over; the others are skipped like unknown lines and entry 0 keeps
    // its sentinels there.
    ASSERT_TRUE(readBankText(formatPatchText(values, "One"), *image));
    EXPECT_EQ(nameOf(*image, 0), "One");
    for (int k = 0; k < kProgramValueCount; ++k)
        EXPECT_EQ(image->values[0][k], bankParameterName(k) ? 0.875f : before->values[0][k]) << k;
    for (int n = 1; n < kBankProgramCount; ++n) {
        EXPECT_EQ(image->values[n], before->values[n]);
        EXPECT_EQ(nameOf(*image, n), nameOf(*before, n));
    }
}

// ---------------------------------------------------------------------------------------------
// The grammar, case by case. A case that loads lists everything it changes; the rest of the
// image must be as it was.

struct ValueChange {
    // Entry and position count from 0. The value is what the image must hold after clamping,
    // compared exactly.
    int entry;
    int position;
    float value;
};

// The names and values lists matter only when loads is true. A case that should fail leaves them
// empty, since the image is not examined after a failed read.
struct GrammarCase {
    const char* why;
    std::string text;
    bool loads;
    std::vector<std::pair<int, std::string>> names = {};
    std::vector<ValueChange> values = {};
};

std::vector<GrammarCase> grammarCases() {
    // The smallest complete bank. Many cases alter a single spot of it, so a failing case points
    // to one grammar rule.
    const std::string one = bank(patch("Pad", line("q", "0.5")));
    const std::string three = bank(patch("A", line("volume", "0.1")) +
                                   patch("B", line("volume", "0.2")) +
                                   patch("C", line("volume", "0.3")));
    std::string lfOnly = three;
    // Erasing one character at the match removes the CR and leaves the LF. Each pass destroys one
    // pair, so the loop ends when no CR LF is left.
    for (std::size_t at; (at = lfOnly.find("\r\n")) != std::string::npos;) lfOnly.erase(at, 1);
    const std::vector<std::pair<int, std::string>> padName = {{0, "Pad"}};
    const std::vector<ValueChange> padQ = {{0, kQ, 0.5f}};
    std::vector<std::pair<int, std::string>> allNames;
    std::vector<ValueChange> allQ;
    for (int n = 0; n < kBankProgramCount; ++n) {
        allNames.push_back({n, "P" + std::to_string(n)});
        allQ.push_back({n, kQ, 0.5f});
    }

    // Some pairs of cases only make sense together. The text inf is not a number and gives 0,
    // while 1e999 is a number that overflows and is clamped to 1. A closing tag with a space
    // before its last bracket fails after one patch but loads after 64, because the reader treats
    // the end differently once all entries are filled. Spaces after p are accepted, but a tab
    // there is not, although tabs count as whitespace elsewhere.
    return {
        {"a bank without patches changes nothing", kHeader + "</bank>", true},
        {"three patches fill entries 0 to 2 only", three, true,
         {{0, "A"}, {1, "B"}, {2, "C"}},
         {{0, kVolume, 0.1f}, {1, kVolume, 0.2f}, {2, kVolume, 0.3f}}},
        {"LF line ends load like CR LF", lfOnly, true,
         {{0, "A"}, {1, "B"}, {2, "C"}},
         {{0, kVolume, 0.1f}, {1, kVolume, 0.2f}, {2, kVolume, 0.3f}}},
        {"a patch without lines changes only its name", bank(patch("Bare", "")), true,
         {{0, "Bare"}}},
        {"the later of two volume lines wins",
         bank(patch("V", line("volume", "0.25") + line("volume", "0.75"))), true, {{0, "V"}},
         {{0, kVolume, 0.75f}}},
        {"lines the bank format does not name are skipped",
         bank(patch("S", line("filt sustain", "0.9") + line("not used", "0.9") +
                             line("Volume", "0.9") + line("volume ", "0.9") +
                             line("q", "0.625"))),
         true, {{0, "S"}}, {{0, kQ, 0.625f}}},
        {"the number attribute plays no part", bank(patch("Seven", "", "7")), true,
         {{0, "Seven"}}},
        {"two spaces after p load", with(one, "<p i=", "<p  i="), true, padName, padQ},
        {"a tab after p fails", with(one, "<p i=", "<p\ti="), false},
        {"p directly followed by i fails", with(one, "<p i=", "<pi="), false},
        {"whitespace wherever w stands", with(with(one, "<p i=\"q\">0.5</p>",
                                                  " <  p  i = \"q\" >0.5< / p >"),
                                             "</patch>", "< \t\r\n/patch>"),
         true, padName, padQ},
        {"vertical tab is not whitespace", with(one, "\r\n</patch>", "\v</patch>"), false},
        {"capitals: Bank", with(one, "<bank", "<Bank"), false},
        {"capitals: PATCH", with(one, "<patch", "<PATCH"), false},
        {"capitals: Name", with(one, "name=", "Name="), false},
        {"capitals: Number", with(one, "number=", "Number="), false},
        {"capitals: P", with(one, "<p i", "<P i"), false},
        {"capitals: I", with(one, "p i=", "p I="), false},
        {"capitals: /P", with(one, "</p>", "</P>"), false},
        {"capitals: /Patch", with(one, "</patch>", "</Patch>"), false},
        {"capitals: /BANK", with(one, "</bank>", "</BANK>"), false},
        {"exponent value", bank(patch("E", line("q", "1.5e-1"))), true, {{0, "E"}},
         {{0, kQ, 0.15f}}},
        {"spaces around the value", bank(patch("S", line("q", " \t0.25 \r\n"))), true,
         {{0, "S"}}, {{0, kQ, 0.25f}}},
        {"letters give 0", bank(patch("L", line("q", "abc"))), true, {{0, "L"}},
         {{0, kQ, 0.0f}}},
        {"nan gives 0", bank(patch("N", line("q", "nan"))), true, {{0, "N"}}, {{0, kQ, 0.0f}}},
        {"inf gives 0", bank(patch("I", line("q", "inf"))), true, {{0, "I"}}, {{0, kQ, 0.0f}}},
        {"a comma ends the number", bank(patch("C", line("q", "0,5"))), true, {{0, "C"}},
         {{0, kQ, 0.0f}}},
        {"values above 1 are clamped", bank(patch("H", line("q", "7"))), true, {{0, "H"}},
         {{0, kQ, 1.0f}}},
        {"huge values are clamped", bank(patch("H", line("q", "1e999"))), true, {{0, "H"}},
         {{0, kQ, 1.0f}}},
        {"negative values are clamped", bank(patch("M", line("q", "-0.5"))), true, {{0, "M"}},
         {{0, kQ, 0.0f}}},
        {"the character after bank is a wildcard", with(one, "product", "xroduct"), true,
         padName, padQ},
        {"no space needed before the wildcard", with(one, "bank product", "bankproduct"), true,
         padName, padQ},
        {"product and version are not compared",
         with(one, "product=\"quelmar\" version=\"1.5\"",
              "product = \"other\"  version = \"9.9\" "),
         true,
         padName, padQ},
        {"whitespace before the header", "\r\n \t" + one, true, padName, padQ},
        {"a header without version fails", with(one, " version=\"1.5\"", ""), false},
        {"an empty file fails", "", false},
        {"a name keeps < > and &", bank(patch("a<b>&c", "")), true, {{0, "a<b>&c"}}},
        {"a quote ends the name early and fails", bank(patch("say \"ah\"", "")), false},
        {"nothing after the end is read", one + "<garbage", true, padName, padQ},
        {"space before the closing > of the bank fails before 64 patches",
         with(one, "</bank>", "</bank >"), false},
        {"whitespace between < and / of the bank end", with(one, "</bank>", "< /bank>"), true,
         padName, padQ},
        {"whitespace between / and bank fails", with(one, "</bank>", "</ bank>"), false},
        {"64 patches load", bank(manyPatches(64)), true, allNames, allQ},
        {"after 64 patches the end may have space before >",
         kHeader + manyPatches(64) + "</bank \r\n>", true, allNames, allQ},
        {"after 64 patches / must touch bank", kHeader + manyPatches(64) + "</ bank>", false},
        {"a 65th patch fails", bank(manyPatches(65)), false},
    };
}

TEST(BankFile, GrammarCases) {
    for (const GrammarCase& c : grammarCases()) {
        SCOPED_TRACE(c.why);
        // Fresh images for each case, so that nothing loaded by an earlier one can hide a missing
        // write.
        auto image = sentinelImage();
        auto expected = sentinelImage();
        const bool loaded = readBankText(c.text, *image);
        EXPECT_EQ(loaded, c.loads);
        // A wrong result has already been reported above. Going on would only add a long list of
        // differing values, and after a failed read the contents are not part of the expectation.
        if (!loaded || !c.loads) continue;
        for (const auto& [entry, name] : c.names) setNameField(expected->names[entry], name.c_str());
        // The expected image is the sentinels plus the listed changes, so the full comparison
        // below also catches a write to any entry or position that the case does not list.
        for (const ValueChange& v : c.values) expected->values[v.entry][v.position] = v.value;
        for (int n = 0; n < kBankProgramCount; ++n) {
            EXPECT_EQ(nameOf(*image, n), nameOf(*expected, n)) << "entry " << n;
            for (int k = 0; k < kProgramValueCount; ++k)
                EXPECT_EQ(image->values[n][k], expected->values[n][k]) << n << "/" << k;
        }
    }
}

// A file cut off anywhere before the end of the bank fails, and the reader never looks past
// the bytes it was given (the text is handed over in a buffer of exactly that size, so the
// address sanitizer catches any read beyond it). Files take the same route through the
// buffered file reader.
TEST(BankFile, EveryTruncationFailsCleanly) {
    const std::string text =
        bank(patch("First", line("osc1 shape", "0.250000000") + line("volume", "0.5")) +
             patch("Second <&>", line("q", "1.5e-1")) + patch("Third", ""));
    // The last closing bracket belongs to the bank's end tag; rfind is needed because a name
    // contains one as well. Only CR LF follows, so exactly three lengths load: the text without CR
    // LF, with CR alone, and in full.
    const std::size_t endOfBank = text.rfind('>') + 1;
    TempFolder folder;
    const std::string path = folder / "cut.qeb";
    for (std::size_t length = 0; length <= text.size(); ++length) {
        SCOPED_TRACE(length);
        // Length 0 still gets one byte of storage, but the view handed over has length 0. There is
        // no terminator behind the bytes, so the reader has to go by the length alone.
        auto bytes = std::make_unique<char[]>(length == 0 ? 1 : length);
        std::memcpy(bytes.get(), text.data(), length);
        auto image = sentinelImage();
        EXPECT_EQ(readBankText(std::string_view(bytes.get(), length), *image),
                  length >= endOfBank);
        test::writeWholeFile(path, text.substr(0, length));
        // Both reads share one image, which is fine because only their results are checked.
        EXPECT_EQ(readBankFile(path.c_str(), *image), length >= endOfBank);
    }
}

TEST(BankFile, MissingFileFails) {
    TempFolder folder;
    auto image = sentinelImage();
    EXPECT_FALSE(readBankFile((folder / "none.qeb").c_str(), *image));
    EXPECT_FALSE(readBankFile(nullptr, *image));
    // On Linux a folder can be opened for reading and the error comes only with the first read, so
    // this case differs from a missing file.
    EXPECT_FALSE(readBankFile(folder.path().string().c_str(), *image));  // a folder
}

// ---------------------------------------------------------------------------------------------
// Over-long input is cut to the field sizes, never written past.

TEST(BankFile, OverlongFieldsAreCut) {
    const std::string longName(300, 'N');
    // Each over-long part must be consumed to its end even though only its start is kept, or the
    // parser would lose its place. The 100-letter parameter matches nothing, so its value is
    // dropped. The q text has 200 characters and still reads 0.25 after the cut, because only
    // zeros are lost.
    const std::string text =
        with(bank(patch(longName,
                        line(std::string(100, 'v'), "0.5") +
                            line("q", "0.25" + std::string(196, '0')) +
                            line("volume", std::string(62, ' ') + "0.5"),
                        std::string(1000, '9'))),
             "\"quelmar\"", "\"" + std::string(1000, 'x') + "\"");
    auto image = sentinelImage();
    const auto before = sentinelImage();
    ASSERT_TRUE(readBankText(text, *image));
    EXPECT_EQ(nameOf(*image, 0), std::string(63, 'N'));
    EXPECT_EQ(image->values[0][kQ], 0.25f);
    EXPECT_EQ(image->values[0][kVolume], 0.0f);  // 62 spaces and the "0" fit the 63-byte field
    // The name fields lie next to each other, so a name written past its field would show up first
    // in entry 1.
    EXPECT_EQ(nameOf(*image, 1), nameOf(*before, 1));
}

TEST(BankFile, WritersUseAtMost64BytesOfAName) {
    auto image = std::make_unique<BankImage>();
    fillDefaultBankImage(*image);
    image->names[0].fill('A');  // no terminator within the field
    // Placed directly behind the unterminated field: a writer that looked only for a terminator
    // would run on into this name.
    setNameField(image->names[1], "next");
    const std::string bankText = formatBankText(*image);
    EXPECT_NE(bankText.find("<patch name=\"" + std::string(64, 'A') + "\" number=\"1\">"),
              std::string::npos);

    const std::string patchText =
        formatPatchText(defaultProgramValues(), std::string(100, 'B').c_str());
    EXPECT_NE(patchText.find("<patch name=\"" + std::string(64, 'B') + "\" number=\"0\">"),
              std::string::npos);

    auto read = sentinelImage();
    ASSERT_TRUE(readBankText(bankText, *read));
    // The writer may use all 64 bytes, but the reader keeps one for the terminator, so a name that
    // fills its field comes back one character shorter.
    EXPECT_EQ(nameOf(*read, 0), std::string(63, 'A'));
    EXPECT_EQ(nameOf(*read, 1), "next");
}

// A quote in a name would end the name early and make the file unloadable; the writers store
// it as an apostrophe.
TEST(BankFile, QuotesInNamesAreSavedAsApostrophes) {
    TempFolder folder;
    auto image = std::make_unique<BankImage>();
    fillDefaultBankImage(*image);
    setNameField(image->names[5], "Say \"Ah\"");
    ASSERT_TRUE(writeBankFile((folder / "q.qeb").c_str(), *image));
    // The patch writer takes its name as an argument and not from the image, so its handling of
    // quotes is tested separately.
    ASSERT_TRUE(writePatchFile((folder / "q.qep").c_str(), image->values[5], "\"Oo\""));

    auto read = sentinelImage();
    ASSERT_TRUE(readBankFile((folder / "q.qeb").c_str(), *read));
    EXPECT_EQ(nameOf(*read, 5), "Say 'Ah'");
    // A patch file always lands in entry 0, although these values came from entry 5.
    ASSERT_TRUE(readBankFile((folder / "q.qep").c_str(), *read));
    EXPECT_EQ(nameOf(*read, 0), "'Oo'");
}

// ---------------------------------------------------------------------------------------------
// Numbers

TEST(BankFile, WrittenValueTexts) {
    // The text is what the writer prints and readBack is what the reader makes of it. They differ
    // where the reader clamps, as for 1e30 and -0.25.
    struct Case {
        const char* why;
        float value;
        int position;
        const char* text;
        float readBack;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The float nearest 0.9995 is about 0.99949998, just under the halfway point, so three
    // decimals give 0.999 and not 1.000. Finite values outside 0 to 1 are printed as they are and
    // clamped only on reading, while NaN and the infinities are replaced by the writer, since the
    // reader would take their names as 0.
    const Case cases[] = {
        {"three decimals", 0.5f, kVolume, "0.500", 0.5f},
        {"rounded, not cut", 0.6666667f, kVolume, "0.667", 0.667f},
        {"rounded from the exact binary value", 0.9995f, kVolume, "0.999", 0.999f},
        {"nine decimals for shapes", 1.0f / 3.0f, kOsc1Shape, "0.333333343", 1.0f / 3.0f},
        {"small shape, no exponent", 1e-7f, kOsc1Shape, "0.000000100", 1e-7f},
        {"large, no exponent", 1e30f, kVolume, "1000000015047466219876688855040.000", 1.0f},
        {"negative keeps its sign, read back clamped", -0.25f, kVolume, "-0.250", 0.0f},
        {"negative zero", -0.0f, kVolume, "0.000", 0.0f},
        {"NaN", nan, kVolume, "0.000", 0.0f},
        {"infinity", inf, kVolume, "1.000", 1.0f},
        {"minus infinity", -inf, kVolume, "0.000", 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto image = std::make_unique<BankImage>();
        fillDefaultBankImage(*image);
        image->values[0][c.position] = c.value;
        const std::string text = formatBankText(*image);
        EXPECT_NE(text.find(line(bankParameterName(c.position), c.text)), std::string::npos);
        ASSERT_TRUE(readBankText(text, *image));
        EXPECT_EQ(image->values[0][c.position], c.readBack);
    }
}

TEST(BankFile, ValueTextConversion) {
    struct Case {
        const char* text;
        float value;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The conversion itself does not clamp: 5. stays 5 and 1e400 becomes infinity; the limits
    // apply when a bank is read. Digits and exponent must be combined before anything overflows or
    // vanishes, so 30 decimal places with e30 give exactly 1. An exponent such as 99999999999
    // exceeds 32 bits and must not wrap. Unlike strtof, the words nan and inf and hexadecimal
    // numbers are not recognised; 0x1p3 stops at the x and gives 0.
    const Case cases[] = {
        {"0.5", 0.5f},
        {"1", 1.0f},
        {"+.5", 0.5f},
        {"5.", 5.0f},
        {"-0.125", -0.125f},
        {" \t\r\n0.75", 0.75f},         // the reader's whitespace is skipped
        {"\v0.75", 0.0f},               // other control characters are not
        {"1.5e-1", 0.15f},
        {"15E-2", 0.15f},
        {"2.5e+0x", 2.5f},              // stops at the first other character
        {"1e", 1.0f},                   // an exponent needs digits
        {"1e+", 1.0f},
        {"0,75", 0.0f},                 // a comma is never a decimal separator
        {"00012.5e-1", 1.25f},
        {"0.000000000000000000000000000001e30", 1.0f},
        {"123456789012345678901234567890e-29", 1.2345679f},
        {"1e-400", 0.0f},
        {"1e400", inf},
        {"-1e99999999999", -inf},
        {"", 0.0f},
        {".", 0.0f},
        {"-", 0.0f},
        {".e5", 0.0f},
        {"e5", 0.0f},
        {"abc", 0.0f},
        {"nan", 0.0f},
        {"NaN", 0.0f},
        {"inf", 0.0f},
        {"-infinity", 0.0f},
        {"0x1p3", 0.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(parseValueText(c.text), c.value) << '"' << c.text << '"';
}

// Files never depend on the process locale: under a locale whose decimal separator is a
// comma, the writers still print points and the reader still reads them.
TEST(BankFile, LocaleWithDecimalCommaChangesNothing) {
    auto image = std::make_unique<BankImage>();
    fillDefaultBankImage(*image);
    image->values[0][kOsc1Shape] = 1.0f / 3.0f;
    image->values[0][kVolume] = 0.123f;
    // The reference text is made before the locale changes.
    const std::string inC = formatBankText(*image);

    // Copied into a string because the pointer returned by setlocale may refer to storage that the
    // next call overwrites.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
#ifdef _WIN32
    const char* german = std::setlocale(LC_ALL, "German_Germany.1252");
    // A failed setlocale leaves the locale as it was, so trying a second name and then leaving the
    // test needs no restoring.
    if (german == nullptr) german = std::setlocale(LC_ALL, "de-DE");
    ASSERT_NE(german, nullptr) << "no German locale";
#else
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "the de_DE.UTF-8 locale is missing; scripts/install-deps.sh generates it";
#endif
    char probe[16];
    // Proves that the C library now prints a comma. Without it, a locale that kept the point would
    // let the test pass without testing anything.
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5") << "the locale does not use a decimal comma";

    // Everything that depends on the locale runs here and only stores its result. The checks wait
    // until the old locale is back, so they and their messages do not run under the changed one.
    const std::string inGerman = formatBankText(*image);
    const std::string patchText = formatPatchText(image->values[0], "x");
    auto read = sentinelImage();
    const bool loaded = readBankText(inGerman, *read);
    const float parsed = parseValueText("0.75");
    TempFolder folder;
    const std::string path = folder / "de.qeb";
    const bool wrote = writeBankFile(path.c_str(), *image);
    auto fromFile = sentinelImage();
    const bool loadedFile = readBankFile(path.c_str(), *fromFile);
    std::setlocale(LC_ALL, previous.c_str());

    EXPECT_EQ(inGerman, inC);
    EXPECT_NE(inGerman.find(line("osc1 shape", "0.333333343")), std::string::npos);
    EXPECT_NE(inGerman.find(line("volume", "0.123")), std::string::npos);
    // Neither the name x nor the parameter names contain a comma, so any comma would have to come
    // from a number.
    EXPECT_EQ(patchText.find(','), std::string::npos);
    EXPECT_TRUE(loaded);
    // Three decimals are enough to bring back 0.123f exactly, so a comma that cut the number short
    // at 0 would show here.
    EXPECT_EQ(read->values[0][kVolume], 0.123f);
    EXPECT_EQ(read->values[0][kOsc1Shape], 1.0f / 3.0f);
    EXPECT_EQ(parsed, 0.75f);
    EXPECT_TRUE(wrote);
    EXPECT_TRUE(loadedFile);
    EXPECT_EQ(test::readWholeFile(path), inC);
    EXPECT_EQ(fromFile->values[0][kVolume], 0.123f);
}

}  // namespace
}  // namespace quelmar::test

// Writes the seed corpus of the fuzz targets: bank and patch texts as the writers make them plus
// the grammar's edge cases, small Standard MIDI Files of each kind the reader knows, effect
// scripts, and host-call scripts for the plug-in's dispatcher. Run from the repository root to
// regenerate fuzz/corpus:
//     build-fuzz/fuzz/quelmar_fuzz_seeds fuzz/corpus
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "patches/BankFile.h"

namespace {

using quelmar::BankImage;
using Bytes = std::vector<uint8_t>;

void save(const std::filesystem::path& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}
void save(const std::filesystem::path& path, const Bytes& contents) {
    save(path, std::string(contents.begin(), contents.end()));
}

// ---------------------------------------------------------------------------------------------
// Banks and patches

const std::string kHeader = "<bank product=\"quelmar\" version=\"1.5\">\r\n";

std::string line(const std::string& parameter, const std::string& value) {
    return "\t<p i=\"" + parameter + "\">" + value + "</p>\r\n";
}
std::string patch(const std::string& name, const std::string& lines, int number = 1) {
    return "<patch name=\"" + name + "\" number=\"" + std::to_string(number) + "\">\r\n" + lines +
           "</patch>\r\n";
}
std::string barePatches(int count) {
    std::string text;
    for (int n = 0; n < count; ++n) text += patch("P" + std::to_string(n + 1), "", n + 1);
    return text;
}
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

void writeBankSeeds(const std::filesystem::path& folder) {
    auto image = std::make_unique<BankImage>();
    quelmar::fillDefaultBankImage(*image);
    for (int n = 0; n < quelmar::kBankProgramCount; ++n)
        for (int k = 0; k < quelmar::kProgramValueCount; ++k)
            image->values[n][k] = static_cast<float>((n * 7 + k * 13) % 101) / 100.0f;
    quelmar::setNameField(image->names[1], "Choir <&> Pad");

    save(folder / "patch-defaults.qep",
         quelmar::formatPatchText(quelmar::defaultProgramValues(), "Quelmar 1"));
    save(folder / "patch-varied.qep", quelmar::formatPatchText(image->values[1], "Choir <&> Pad"));

    // The first three programs of a written bank, then the end of the bank.
    const std::string whole = quelmar::formatBankText(*image);
    std::size_t cut = 0;
    for (int n = 0; n < 3; ++n) cut = whole.find("</patch>\r\n", cut) + 10;
    const std::string three = whole.substr(0, cut) + "</bank>\r\n";
    save(folder / "bank-three-programs.qeb", three);

    save(folder / "bank-empty.qeb", kHeader + "</bank>\r\n");
    save(folder / "bank-64-bare.qeb", kHeader + barePatches(64) + "</bank>\r\n");
    save(folder / "bank-64-end-with-spaces.qeb", kHeader + barePatches(64) + "< /bank \r\n>");
    save(folder / "bank-65-patches.qeb", kHeader + barePatches(65) + "</bank>\r\n");

    const std::string one = kHeader + patch("Pad", line("q", "0.5") + line("volume", "0.8")) +
                            "</bank>\r\n";
    save(folder / "grammar-lf-only.qeb", replaced(three, "\r\n", "\n"));
    save(folder / "grammar-whitespace-everywhere.qeb",
         " \r\n\t< bank \tproduct = \"q\" version\t=\"1\" >\n< patch name = \"W\" number = \"1\" >"
         " <  p  i = \"q\" >0.5< / p >< \t\r\n/patch>\n< /bank>");
    save(folder / "grammar-wildcard-header.qeb",
         replaced(one, "<bank product=\"quelmar\" version=\"1.5\">",
                  "<bankxroduct = \"other\"  version = \"9.9\" >"));
    save(folder / "grammar-two-spaces-after-p.qeb", replaced(one, "<p i=", "<p  i="));
    save(folder / "grammar-tab-after-p.qeb", replaced(one, "<p i=", "<p\ti="));
    save(folder / "grammar-value-texts.qeb",
         kHeader +
             patch("Values", line("q", "1.5e-1") + line("volume", " \t0.25 \r\n") +
                                 line("ensemble", "abc") + line("osc1 vol", "-0.5") +
                                 line("osc2 vol", "1e999") + line("osc3 vol", "0,5") +
                                 line("amp attack", "+.75E+0") + line("amp decay", "nan") +
                                 line("volume", "0.125")) +
             "</bank>\r\n");
    save(folder / "grammar-unknown-names.qeb",
         kHeader +
             patch("Skip", line("not used", "0.9") + line("filt sustain", "0.9") +
                               line("Volume", "0.9") + line("volume ", "0.9")) +
             "</bank>\r\n");
    save(folder / "grammar-long-fields.qeb",
         kHeader +
             patch(std::string(300, 'N'),
                   line(std::string(100, 'v'), "0.5") + line("q", "0.25" + std::string(196, '0')),
                   7) +
             "</bank>\r\n");
    save(folder / "grammar-quote-in-name.qeb", kHeader + patch("say \"ah\"", "") + "</bank>\r\n");
    save(folder / "grammar-trailing-garbage.qeb", one + "<garbage \x01\xff");
}

// ---------------------------------------------------------------------------------------------
// Standard MIDI Files

void append(Bytes& out, std::initializer_list<int> bytes) {
    for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
}
void appendU32(Bytes& out, uint32_t v) { append(out, {int(v >> 24), int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)}); }

Bytes header(int format, int tracks, int division) {
    Bytes out = {'M', 'T', 'h', 'd'};
    appendU32(out, 6);
    append(out, {0, format, tracks >> 8, tracks & 255, division >> 8, division & 255});
    return out;
}
void appendChunk(Bytes& out, const char* id, const Bytes& body) {
    out.insert(out.end(), id, id + 4);
    appendU32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}
const std::initializer_list<int> kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

void writeMidiSeeds(const std::filesystem::path& folder) {
    Bytes notes;  // tempo, notes with running status, a bend, a program change, the end
    append(notes, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
    append(notes, {0x00, 0x90, 60, 100, 0x00, 64, 90, 0x83, 0x60, 60, 0, 0x00, 64, 0});
    append(notes, {0x10, 0xE0, 0x00, 0x40, 0x10, 0xC0, 5, 0x00, 0xB0, 64, 127});
    append(notes, kEndOfTrack);
    Bytes format0 = header(0, 1, 480);
    appendChunk(format0, "MTrk", notes);
    save(folder / "format0-notes.mid", format0);

    Bytes tempoTrack;  // three tempo changes and a text event
    append(tempoTrack, {0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g'});
    append(tempoTrack, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
    append(tempoTrack, {0x83, 0x60, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90});
    append(tempoTrack, {0x83, 0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40});
    append(tempoTrack, kEndOfTrack);
    Bytes sysexTrack;  // system exclusive, channel pressure, aftertouch, controllers
    append(sysexTrack, {0x00, 0xF0, 0x03, 0x7E, 0x09, 0xF7, 0x00, 0xD3, 40, 0x20, 0xA3, 60, 30});
    append(sysexTrack, {0x00, 0xB3, 1, 64, 0x00, 123, 0, 0x81, 0x00, 0x93, 72, 1});
    append(sysexTrack, {0x60, 0x83, 72, 0});
    append(sysexTrack, kEndOfTrack);
    Bytes format1 = header(1, 3, 96);
    appendChunk(format1, "MTrk", tempoTrack);
    appendChunk(format1, "MTrk", notes);
    appendChunk(format1, "XFIH", {1, 2, 3});
    appendChunk(format1, "MTrk", sysexTrack);
    save(folder / "format1-tempo-map.mid", format1);

    Bytes smpte = header(0, 1, 0xE728);  // 25 frames of 40 ticks
    Bytes smpteNotes = {0x00, 0x90, 60, 100, 0x81, 0x48, 0x80, 60, 64};
    append(smpteNotes, kEndOfTrack);
    appendChunk(smpte, "MTrk", smpteNotes);
    save(folder / "smpte-division.mid", smpte);

    Bytes unterminated = header(0, 1, 24);
    appendChunk(unterminated, "MTrk", {0x00, 0x90, 48, 80, 0x18, 0x90, 48, 0});
    save(folder / "no-end-of-track.mid", unterminated);
}

// ---------------------------------------------------------------------------------------------
// Effect scripts (the operations of MasterEffectsCheck.h)

// The first byte whose operation, side bit and mode (or signal) match.
uint8_t op(int operation, bool right = false, int mode = 0) {
    for (int b = 0; b < 256; ++b) {
        const bool isProcess = operation == 8;
        const int modeBits = isProcess ? (b >> 4) & 7 : (b >> 5) & 3;
        if (b % 10 == operation && (isProcess || ((b & 0x10) != 0) == right) && modeBits == mode)
            return static_cast<uint8_t>(b);
    }
    std::fprintf(stderr, "no opcode for %d/%d/%d\n", operation, right, mode);
    std::exit(1);
}

void writeEffectSeeds(const std::filesystem::path& folder) {
    constexpr int kByte = 1, kHostile = 2;
    Bytes ordinary = {op(1, false, kByte), 255, op(0, false, kByte), 128,
                      op(2, false, kByte), 40,  op(3, false, kByte), 128,
                      op(4, false, kByte), 200, op(2, true, kByte),  200,
                      op(3, true, kByte),  100, op(5, true, kByte),  255};
    for (int i = 0; i < 24; ++i) append(ordinary, {op(9), 100});
    save(folder / "ordinary-render.bin", ordinary);

    Bytes hostile = {op(1, false, kHostile), 0, op(0, false, kHostile), 1,
                     op(2, true, kHostile), 5,  op(4, true, kHostile), 7,
                     op(5, false, kHostile), 2, op(6), 7, op(7, true), 100};
    for (int i = 0; i < 8; ++i) append(hostile, {op(9), 50, op(6), i * 3, op(7, true), 70 + i});
    save(folder / "hostile-values.bin", hostile);

    Bytes signals = {op(1, false, kByte), 255, op(2, false, kByte), 10, op(3, false, kByte), 255,
                     op(4, false, kByte), 255, op(7)};
    for (int kind = 0; kind < 8; ++kind) {
        append(signals, {op(8, false, kind), 0xB9, 0x01, 0x20, 0x00});  // 441 samples at 32
        append(signals, {0x11, 0x22, 0x33, 0x44, 0x7F, 0x7F, 0x80, 0xFF});  // noise seed, amplitude
    }
    save(folder / "signals.bin", signals);
}

// ---------------------------------------------------------------------------------------------
// Host-call scripts (the operations of DispatcherCheck.h), written from opcode numbers alone.

// A dispatcher call: operation 0, the opcode, then index, value and option as small numbers
// (below 160, 200 and 128 they are taken as they stand; an option byte picks a sample rate).
Bytes dispatch(int opcode, int index = 0, int value = 0, int rateChoice = 0) {
    return {0, static_cast<uint8_t>(opcode), static_cast<uint8_t>(index), static_cast<uint8_t>(value),
            static_cast<uint8_t>(rateChoice)};
}
Bytes withText(Bytes call, const std::string& text) {
    call.push_back(0);  // a short text
    call.push_back(static_cast<uint8_t>(text.size()));
    call.insert(call.end(), text.begin(), text.end());
    return call;
}
void add(Bytes& script, const Bytes& part) { script.insert(script.end(), part.begin(), part.end()); }

void writeDispatcherSeeds(const std::filesystem::path& folder) {
    Bytes startUp;  // what hosts send at load, in one host's order
    for (int opcode : {22, 77, 43, 10, 11, 0, 35, 45, 47, 48, 49, 58, 52, 78}) add(startUp, dispatch(opcode));
    add(startUp, withText(dispatch(51), "receiveVstEvents"));
    add(startUp, withText(dispatch(51), "bypass"));
    for (int pin : {0, 1, 2}) add(startUp, dispatch(34, pin));
    for (int parameter : {0, 14, 57, 63, 64, 70}) {
        add(startUp, dispatch(8, parameter));
        add(startUp, dispatch(7, parameter));
        add(startUp, dispatch(6, parameter));
        add(startUp, dispatch(56, parameter));
        add(startUp, dispatch(26, parameter));
    }
    for (int program : {0, 5, 63, 64}) add(startUp, dispatch(29, program));
    add(startUp, dispatch(13));
    add(startUp, dispatch(12, 0, 1));
    add(startUp, dispatch(71));
    save(folder / "host-start-up.bin", startUp);

    Bytes playing = dispatch(12, 0, 1);  // resume, then notes, automation, program changes, blocks
    // Events: operation 6, a count, then per event a kind byte (below 200: MIDI with an offset
    // byte times 4), the offset byte and three MIDI bytes.
    append(playing, {6, 3, 0, 10, 0x90, 60, 100, 0, 20, 0x90, 64, 90, 0, 30, 0xB0, 64, 127});
    // Blocks: operation 7 and a length byte (odd: a tempo of 120): below 16 that many frames,
    // below 192 four times as many, 192 to 254 a 16-bit count follows, 255 is 100,000 (all within
    // the input's work budget, see DispatcherCheck.h).
    append(playing, {7, 0x81});
    for (int parameter = 0; parameter < 64; parameter += 7) append(playing, {4, static_cast<uint8_t>(parameter), 0, 200});
    append(playing, {6, 2, 0, 0, 0x80, 60, 0, 0, 5, 0xC0, 7, 0});
    append(playing, {7, 0xC1, 0x00, 0x20});
    add(playing, dispatch(2, 0, 12));
    add(playing, withText(dispatch(4), "Renamed program with a long name"));
    add(playing, dispatch(5));
    append(playing, {6, 1, 0, 0, 0xE0, 0, 127});
    append(playing, {15, 101});  // an accumulating block
    add(playing, dispatch(72));
    add(playing, dispatch(12, 0, 0));
    append(playing, {7, 65});
    save(folder / "playing.bin", playing);

    Bytes hostile;  // bad rates and sizes, odd events, unknown opcodes
    add(hostile, dispatch(10, 0, 0, 5));  // rate 0
    add(hostile, dispatch(10, 0, 0, 6));  // negative rate
    add(hostile, dispatch(11, 0, 0));
    append(hostile, {6, 255});  // 300 note-ons
    append(hostile, {7, 255});  // a block of 100,000 frames (when the work budget allows)
    append(hostile, {6, 2, 250, 0xFF, 0xFF, 0xFF, 0xFF, 0x90, 60, 100,  // not MIDI, offset -1
                     220, 0xFF, 0xFF, 0xFF, 0x7F, 0x80, 61, 0});          // offset 2^31 - 1
    append(hostile, {7, 0x08, 0x20});
    for (int opcode : {80, 100, 127, 200, 255}) append(hostile, {3, static_cast<uint8_t>(opcode), 0, 0, 0});
    append(hostile, {4, 201, 0xFF, 0xFF, 0xFF, 0x7F, 200, 0x00, 0x00, 0xC0, 0x7F});  // any index, NaN
    save(folder / "hostile.bin", hostile);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    for (const char* sub : {"bank", "midi", "effects", "dispatcher"})
        std::filesystem::create_directories(root / sub);
    writeBankSeeds(root / "bank");
    writeMidiSeeds(root / "midi");
    writeEffectSeeds(root / "effects");
    writeDispatcherSeeds(root / "dispatcher");
    return 0;
}

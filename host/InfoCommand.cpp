/*
 * Loads a plug-in, starts it and prints what it reports about itself as aligned text.
 * runInfoCommand does the loading and hands the started host to printPluginInfo, which reads some
 * values straight from the AEffect structure and gets the rest through the host's calls. Small
 * helpers turn raw values into text: names and labels pass through quoted, so a control byte in
 * them cannot break a line, and bit fields and codes get names. addInfoCommand makes this a
 * subcommand whose callback stores the exit status.
 */
#include "host/InfoCommand.h"

#include <cstdio>
#include <iostream>
#include <memory>

#include "host/Commands.h"
#include "host/PluginHost.h"

namespace quelmar {

namespace {

// A text as it came from the plug-in, with quotes, backslashes and bytes outside printable
// ASCII escaped.
std::string escaped(const std::string& text) {
    std::string out;
    // The unsigned type matters: as a negative signed char, byte 0xE9 would print as more than two
    // hex digits. Here it becomes \xe9.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7e) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// In double quotes, so that leading and trailing spaces stay visible.
std::string quoted(const std::string& text) {
    return "\"" + escaped(text) + "\"";
}

std::string fourChars(int32_t id) {
    std::string chars;
    // Takes the highest byte first, so 0x41424344 gives ABCD. The cast to unsigned keeps sign bits
    // out of the shift. A zero byte stays in the string and shows as \x00 once escaped.
    for (int shift = 24; shift >= 0; shift -= 8) chars += static_cast<char>((static_cast<uint32_t>(id) >> shift) & 0xff);
    return chars;
}

const char* categoryName(int32_t category) {
    static const char* const names[] = {"unknown",     "effect",     "synth",   "analysis",
                                        "mastering",   "spatializer", "room/reverb/delay", "surround",
                                        "restoration", "offline",    "shell",   "generator"};
    // The bound 12 is the length of the table and must change with it; the test also catches
    // negative codes.
    return category >= 0 && category < 12 ? names[category] : "invalid";
}

std::string flagNames(int32_t flags) {
    static const struct {
        int32_t bit;
        const char* name;
    } known[] = {{effFlagsHasEditor, "has-editor"},         {effFlagsHasClip, "has-clip"},
                 {effFlagsHasVu, "has-vu"},                 {effFlagsCanMono, "can-mono"},
                 {effFlagsCanReplacing, "can-replacing"},   {effFlagsProgramChunks, "program-chunks"},
                 {effFlagsIsSynth, "is-synth"},             {effFlagsNoSoundInStop, "no-sound-in-stop"},
                 {effFlagsExtIsAsync, "ext-is-async"},      {effFlagsExtHasBuffer, "ext-has-buffer"},
                 {effFlagsCanDoubleReplacing, "can-double-replacing"}};
    std::string names;
    // rest starts with all the flags and loses the bits that have a name, so what remains is
    // printed in hex instead of being dropped. Flags 0x10101 give "has-editor is-synth
    // unknown-0x10000".
    int32_t rest = flags;
    for (const auto& flag : known) {
        if (flags & flag.bit) names += std::string(names.empty() ? "" : " ") + flag.name;
        rest &= ~flag.bit;
    }
    if (rest) {
        char unknown[32];
        std::snprintf(unknown, sizeof unknown, "%sunknown-0x%x", names.empty() ? "" : " ", static_cast<unsigned>(rest));
        names += unknown;
    }
    return names.empty() ? "none" : names;
}

std::string pinText(const VstPinProperties& pin) {
    std::string flags;
    if (pin.flags & kVstPinIsActive) flags += " active";
    if (pin.flags & kVstPinIsStereo) flags += " stereo";
    if (pin.flags & kVstPinUseSpeaker) flags += " use-speaker";
    char head[32];
    // The raw number stands beside the names, so a bit that has no name here is still visible.
    std::snprintf(head, sizeof head, " flags 0x%x", static_cast<unsigned>(pin.flags));
    return quoted(pin.label) + " short " + quoted(pin.shortLabel) + head + flags;
}

void line(std::ostream& out, const char* key, const std::string& value) {
    char padded[40];
    // Pads the key and its colon to 18 columns: "Vendor:" is followed by 11 spaces. A longer key
    // pushes its value to the right, and text beyond 39 characters would be cut.
    std::snprintf(padded, sizeof padded, "%-18s", (std::string(key) + ":").c_str());
    out << padded << value << '\n';
}

}  // namespace

void printPluginInfo(PluginHost& host, std::ostream& out) {
    AEffect* effect = host.effect();
    line(out, "Plug-in", host.path());
    line(out, "Effect name", quoted(host.effectName()));
    line(out, "Vendor", quoted(host.vendorString()));
    line(out, "Product", quoted(host.productString()));
    line(out, "Vendor version", std::to_string(host.vendorVersion()));
    line(out, "VST version", std::to_string(host.vstVersion()));
    const int32_t category = host.category();
    line(out, "Category", std::to_string(category) + " (" + categoryName(category) + ")");

    char hex[64];
    std::snprintf(hex, sizeof hex, "0x%04x ", static_cast<unsigned>(effect->flags));
    line(out, "Flags", hex + flagNames(effect->flags));
    // The buffer is used a second time; the flags line has already been written from it.
    std::snprintf(hex, sizeof hex, " (0x%08x, %d)", static_cast<unsigned>(effect->uniqueID), effect->uniqueID);
    // For 0x41424344 the line reads 'ABCD' (0x41424344, 1094861636). The characters are escaped
    // because an ID may hold bytes that do not print.
    line(out, "Unique ID", "'" + escaped(fourChars(effect->uniqueID)) + "'" + hex);
    line(out, "Plug-in version", std::to_string(effect->version));
    line(out, "Initial delay", std::to_string(effect->initialDelay));
    line(out, "Inputs", std::to_string(effect->numInputs));
    line(out, "Outputs", std::to_string(effect->numOutputs));
    for (int32_t pin = 0; pin < effect->numInputs; ++pin) {
        // A pin without properties still gets its line, so the list has as many lines as the
        // plug-in declares pins.
        const auto properties = host.inputProperties(pin);
        line(out, ("Input pin " + std::to_string(pin)).c_str(), properties ? pinText(*properties) : "(no properties)");
    }
    for (int32_t pin = 0; pin < effect->numOutputs; ++pin) {
        const auto properties = host.outputProperties(pin);
        line(out, ("Output pin " + std::to_string(pin)).c_str(), properties ? pinText(*properties) : "(no properties)");
    }

    line(out, "Parameters", std::to_string(effect->numParams));
    // A count of zero runs no pass, so an effect without parameters shows just the count above.
    for (int32_t index = 0; index < effect->numParams; ++index) {
        char value[32];
        std::snprintf(value, sizeof value, "%.6f", static_cast<double>(host.parameter(index)));
        out << "  " << index << "  name " << quoted(host.parameterName(index)) << "  label "
            << quoted(host.parameterLabel(index)) << "  display " << quoted(host.parameterDisplay(index))
            << "  value " << value << '\n';
    }

    // Quelmar alone answers this: where its default bank came from, or why it has none.
    if (const auto status = askQuelmarStatus(host)) line(out, "Status", status->line);

    const int32_t current = host.program();
    line(out, "Programs", std::to_string(effect->numPrograms) + " (current " + std::to_string(current) + ")");
    for (int32_t index = 0; index < effect->numPrograms; ++index)
        out << "  " << index << "  " << quoted(host.programNameAt(index)) << '\n';
}

int runInfoCommand(const std::string& path, std::ostream& out, std::ostream& err) {
    PluginHost host;
    if (!host.load(path)) {
        err << "quelmar-host: " << host.error() << '\n';
        return 1;
    }
    // printPluginInfo expects a started plug-in, so this comes before it.
    host.start(44100.0f, 512);
    printPluginInfo(host, out);
    out.flush();
    return 0;
}

void addInfoCommand(CLI::App& app, int& exitCode) {
    // Shared with the callback, which runs after this function has returned; a plain local string
    // would be gone by then.
    auto path = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "info", "Load a VST 2.x plug-in as a DAW does and print its identity, pins, parameters and programs");
    command->add_option("plugin", *path, "the plug-in binary (.so, .dll)")->required();
    command->callback([path, &exitCode] { exitCode = runInfoCommand(*path, std::cout, std::cerr); });
}

}  // namespace quelmar

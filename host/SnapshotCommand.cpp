/*
 * Turns a plug-in's editor into a PNG without opening a window. The callback registered by
 * addSnapshotCommand parses the --set texts and then calls runSnapshotCommand once. That function
 * works in a fixed order: output check, plug-in start, parameter values, editor size, drawing into
 * a buffer of that size, PNG. The first step that fails ends it with status 1, so the PNG is
 * written only after a picture was drawn.
 */
#include "host/SnapshotCommand.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "host/CommandLine.h"
#include "host/Commands.h"
#include "host/OutputFile.h"
#include "host/PluginHost.h"
#include "host/PngFile.h"
#include "vst2/QuelmarExtensions.h"

namespace quelmar {

// Splits at the first '=': "12=0.5" gives {12, 0.5}, while "12", "=0.5" and "12=" give nothing.
// Each number must use up its whole side, so "12x=0.5" fails where strtol stops at the x.
std::optional<std::pair<int, float>> parseParameterSetting(const std::string& text) {
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) return std::nullopt;
    const std::string indexText = text.substr(0, equals);
    const std::string valueText = text.substr(equals + 1);
    char* end = nullptr;
    const long index = std::strtol(indexText.c_str(), &end, 10);
    // The bound makes the later cast to int lossless and also catches overflow, for which strtol
    // gives LONG_MAX. The plug-in's real parameter count is checked in runSnapshotCommand.
    if (*end != '\0' || index < 0 || index > 1'000'000) return std::nullopt;
    const float value = std::strtof(valueText.c_str(), &end);
    if (*end != '\0') return std::nullopt;
    return std::pair<int, float>{static_cast<int>(index), value};
}

int runSnapshotCommand(const SnapshotOptions& options, std::ostream& out, std::ostream& err) {
    // Checked before the plug-in is loaded, so a run whose output would replace the plug-in binary
    // ends with nothing written.
    if (const auto conflict = outputConflict(options.output, {{options.plugin, "the plug-in"}})) {
        err << "quelmar-host: -o " << *conflict << '\n';
        return 1;
    }
    PluginHost host;
    if (!startForEditor(host, options.plugin, options.program, err)) return 1;
    AEffect* effect = host.effect();
    // Settings go out in the given order, so of two for the same index the last one stands.
    for (const auto& [index, value] : options.values) {
        if (index >= effect->numParams) {
            err << "quelmar-host: parameter " << index << " does not exist (0 to " << effect->numParams - 1 << ")\n";
            return 1;
        }
        host.setParameter(index, value);
    }

    // The plug-in hands back a pointer to a rectangle it owns, so nothing is freed here.
    ERect* rect = nullptr;
    if (host.dispatch(effEditGetRect, 0, 0, &rect) == 0 || !rect) {
        err << "quelmar-host: the plug-in does not tell the size of its editor\n";
        return 1;
    }
    const int width = rect->right - rect->left;
    const int height = rect->bottom - rect->top;
    // Must come before the sizes are cast to size_t, where a negative one would turn into a huge
    // allocation.
    if (width <= 0 || height <= 0) {
        err << "quelmar-host: the editor's rectangle is empty\n";
        return 1;
    }
    std::vector<uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    // The request only borrows the pixel buffer, which has to stay alive and unresized until the
    // dispatch returns.
    QuelmarEditorSnapshot request{width, height, pixels.data()};
    if (host.dispatch(effVendorSpecific, kQuelmarSnapshotRequest, sizeof request, &request) != 1) {
        err << "quelmar-host: the plug-in cannot draw its editor offscreen (only Quelmar can)\n";
        return 1;
    }
    if (!writePngFile(options.output, width, height, pixels.data())) {
        err << "quelmar-host: cannot write " << options.output << '\n';
        return 1;
    }
    out << "Wrote " << options.output << " (" << width << " x " << height << ")\n";
    return 0;
}

void addSnapshotCommand(CLI::App& app, int& exitCode) {
    // These outlive this function because the callback runs later, during parsing: CLI11 writes
    // into the objects and the lambda's copies of the pointers keep them alive.
    auto options = std::make_shared<SnapshotOptions>();
    auto settings = std::make_shared<std::vector<std::string>>();
    auto program = std::make_shared<int>(0);
    CLI::App* command = app.add_subcommand("snapshot", "Draw a plug-in's editor headless into a PNG file");
    command->add_option("plugin", options->plugin, "the plug-in binary (.so, .dll)")->required();
    command->add_option("-o,--output", options->output, "the PNG file to write")->required();
    CLI::Option* programOption =
        command->add_option("--program", *program, "select this program first (index from 0)")
            ->check(wholeNumber(0, INT32_MAX));
    command->add_option("--set", *settings, "then set a parameter, INDEX=VALUE (repeatable)");
    command->callback([options, settings, program, programOption, &exitCode] {
        options->program.reset();
        // The count tells "--program 0" from no option at all, since *program is 0 in both cases.
        if (programOption->count() > 0) options->program = *program;
        options->values.clear();
        for (const std::string& text : *settings) {
            const auto setting = parseParameterSetting(text);
            if (!setting) {
                std::cerr << "quelmar-host: --set wants INDEX=VALUE, not \"" << text << "\"\n";
                exitCode = 1;
                return;
            }
            options->values.push_back(*setting);
        }
        exitCode = runSnapshotCommand(*options, std::cout, std::cerr);
    });
}

}  // namespace quelmar

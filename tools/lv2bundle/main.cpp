// quelmar-lv2bundle FOLDER FACTORY_BANK BINARY: writes the LV2 bundle's manifest.ttl and
// Quelmar.ttl into FOLDER. The control ports come from the instrument's parameter table
// (lv2/Instrument.h), the presets and the port defaults from the factory bank, so none of
// them is ever written by hand. BINARY is the file name of the plug-in binary in FOLDER,
// which also holds the editor.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lv2/Instrument.h"
#include "lv2/Uris.h"

namespace {

using namespace quelmar::lv2;

// Turtle prefixes hold for one document only, so both generated files begin with this block. A
// term with a new prefix needs its line here first.
const char* const kPrefixes =
    "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi:  <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time:  <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n\n";

// A Turtle decimal, the same in every locale, that reads back as the same float.
std::string number(float value) {
    char text[32];
    // Without a precision to_chars gives the shortest digits that read back as the same float, and
    // it ignores the locale. The fixed format avoids an exponent, which Turtle would read as a
    // double instead of a decimal.
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
    std::string s(text, end);
    // A whole number prints without a point, and Turtle would take 1 for an integer; 1.0 is a
    // decimal.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// Escapes quotes and backslashes, the latter because they start an escape in Turtle. Line breaks
// pass through as they are, so the text must not hold any: this short string form cannot span
// lines.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Adds the brackets and escapes nothing, so the URI must already be free of spaces and angle
// brackets.
std::string iri(const std::string& uri) {
    return "<" + uri + ">";
}

// Programs count from 0 in the code and from 1 in the URI. manifest and pluginData both build the
// URI here, which is what ties a preset's entry in one file to its data in the other.
std::string presetUri(int program) {
    return kPresetUriPrefix + std::to_string(program + 1);
}

// Builds the short file that hosts read first to find out what the bundle holds; rdfs:seeAlso
// sends them to Quelmar.ttl for the rest. The binary's name goes in unescaped as a relative
// reference, so it must be valid inside angle brackets.
std::string manifest(const std::string& binary) {
    std::ostringstream out;
    out << kPrefixes;
    out << iri(kPluginUri) << "\n    a lv2:Plugin ;\n    lv2:binary <" << binary << "> ;\n    rdfs:seeAlso <Quelmar.ttl> .\n\n";
    // The editor lives in the plug-in's binary and reaches the instrument through instance
    // access; hosts embed it in a window of theirs and drive it by idle calls.
    out << iri(kUiUri) << "\n    a ui:X11UI ;\n    ui:binary <" << binary << "> ;\n"
        << "    lv2:requiredFeature ui:parent , ui:idleInterface , <http://lv2plug.in/ns/ext/instance-access> ;\n"
        << "    lv2:optionalFeature ui:resize ;\n    lv2:extensionData ui:idleInterface .\n\n";
    // Each preset must be announced here, or a host would not learn of it from the manifest; its
    // label and values follow in pluginData.
    for (int n = 0; n < kProgramCount; ++n)
        out << iri(presetUri(n)) << "\n    a pset:Preset ;\n    lv2:appliesTo " << iri(kPluginUri)
            << " ;\n    rdfs:seeAlso <Quelmar.ttl> .\n\n";
    return out.str();
}

// Continues a port list that is already open: the text starts with a comma and ends without a full
// stop. The caller must have written at least one port before and must close the statement
// afterwards.
void controlPort(std::ostringstream& out, unsigned portIndex, const PortParameter& port, float defaultValue) {
    out << " , [\n        a lv2:InputPort , lv2:ControlPort ;\n        lv2:index " << portIndex
        << " ;\n        lv2:symbol " << quoted(port.symbol) << " ;\n        lv2:name " << quoted(port.name)
        << " ;\n        lv2:default " << number(portValueOf(port, defaultValue))
        << " ;\n        lv2:minimum 0.0 ;\n        lv2:maximum 1.0";
    if (port.kind == PortKind::toggle) out << " ;\n        lv2:portProperty lv2:toggled";
    if (port.kind == PortKind::enumeration) {
        // The scale points follow as one comma-separated list, so an enumeration port needs at
        // least one point for the Turtle to be valid.
        out << " ;\n        lv2:portProperty lv2:enumeration ;\n        lv2:scalePoint";
        for (std::size_t k = 0; k < port.points.size(); ++k)
            out << (k ? " ,\n            " : " ") << "[ rdfs:label " << quoted(port.points[k].label) << " ; rdf:value "
                << number(port.points[k].value) << " ]";
    }
    out << "\n    ]";
}

// Writes the plug-in's full description and then the data of its presets. The bank is indexed
// without a check, so it must hold at least kProgramCount programs.
std::string pluginData(const std::vector<BankProgram>& bank) {
    const std::vector<PortParameter>& ports = portParameters();
    std::ostringstream out;
    out << kPrefixes;
    out << iri(kPluginUri) << "\n"
        << "    a lv2:Plugin , lv2:InstrumentPlugin ;\n"
        << "    doap:name \"Quelmar\" ;\n"
        << "    doap:maintainer [ foaf:name \"Tollen\" ] ;\n"
        << "    lv2:minorVersion 0 ;\n    lv2:microVersion 0 ;\n"
        << "    lv2:requiredFeature urid:map ;\n"
        << "    lv2:optionalFeature lv2:hardRTCapable ;\n"
        << "    lv2:extensionData state:interface ;\n"
        << "    ui:ui " << iri(kUiUri) << " ;\n"
        << "    lv2:port [\n"
        << "        a lv2:InputPort , atom:AtomPort ;\n"
        << "        atom:bufferType atom:Sequence ;\n"
        << "        atom:supports midi:MidiEvent , time:Position ;\n"
        << "        lv2:designation lv2:control ;\n"
        << "        lv2:index " << kEventsPort << " ;\n"
        << "        lv2:symbol \"events\" ;\n        lv2:name \"MIDI In\"\n    ] , [\n"
        << "        a lv2:OutputPort , lv2:AudioPort ;\n"
        << "        lv2:index " << kLeftPort << " ;\n"
        << "        lv2:symbol \"out_left\" ;\n        lv2:name \"Quelmar L\"\n    ] , [\n"
        << "        a lv2:OutputPort , lv2:AudioPort ;\n"
        << "        lv2:index " << kRightPort << " ;\n"
        << "        lv2:symbol \"out_right\" ;\n        lv2:name \"Quelmar R\"\n    ]";
    // The defaults are the values the instrument starts with: program 1 of the factory bank.
    for (std::size_t i = 0; i < ports.size(); ++i)
        controlPort(out, kFirstControlPort + static_cast<unsigned>(i), ports[i],
                    bank[0].values[static_cast<std::size_t>(ports[i].index)]);
    // Ends the plug-in's statement, which has been one long list of properties since its URI; the
    // presets are statements of their own.
    out << " .\n\n";

    // A preset selects its program and sets every control to the program's value.
    for (int n = 0; n < kProgramCount; ++n) {
        const BankProgram& program = bank[static_cast<std::size_t>(n)];
        // The state keeps the program number counted from 0, while the URI counts from 1: the
        // first preset's URI ends in 1 and its state is 0.
        out << iri(presetUri(n)) << "\n    a pset:Preset ;\n    lv2:appliesTo " << iri(kPluginUri)
            << " ;\n    rdfs:label " << quoted(program.name) << " ;\n    state:state [\n        "
            << iri(kProgramStateUri) << " \"" << n << "\"^^xsd:int\n    ] ;\n    lv2:port";
        // Presets name ports by symbol, so these must be the same symbols controlPort writes. The
        // value is looked up by the port's parameter index, not by its place in the list.
        for (std::size_t i = 0; i < ports.size(); ++i)
            out << (i ? " , " : " ") << "[\n        lv2:symbol " << quoted(ports[i].symbol) << " ;\n        pset:value "
                << number(portValueOf(ports[i], program.values[static_cast<std::size_t>(ports[i].index)])) << "\n    ]";
        out << " .\n\n";
    }
    return out.str();
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing before the test makes errors in writing the last buffered bytes count too. After a
    // failed open the output is ignored and the test fails as well.
    file.close();
    if (!file) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FOLDER FACTORY_BANK BINARY\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    std::vector<BankProgram> bank;
    // The bank is read before any output is opened, so an unreadable bank leaves the folder as it
    // was.
    if (!readBank(argv[2], bank)) {
        std::fprintf(stderr, "cannot read the factory bank %s\n", argv[2]);
        return 1;
    }
    // The folder must exist, since opening a file does not create it. If the manifest fails, the
    // second file is not attempted and an older one stays in place.
    const bool ok = writeFile(folder + "/manifest.ttl", manifest(argv[3])) && writeFile(folder + "/Quelmar.ttl", pluginData(bank));
    return ok ? 0 : 1;
}

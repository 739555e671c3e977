#pragma once
// quelmar-host info: loads a VST 2.x plug-in as a DAW does and prints what a host learns of it.
#include <ostream>
#include <string>

namespace quelmar {

class PluginHost;

// Prints identity, flags, unique ID, pins, every parameter (name, label, display text, value)
// and every program name of a started plug-in; for Quelmar also whether it found its default
// bank (a "Status:" line before the programs). Texts are quoted, with unprintable bytes escaped.
void printPluginInfo(PluginHost& host, std::ostream& out);

// Loads path, starts it at 44100 Hz with blocks of 512, prints its information and unloads it.
// Returns the exit status: 0, or 1 with a message on err when the plug-in cannot be loaded.
int runInfoCommand(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace quelmar

#pragma once
// The names by which hosts know Quelmar's LV2 plug-in, its editor, its presets and the parts of
// its saved state. Stable: projects and presets refer to them.
namespace quelmar::lv2 {

inline constexpr const char* kPluginUri = "urn:tollen:quelmar";
inline constexpr const char* kUiUri = "urn:tollen:quelmar#ui";
// Preset n (1..64) of the factory bank is kPresetUriPrefix followed by n.
inline constexpr const char* kPresetUriPrefix = "urn:tollen:quelmar#preset-";

// State: the whole bank as bank-file text, the selected program, and the control port values
// the plug-in had last seen from the host (so a restored project does not take the host's
// unchanged controls for changes).
inline constexpr const char* kBankStateUri = "urn:tollen:quelmar#bank";
inline constexpr const char* kProgramStateUri = "urn:tollen:quelmar#program";
inline constexpr const char* kPortsStateUri = "urn:tollen:quelmar#ports";

// Port indices: the event input, the two outputs, then one control port per entry of
// portParameters() in order.
inline constexpr unsigned kEventsPort = 0;
inline constexpr unsigned kLeftPort = 1;
inline constexpr unsigned kRightPort = 2;
inline constexpr unsigned kFirstControlPort = 3;

}  // namespace quelmar::lv2

-- Run by check-ardour.sh through ardour7-lua: a new session, an audio track with Quelmar as
-- its instrument, what Ardour sees of it, and its state in the saved session.
local folder = arg[1]
local s = create_session(folder, "quelmar", 48000)
assert(s, "no session")
local p = ARDOUR.LuaAPI.new_plugin(s, "urn:tollen:quelmar", ARDOUR.PluginType.LV2, "")
assert(not p:isnil(), "Ardour did not load urn:tollen:quelmar")
local track = s:new_audio_track(1, 2, nil, 1, "Quelmar", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
assert(track:front():add_processor_by_index(p, 0, nil, true) == 0, "not added to the track")
local info = p:to_insert():plugin(0):get_info()
assert(info:is_instrument(), "not an instrument")
assert(info.n_inputs:n_midi() == 1 and info.n_outputs:n_audio() == 2, "not MIDI in, two audio outputs")
local presets = 0
for _ in info:get_presets(false):iter() do presets = presets + 1 end
assert(presets == 64, presets .. " presets")
s:save_state("", false, false, false, false, false)
close_session()
print("Ardour: an instrument with a MIDI input, two audio outputs and " .. presets .. " presets")

-- One step of the Ardour session test (ardour_test.sh), run by
-- ardour7-lua on Ardour's dummy audio backend (the engine in the process):
--   ardour7-lua ardour_session.lua save DIR TYPE URI NAME=VALUE...
--       a new session in DIR with one stereo track, the plugin (TYPE "LV2"
--       or "VST3", by its URI or unique id) on it, each NAME=VALUE set
--       through the plugin's parameter of that name; saved. An LV2 plugin
--       goes on a mono track too, where Ardour feeds the one channel to
--       both of its inputs (so a guitar needs no mono variant of it)
--   ardour7-lua ardour_session.lua check DIR NAME=VALUE...
--       the session in DIR loaded again: the track's plugin has each value
-- Either way the engine is stopped before the interpreter exits, which
-- Ardour needs to quit cleanly.
local mode, dir = arg[1], arg[2]
local session_name = "airtest"
local track_name = "Guitar"

-- The plugin's control inputs by name, each with the number Ardour's API
-- takes: its place among all the controls, outputs included, not its port.
local function controls(insert)
  local plugin = insert:plugin(0)
  local by_name, n = {}, 0
  for j = 0, plugin:parameter_count() - 1 do
    if plugin:parameter_is_control(j) then
      if plugin:parameter_is_input(j) then by_name[plugin:parameter_label(j)] = n end
      n = n + 1
    end
  end
  return by_name
end

local function assignments(from)
  local list = {}
  for i = from, #arg do
    local name, value = arg[i]:match("^([^=]+)=(.+)$")
    assert(name, "not NAME=VALUE: " .. arg[i])
    list[#list + 1] = { name = name, value = tonumber(value) }
  end
  return list
end

local function save()
  local type_name, id = arg[3], arg[4]
  assert(create_session(dir, session_name, 48000), "cannot create a session in " .. dir)
  local tracks = Session:new_audio_track(2, 2, nil, 1, track_name, ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true)
  assert(tracks:size() == 1, "no stereo track")
  local track = tracks:front()
  local proc = ARDOUR.LuaAPI.new_plugin(Session, id, ARDOUR.PluginType[type_name], "")
  assert(not proc:isnil(), "Ardour cannot load " .. type_name .. " " .. id)
  assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "the track does not take the plugin")
  local insert = proc:to_insert()
  assert(insert:input_streams():n_audio() == 2 and insert:output_streams():n_audio() == 2,
         "the plugin does not run stereo on the stereo track")
  local by_name = controls(insert)
  for _, a in ipairs(assignments(5)) do
    assert(by_name[a.name], "the plugin has no parameter " .. a.name)
    assert(ARDOUR.LuaAPI.set_plugin_insert_param(insert, by_name[a.name], a.value), "cannot set " .. a.name)
  end
  if type_name == "LV2" then
    local mono = Session:new_audio_track(1, 2, nil, 1, "Mono guitar", ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true):front()
    local on_mono = ARDOUR.LuaAPI.new_plugin(Session, id, ARDOUR.PluginType[type_name], "")
    assert(mono:add_processor_by_index(on_mono, 0, nil, true) == 0, "the mono track does not take the plugin")
    local mono_insert = on_mono:to_insert()
    assert(mono_insert:input_streams():n_audio() == 1 and mono_insert:output_streams():n_audio() == 2,
           "the plugin does not run mono in, stereo out on the mono track")
    -- Each plugin input's buffer: the track's one channel for both.
    local map = mono_insert:input_map(0)
    local audio = ARDOUR.DataType("audio")
    assert(map:get(audio, 0) == 0 and map:get(audio, 1) == 0, "the mono channel does not feed both inputs")
    print("mono track: the one channel feeds both inputs")
  end
  -- A few cycles of the engine, so that the plugin has the values, as it
  -- would after a person set them, before the session asks for its state:
  -- counted in the samples the engine processed, however slow it runs.
  local from, block = AudioEngine:processed_samples(), Session:get_block_size()
  for _ = 1, 6000 do
    if AudioEngine:processed_samples() >= from + 4 * block then break end
    ARDOUR.LuaAPI.usleep(10000)
  end
  assert(AudioEngine:processed_samples() >= from + 4 * block, "the engine ran no four cycles within a minute")
  assert(Session:save_state("", false, false, false, false, false) == 0, "the session was not saved")
  print("saved " .. type_name .. " " .. id .. " on track " .. track_name)
end

local function check()
  assert(load_session(dir, session_name), "cannot load the session in " .. dir)
  local track = Session:route_by_name(track_name)
  assert(not track:isnil(), "the session has no track " .. track_name)
  local proc = track:nth_plugin(0)
  assert(not proc:isnil(), "the track has no plugin")
  local insert = proc:to_insert()
  local by_name = controls(insert)
  local wrong = {}
  for _, a in ipairs(assignments(3)) do
    assert(by_name[a.name], "the plugin has no parameter " .. a.name)
    local value = ARDOUR.LuaAPI.get_plugin_insert_param(insert, by_name[a.name], false)
    print(string.format("%s = %g (saved %g)", a.name, value, a.value))
    if math.abs(value - a.value) > 1e-6 * math.max(1, math.abs(a.value)) then wrong[#wrong + 1] = a.name end
  end
  assert(#wrong == 0, "not restored: " .. table.concat(wrong, ", "))
end

assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy audio backend")
assert(AudioEngine:start(false) == 0, "the engine did not start")
local ok, message = pcall(mode == "save" and save or check)
if Session then close_session() end
AudioEngine:stop(false)
if not ok then
  print("FAILED: " .. tostring(message))
  os.exit(1)
end

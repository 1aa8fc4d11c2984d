// orbelle as an LV2 instrument: MIDI in through an atom sequence, the player's sound out in
// stereo at the host's rate, the bank and patch map as file parameters that the host shows and
// keeps with its session. Each instance runs an engine of its own (engine.h); a new bank or map
// is read and its engine started on the host's worker thread, then swapped in.
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "messages/report.h"
#include "plugins/lv2/engine.h"
#include "live/sounds.h"

namespace {

constexpr char plugin_uri[] = "urn:orbelle:instrument";
constexpr char bank_uri[] = "urn:orbelle:instrument#bank";
constexpr char patches_uri[] = "urn:orbelle:instrument#patches";

enum Port : uint32_t { control_port = 0, notify_port = 1, left_port = 2, right_port = 3, latency_port = 4 };

// Paths handed to the worker fit here, so that a request of both (2 KiB) fits the small rings
// hosts give their workers; a longer one is refused.
constexpr size_t path_room = 1024;

struct Uris {
  LV2_URID atom_path, atom_urid, atom_object, atom_sequence, midi_event;
  LV2_URID patch_set, patch_get, patch_property, patch_value;
  LV2_URID bank, patches;

  explicit Uris(LV2_URID_Map* map) {
    auto m = [map](const char* uri) { return map->map(map->handle, uri); };
    atom_path = m(LV2_ATOM__Path);
    atom_urid = m(LV2_ATOM__URID);
    atom_object = m(LV2_ATOM__Object);
    atom_sequence = m(LV2_ATOM__Sequence);
    midi_event = m(LV2_MIDI__MidiEvent);
    patch_set = m(LV2_PATCH__Set);
    patch_get = m(LV2_PATCH__Get);
    patch_property = m(LV2_PATCH__property);
    patch_value = m(LV2_PATCH__value);
    bank = m(bank_uri);
    patches = m(patches_uri);
  }
};

// An engine with the files it was made from: made off the audio thread, swapped in whole.
struct Loaded {
  std::unique_ptr<orbelle_lv2::Engine> engine;
  std::string bank, patches;  // empty: the default
};

// What run() asks of the worker: load these two files, or let an old engine go.
struct WorkLoad {
  char bank[path_room];
  char patches[path_room];
};
struct WorkRelease {
  Loaded* loaded;
};

std::unique_ptr<Loaded> load(const std::string& bank, const std::string& patches, int rate_hz, std::string& error) {
  messages::Collect report;
  std::optional<live::Sounds> sounds = live::chosen_sounds(bank, patches, 0, report);
  if (!sounds) {
    error = report.text(messages::Kind::error);
    return nullptr;
  }
  auto loaded = std::make_unique<Loaded>();
  loaded->engine = std::make_unique<orbelle_lv2::Engine>(std::move(*sounds), rate_hz);
  if (!loaded->engine->start(error)) return nullptr;
  loaded->bank = bank;
  loaded->patches = patches;
  return loaded;
}

struct Plugin {
  Uris uris;
  LV2_Worker_Schedule* schedule;
  LV2_Log_Logger logger{};
  LV2_Atom_Forge forge{};
  int rate_hz;

  const LV2_Atom_Sequence* control = nullptr;
  LV2_Atom_Sequence* notify = nullptr;
  float* left = nullptr;
  float* right = nullptr;
  float* latency = nullptr;

  std::unique_ptr<Loaded> loaded;
  uint64_t frame = 0;  // the current engine's frames rendered
  // The audio thread's view of the files asked for, which the next load gets.
  WorkLoad asked{};
  bool tell_parameters = false;

  Plugin(LV2_URID_Map* map, LV2_Worker_Schedule* schedule, int rate_hz)
      : uris(map), schedule(schedule), rate_hz(rate_hz) {
    lv2_atom_forge_init(&forge, map);
  }

  void error(const std::string& text) { lv2_log_error(&logger, "orbelle: %s\n", text.c_str()); }

  void swap_in(std::unique_ptr<Loaded> next) {
    loaded = std::move(next);
    frame = 0;
    tell_parameters = true;
  }

  void write_parameter(LV2_URID property, const std::string& value) {
    lv2_atom_forge_frame_time(&forge, 0);
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_object(&forge, &object, 0, uris.patch_set);
    lv2_atom_forge_key(&forge, uris.patch_property);
    lv2_atom_forge_urid(&forge, property);
    lv2_atom_forge_key(&forge, uris.patch_value);
    lv2_atom_forge_path(&forge, value.c_str(), uint32_t(value.size()));
    lv2_atom_forge_pop(&forge, &object);
  }

  // A patch:Set of one of the two files: the worker loads the pair.
  void set_parameter(const LV2_Atom_Object* object) {
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(object, uris.patch_property, &property, uris.patch_value, &value, 0);
    if (!property || property->type != uris.atom_urid || !value || value->type != uris.atom_path) return;
    LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
    char* slot = key == uris.bank ? asked.bank : key == uris.patches ? asked.patches : nullptr;
    if (!slot) return;
    const char* path = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
    size_t length = strnlen(path, value->size);
    if (length >= path_room) return;
    std::memcpy(slot, path, length);
    slot[length] = 0;
    schedule->schedule_work(schedule->handle, sizeof asked, &asked);
  }

  void run(uint32_t frames) {
    const uint32_t notify_capacity = notify->atom.size;
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(notify), notify_capacity);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&forge, &sequence, 0);
    if (latency && loaded) *latency = float(loaded->engine->latency_frames());

    LV2_ATOM_SEQUENCE_FOREACH(control, event) {
      if (event->body.type == uris.midi_event) {
        if (loaded && event->time.frames >= 0)
          loaded->engine->put(frame + std::min(uint64_t(event->time.frames), uint64_t(frames)),
                              static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&event->body)), event->body.size);
      } else if (event->body.type == uris.atom_object) {
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
        if (object->body.otype == uris.patch_set) set_parameter(object);
        if (object->body.otype == uris.patch_get) tell_parameters = true;
      }
    }
    if (tell_parameters && loaded) {
      write_parameter(uris.bank, loaded->bank);
      write_parameter(uris.patches, loaded->patches);
      tell_parameters = false;
    }
    lv2_atom_forge_pop(&forge, &sequence);

    if (loaded) {
      loaded->engine->render(left, right, frames);
      frame += frames;
    } else {
      std::memset(left, 0, frames * sizeof(float));
      std::memset(right, 0, frames * sizeof(float));
    }
  }
};

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  LV2_URID_Map* map = nullptr;
  LV2_Worker_Schedule* schedule = nullptr;
  LV2_Log_Log* log = nullptr;
  for (int i = 0; features && features[i]; ++i) {
    if (!std::strcmp(features[i]->URI, LV2_URID__map)) map = static_cast<LV2_URID_Map*>(features[i]->data);
    if (!std::strcmp(features[i]->URI, LV2_WORKER__schedule))
      schedule = static_cast<LV2_Worker_Schedule*>(features[i]->data);
    if (!std::strcmp(features[i]->URI, LV2_LOG__log)) log = static_cast<LV2_Log_Log*>(features[i]->data);
  }
  if (!map || !schedule || rate < 1 || rate > 1e6) return nullptr;
  auto plugin = std::make_unique<Plugin>(map, schedule, int(rate + 0.5));
  lv2_log_logger_init(&plugin->logger, map, log);
  std::string problem;
  plugin->loaded = load("", "", plugin->rate_hz, problem);
  if (!plugin->loaded) {
    plugin->error(problem);
    return nullptr;
  }
  return plugin.release();
}

void connect_port(LV2_Handle instance, uint32_t port, void* data) {
  Plugin& plugin = *static_cast<Plugin*>(instance);
  switch (port) {
    case control_port: plugin.control = static_cast<const LV2_Atom_Sequence*>(data); break;
    case notify_port: plugin.notify = static_cast<LV2_Atom_Sequence*>(data); break;
    case left_port: plugin.left = static_cast<float*>(data); break;
    case right_port: plugin.right = static_cast<float*>(data); break;
    case latency_port: plugin.latency = static_cast<float*>(data); break;
  }
}

void run(LV2_Handle instance, uint32_t frames) { static_cast<Plugin*>(instance)->run(frames); }

void cleanup(LV2_Handle instance) { delete static_cast<Plugin*>(instance); }

LV2_Worker_Status work(LV2_Handle instance, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       uint32_t size, const void* data) {
  Plugin& plugin = *static_cast<Plugin*>(instance);
  if (size == sizeof(WorkRelease)) {
    delete static_cast<const WorkRelease*>(data)->loaded;
    return LV2_WORKER_SUCCESS;
  }
  if (size != sizeof(WorkLoad)) return LV2_WORKER_ERR_UNKNOWN;
  const auto& asked = *static_cast<const WorkLoad*>(data);
  std::string problem;
  std::unique_ptr<Loaded> next = load(asked.bank, asked.patches, plugin.rate_hz, problem);
  if (!next) {
    plugin.error(problem);
    return LV2_WORKER_ERR_UNKNOWN;
  }
  WorkRelease response{next.release()};
  return respond(handle, sizeof response, &response);
}

LV2_Worker_Status work_response(LV2_Handle instance, uint32_t size, const void* data) {
  Plugin& plugin = *static_cast<Plugin*>(instance);
  if (size != sizeof(WorkRelease)) return LV2_WORKER_ERR_UNKNOWN;
  std::unique_ptr<Loaded> next(static_cast<const WorkRelease*>(data)->loaded);
  // The old engine's thread is ended and joined on the worker's thread, not here.
  WorkRelease old{plugin.loaded.release()};
  plugin.swap_in(std::move(next));
  plugin.schedule->schedule_work(plugin.schedule->handle, sizeof old, &old);
  return LV2_WORKER_SUCCESS;
}

// A path as the host keeps it in a session (abstract where the host maps paths), and back.
std::string mapped_path(const LV2_Feature* const* features, const std::string& path, bool to_abstract) {
  for (int i = 0; features && features[i]; ++i) {
    if (std::strcmp(features[i]->URI, LV2_STATE__mapPath) != 0) continue;
    auto* map = static_cast<LV2_State_Map_Path*>(features[i]->data);
    char* mapped = to_abstract ? map->abstract_path(map->handle, path.c_str())
                               : map->absolute_path(map->handle, path.c_str());
    if (!mapped) break;
    std::string result = mapped;
    std::free(mapped);
    return result;
  }
  return path;
}

LV2_State_Status save(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                      const LV2_Feature* const* features) {
  Plugin& plugin = *static_cast<Plugin*>(instance);
  if (!plugin.loaded) return LV2_STATE_SUCCESS;
  const std::pair<LV2_URID, const std::string*> files[] = {{plugin.uris.bank, &plugin.loaded->bank},
                                                           {plugin.uris.patches, &plugin.loaded->patches}};
  for (auto [key, path] : files) {
    if (path->empty()) continue;  // the default is kept as no value
    std::string kept = mapped_path(features, *path, true);
    store(handle, key, kept.c_str(), kept.size() + 1, plugin.uris.atom_path,
          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  }
  return LV2_STATE_SUCCESS;
}

LV2_State_Status restore(LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                         const LV2_Feature* const* features) {
  Plugin& plugin = *static_cast<Plugin*>(instance);
  auto value = [&](LV2_URID key) {
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* data = retrieve(handle, key, &size, &type, &flags);
    if (!data || type != plugin.uris.atom_path || size == 0) return std::string();
    return mapped_path(features, std::string(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), size)),
                       false);
  };
  std::string bank = value(plugin.uris.bank), patches = value(plugin.uris.patches);
  std::string problem;
  // The host calls this where run() is not running: the engine is swapped at once.
  std::unique_ptr<Loaded> next = load(bank, patches, plugin.rate_hz, problem);
  if (!next) {
    plugin.error(problem);
    return LV2_STATE_ERR_UNKNOWN;
  }
  plugin.swap_in(std::move(next));
  std::memset(&plugin.asked, 0, sizeof plugin.asked);
  std::strncpy(plugin.asked.bank, bank.c_str(), path_room - 1);
  std::strncpy(plugin.asked.patches, patches.c_str(), path_room - 1);
  return LV2_STATE_SUCCESS;
}

const void* extension_data(const char* uri) {
  static const LV2_Worker_Interface worker = {work, work_response, nullptr};
  static const LV2_State_Interface state = {save, restore};
  if (!std::strcmp(uri, LV2_WORKER__interface)) return &worker;
  if (!std::strcmp(uri, LV2_STATE__interface)) return &state;
  return nullptr;
}

const LV2_Descriptor descriptor = {plugin_uri, instantiate, connect_port, nullptr, run, nullptr, cleanup,
                                   extension_data};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &descriptor : nullptr;
}

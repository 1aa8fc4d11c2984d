// orbtool info: what a song's three files hold, read as the player reads them.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "player/clock.h"
#include "song/song.h"
#include "tools/command.h"
#include "tools/lib_load.h"
#include "tools/lib_register_log.h"

namespace {

struct InfoOptions {
  std::string base_name;
  bool json = false;
  uint32_t imf_rate_hz = 0;
};

// A name as a JSON string: the stored bytes up to the first NUL, at most the 32 of a name field
// (a name list's copy holds at most those); other bytes than printable ASCII are escaped.
std::string quoted(const char* name) {
  std::string text = "\"";
  for (uint16_t i = 0; i < node_name_bytes && name[i] != '\0'; ++i) {
    uint8_t byte = uint8_t(name[i]);
    if (byte == '"' || byte == '\\') {
      text += '\\';
      text += char(byte);
    } else if (byte < 0x20 || byte > 0x7E) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", byte);
      text += escape;
    } else {
      text += char(byte);
    }
  }
  return text + "\"";
}

// The clock counts each limit up from 0 and tests for equality after the increment, so a limit
// of 0 is reached only after 65536 counts.
uint64_t clock_limit(uint16_t limit) { return limit == 0 ? 65536u : limit; }

uint64_t sequence_ticks(const Sequence* s) {
  return clock_limit(s->bars) * clock_limit(s->beats_per_bar) * clock_limit(s->ticks_per_beat);
}

// Playback runs at the file's tempo (each file close re-hooks the timer at tempo); no seconds
// at a tempo of 0.
std::optional<double> seconds_at_tempo(uint64_t ticks) {
  if (tempo == 0) return std::nullopt;
  return double(ticks) / double(tempo);
}

std::string seconds_text(std::optional<double> seconds, const char* none) {
  if (!seconds) return none;
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", *seconds);
  return text;
}

// Loaded records: last_event + 1, where 0xFFFF means none.
unsigned event_count(const Track* track) { return uint16_t(track->last_event + 1); }

const char* json_bool(bool value) { return value ? "true" : "false"; }

void print_json(const tools::LoadedSong& loaded) {
  std::string out = "{";
  out += "\"tempo\":" + std::to_string(tempo);
  out += ",\"tempo_scale\":" + std::to_string(tempo_scale);
  out += std::string(",\"files\":{\"song\":") + json_bool(loaded.song_found) +
         ",\"bank\":" + json_bool(loaded.bank_found) +
         ",\"patch_map\":" + json_bool(loaded.patch_map_found) + "}";

  out += ",\"song\":[";
  char** entry_names = song_entry_names(&song_list);
  uint16_t entries = count_nodes(song_list.next);
  for (uint16_t i = 0; i < entries; ++i) {
    SongEntry* entry = (SongEntry*)nth_node(int16_t(i + 1), &song_list);
    Sequence* s = entry->sequence;
    out += i ? ",{" : "{";
    out += "\"id\":" + std::to_string(entry->id);
    if (s) {
      uint64_t ticks = sequence_ticks(s);
      out += ",\"sequence\":" + quoted(entry_names ? entry_names[i] : s->name);
      out += ",\"bars\":" + std::to_string(s->bars);
      out += ",\"beats_per_bar\":" + std::to_string(s->beats_per_bar);
      out += ",\"ticks_per_beat\":" + std::to_string(s->ticks_per_beat);
      out += ",\"ticks\":" + std::to_string(ticks);
      out += ",\"seconds\":" + seconds_text(seconds_at_tempo(ticks), "null");
    } else {
      out += ",\"sequence\":null,\"bars\":null,\"beats_per_bar\":null,\"ticks_per_beat\":null,"
             "\"ticks\":null,\"seconds\":null";
    }
    out += "}";
  }
  free_name_list(entry_names);
  out += "]";

  out += ",\"sequences\":[";
  build_sequence_names();
  uint16_t sequences = count_nodes(sequence_list.next);
  for (uint16_t i = 0; i < sequences; ++i) {
    Sequence* s = (Sequence*)nth_node(int16_t(i + 1), &sequence_list);
    uint64_t ticks = sequence_ticks(s);
    out += i ? ",{" : "{";
    out += "\"id\":" + std::to_string(s->id);
    out += ",\"name\":" + quoted(sequence_names ? sequence_names[i] : s->name);
    out += ",\"bars\":" + std::to_string(s->bars);
    out += ",\"beats_per_bar\":" + std::to_string(s->beats_per_bar);
    out += ",\"ticks_per_beat\":" + std::to_string(s->ticks_per_beat);
    out += ",\"ticks\":" + std::to_string(ticks);
    out += ",\"seconds\":" + seconds_text(seconds_at_tempo(ticks), "null");
    out += ",\"refs\":[";
    char** ref_names = track_ref_names(s);
    uint16_t refs = count_nodes(s->refs.next);
    for (uint16_t r = 0; r < refs; ++r) {
      TrackRef* ref = (TrackRef*)nth_node(int16_t(r + 1), &s->refs);
      Track* t = ref->track;
      out += r ? ",{" : "{";
      out += "\"id\":" + std::to_string(ref->id);
      if (t) {
        out += ",\"track\":" + quoted(ref_names ? ref_names[r] : t->name);
        out += ",\"channel\":" + std::to_string(t->channel);
        out += ",\"program\":" + std::to_string(t->program);
        out += ",\"events\":" + std::to_string(event_count(t));
      } else {
        out += ",\"track\":null,\"channel\":null,\"program\":null,\"events\":null";
      }
      out += std::string(",\"muted\":") + json_bool(ref->mute != 0) + "}";
    }
    free_name_list(ref_names);
    out += "]}";
  }
  out += "]}\n";
  std::fputs(out.c_str(), stdout);
}

void print_text(const tools::LoadedSong& loaded) {
  auto found = [](bool yes) { return yes ? "found" : "not found"; };
  std::printf("song file   %s (%s)\n", loaded.names.song.c_str(), found(loaded.song_found));
  std::printf("bank        %s (%s)\n", loaded.names.bank.c_str(), found(loaded.bank_found));
  std::printf("patch map   %s (%s)\n", loaded.names.patch_map.c_str(),
              found(loaded.patch_map_found));
  std::printf("tempo       %u ticks per second, scale %u%%\n", unsigned(tempo),
              unsigned(tempo_scale));

  std::printf("\nsong list, in play order:\n");
  char** entry_names = song_entry_names(&song_list);
  uint16_t entries = count_nodes(song_list.next);
  if (entries == 0) std::printf("  (empty)\n");
  for (uint16_t i = 0; i < entries; ++i) {
    SongEntry* entry = (SongEntry*)nth_node(int16_t(i + 1), &song_list);
    Sequence* s = entry->sequence;
    if (!s) {
      std::printf("  %3u  (no sequence has id %d)\n", unsigned(i + 1), entry->id);
      continue;
    }
    uint64_t ticks = sequence_ticks(s);
    std::printf("  %3u  %s  %u bars x %u beats x %u ticks = %llu ticks, %s s\n",
                unsigned(i + 1), quoted(entry_names ? entry_names[i] : s->name).c_str(),
                unsigned(s->bars), unsigned(s->beats_per_bar), unsigned(s->ticks_per_beat),
                (unsigned long long)ticks, seconds_text(seconds_at_tempo(ticks), "-").c_str());
  }
  free_name_list(entry_names);

  std::printf("\nsequences:\n");
  build_sequence_names();
  uint16_t sequences = count_nodes(sequence_list.next);
  if (sequences == 0) std::printf("  (none)\n");
  for (uint16_t i = 0; i < sequences; ++i) {
    Sequence* s = (Sequence*)nth_node(int16_t(i + 1), &sequence_list);
    std::printf("  %s  id %d  %u bars x %u beats x %u ticks\n",
                quoted(sequence_names ? sequence_names[i] : s->name).c_str(), s->id,
                unsigned(s->bars), unsigned(s->beats_per_bar), unsigned(s->ticks_per_beat));
    char** ref_names = track_ref_names(s);
    uint16_t refs = count_nodes(s->refs.next);
    for (uint16_t r = 0; r < refs; ++r) {
      TrackRef* ref = (TrackRef*)nth_node(int16_t(r + 1), &s->refs);
      const char* muted = ref->mute ? "  muted" : "";
      Track* t = ref->track;
      if (!t) {
        std::printf("    (no track has id %d)%s\n", ref->id, muted);
        continue;
      }
      std::printf("    %s  channel %u  program %u  events %u%s\n",
                  quoted(ref_names ? ref_names[r] : t->name).c_str(), unsigned(t->channel),
                  unsigned(t->program), event_count(t), muted);
    }
    free_name_list(ref_names);
  }
}

int run_info(const InfoOptions& options) {
  if (tools::is_register_log(options.base_name))
    return tools::info_register_log(options.base_name, options.json, options.imf_rate_hz);
  static host::Machine pc;
  tools::LoadedSong loaded = tools::load_song(pc, options.base_name);
  tools::report_load_problems(loaded, "orbtool info");
  if (!loaded.song_found || loaded.song_result == song_read_out_of_memory) return 1;
  if (options.json)
    print_json(loaded);
  else
    print_text(loaded);
  return 0;
}

void setup_info(CLI::App& app) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App* info = app.add_subcommand(
      "info", "Show a song's play order, sequences and track references, and its tempo");
  info->add_option("name", options->base_name, "base name of the song, without extension")
      ->required();
  info->add_flag("--json", options->json, "print one JSON object, for scripts");
  tools::add_imf_rate_option(*info, options->imf_rate_hz);
  info->callback([options] { tools::exit_status = run_info(*options); });
}

const tools::CommandRegistration registration(setup_info);

}  // namespace

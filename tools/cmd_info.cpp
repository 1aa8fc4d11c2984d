// orbtool info: what a song's three files hold, read as the player reads them.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "convert/register_log.h"
#include "files/whole_file.h"
#include "formats/catalog.h"
#include "player/clock.h"
#include "session/load.h"
#include "session/song_files.h"
#include "song/song.h"
#include "tools/command.h"
#include "tools/log_commands.h"
#include "tools/options.h"

namespace {

struct InfoOptions {
  session::SongChoice files;  // the name, --bank, --patches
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

// Long lists are cut: a listing of any song stays a size people can read. The player plays at
// most the first 100 references of a sequence.
constexpr size_t shown_entries = 200;
constexpr size_t shown_sequences = 200;
constexpr size_t shown_refs = 100;

size_t count_from(const ListNode* node) {
  size_t count = 0;
  for (; node; node = node->next) ++count;
  return count;
}

std::string timing_json(const Sequence* s) {
  uint64_t ticks = sequence_ticks(s);
  return ",\"bars\":" + std::to_string(s->bars) + ",\"beats_per_bar\":" + std::to_string(s->beats_per_bar) +
         ",\"ticks_per_beat\":" + std::to_string(s->ticks_per_beat) + ",\"ticks\":" + std::to_string(ticks) +
         ",\"seconds\":" + seconds_text(seconds_at_tempo(ticks), "null");
}

void print_json(const session::LoadedSong& loaded) {
  bool truncated = false;
  std::string out = "{";
  out += "\"tempo\":" + std::to_string(tempo);
  out += ",\"tempo_scale\":" + std::to_string(tempo_scale);
  out += std::string(",\"files\":{\"song\":") + json_bool(loaded.song_found) +
         ",\"bank\":" + json_bool(loaded.bank_found) +
         ",\"patch_map\":" + json_bool(loaded.patch_map_found) + "}";

  out += ",\"song\":[";
  size_t shown = 0;
  for (const ListNode* node = song_list.next; node; node = node->next, ++shown) {
    if (shown == shown_entries) {
      truncated = true;
      break;
    }
    const SongEntry* entry = static_cast<const SongEntry*>(node);
    const Sequence* s = entry->sequence;
    out += shown ? ",{" : "{";
    out += "\"id\":" + std::to_string(entry->id);
    if (s)
      out += ",\"sequence\":" + quoted(s->name) + timing_json(s);
    else
      out += ",\"sequence\":null,\"bars\":null,\"beats_per_bar\":null,\"ticks_per_beat\":null,"
             "\"ticks\":null,\"seconds\":null";
    out += "}";
  }
  out += "]";

  out += ",\"sequences\":[";
  shown = 0;
  for (const ListNode* node = sequence_list.next; node; node = node->next, ++shown) {
    if (shown == shown_sequences) {
      truncated = true;
      break;
    }
    const Sequence* s = static_cast<const Sequence*>(node);
    out += shown ? ",{" : "{";
    out += "\"id\":" + std::to_string(s->id) + ",\"name\":" + quoted(s->name) + timing_json(s);
    out += ",\"refs\":[";
    size_t r = 0;
    for (const ListNode* ref_node = s->refs.next; ref_node; ref_node = ref_node->next, ++r) {
      if (r == shown_refs) {
        truncated = true;
        break;
      }
      const TrackRef* ref = static_cast<const TrackRef*>(ref_node);
      const Track* t = ref->track;
      out += r ? ",{" : "{";
      out += "\"id\":" + std::to_string(ref->id);
      if (t) {
        out += ",\"track\":" + quoted(t->name);
        out += ",\"channel\":" + std::to_string(t->channel);
        out += ",\"program\":" + std::to_string(t->program);
        out += ",\"events\":" + std::to_string(event_count(t));
      } else {
        out += ",\"track\":null,\"channel\":null,\"program\":null,\"events\":null";
      }
      out += std::string(",\"muted\":") + json_bool(ref->mute != 0) + "}";
    }
    out += "]}";
  }
  out += std::string("],\"truncated\":") + json_bool(truncated) + "}\n";
  std::fputs(out.c_str(), stdout);
}

void print_more(size_t total, size_t shown, const char* indent) {
  if (total > shown) std::printf("%s... and %zu more\n", indent, total - shown);
}

void print_text(const session::LoadedSong& loaded) {
  // A file that is there and reads is "found"; otherwise the reason shows.
  auto found = [](const std::string& path) {
    std::string reason = files::unreadable_reason(path);
    return reason.empty() ? std::string("found") : reason;
  };
  std::printf("song file   %s (%s)\n", loaded.names.song.c_str(), found(loaded.names.song).c_str());
  std::printf("bank        %s (%s)\n", loaded.names.bank.c_str(), found(loaded.names.bank).c_str());
  std::printf("patch map   %s (%s)\n", loaded.names.patch_map.c_str(), found(loaded.names.patch_map).c_str());
  std::printf("tempo       %u ticks per second, scale %u%%\n", unsigned(tempo),
              unsigned(tempo_scale));

  std::printf("\nsong list, in play order:\n");
  if (!song_list.next) std::printf("  (empty)\n");
  size_t shown = 0;
  for (const ListNode* node = song_list.next; node && shown < shown_entries; node = node->next) {
    const SongEntry* entry = static_cast<const SongEntry*>(node);
    const Sequence* s = entry->sequence;
    ++shown;
    if (!s) {
      std::printf("  %3zu  (no sequence has id %d)\n", shown, entry->id);
      continue;
    }
    uint64_t ticks = sequence_ticks(s);
    std::printf("  %3zu  %s  %u bars x %u beats x %u ticks = %llu ticks, %s s\n", shown, quoted(s->name).c_str(),
                unsigned(s->bars), unsigned(s->beats_per_bar), unsigned(s->ticks_per_beat),
                (unsigned long long)ticks, seconds_text(seconds_at_tempo(ticks), "-").c_str());
  }
  print_more(count_from(song_list.next), shown, "  ");

  std::printf("\nsequences:\n");
  if (!sequence_list.next) std::printf("  (none)\n");
  shown = 0;
  for (const ListNode* node = sequence_list.next; node && shown < shown_sequences; node = node->next, ++shown) {
    const Sequence* s = static_cast<const Sequence*>(node);
    std::printf("  %s  id %d  %u bars x %u beats x %u ticks\n", quoted(s->name).c_str(), s->id, unsigned(s->bars),
                unsigned(s->beats_per_bar), unsigned(s->ticks_per_beat));
    size_t r = 0;
    for (const ListNode* ref_node = s->refs.next; ref_node && r < shown_refs; ref_node = ref_node->next, ++r) {
      const TrackRef* ref = static_cast<const TrackRef*>(ref_node);
      const char* muted = ref->mute ? "  muted" : "";
      const Track* t = ref->track;
      if (!t) {
        std::printf("    (no track has id %d)%s\n", ref->id, muted);
        continue;
      }
      std::printf("    %s  channel %u  program %u  events %u%s\n", quoted(t->name).c_str(), unsigned(t->channel) + 1,
                  unsigned(t->program), event_count(t), muted);
    }
    size_t refs = count_from(s->refs.next);
    if (refs > r) std::printf("    ... and %zu more, which the player does not play\n", refs - r);
  }
  print_more(count_from(sequence_list.next), shown, "  ");
}

int run_info(const InfoOptions& options) {
  if (convert::is_register_log(options.files.name))
    return tools::info_register_log(options.files.name, options.json, options.imf_rate_hz);
  const std::string& name = options.files.name;
  if (formats::file_kind(name) == formats::FileKind::midi && !std::filesystem::exists(name + ".sng")) {
    std::fprintf(stderr, "orbtool info: %s: info reads songs and register logs, not MIDI files (orbtool "
                 "import makes a song of one)\n", name.c_str());
    return 1;
  }
  tools::CommandReport report("orbtool info");
  session::SongFiles files;
  if (!files.prepare(options.files, report)) return 1;
  static host::Machine pc;
  session::LoadedSong loaded = session::load_song(pc, files.base_name());
  loaded.names = files.shown();
  // Found means there and readable: a directory or a FIFO by the name is not a file to read.
  loaded.bank_found = loaded.bank_found && files::unreadable_reason(loaded.names.bank).empty();
  loaded.patch_map_found = loaded.patch_map_found && files::unreadable_reason(loaded.names.patch_map).empty();
  session::report_load_problems(loaded, report);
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
  info->add_option("name", options->files.name, "the song: NAME, NAME.sng or a path to either; or a register log")
      ->required();
  info->add_flag("--json", options->json, "print one JSON object, for scripts");
  tools::add_imf_rate_option(*info, options->imf_rate_hz);
  tools::add_bank_options(*info, options->files);
  info->callback([options] { tools::exit_status = run_info(*options); });
}

const tools::CommandRegistration registration(setup_info);

}  // namespace

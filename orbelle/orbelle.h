/* orbelle: a YM3812 (OPL2) exact to its die, and the orbelle player of songs, MIDI files and
   register logs on it, as a C library.

   Every function may be called from any thread; one chip or one player must not be used by two
   threads at the same time, and different chips and players share nothing. Nothing here prints,
   exits the process, installs a signal handler or touches a terminal.

   Counting as people count: voices 1-9, MIDI channels 1-16, song-list entries from 1. */
#ifndef ORBELLE_ORBELLE_H
#define ORBELLE_ORBELLE_H

#include <stddef.h>
#include <stdint.h>

#define ORB_VERSION_MAJOR 0
#define ORB_VERSION_MINOR 1
#define ORB_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

/* "MAJOR.MINOR.PATCH" of the library that is linked. */
const char *orb_version(void);

/* ---- The YM3812 alone: a YM3812 at its own rate, orb_chip_rate() = 3579545 / 72 Hz. ---- */

typedef struct orb_chip orb_chip;

/* Power-on state; NULL only when out of memory. */
orb_chip *orb_chip_new(void);
void orb_chip_free(orb_chip *chip);
double orb_chip_rate(void);
/* Back to the power-on state. */
void orb_chip_reset(orb_chip *chip);
/* Register `reg` (0x00-0xFF) takes `value` before the next sample. */
void orb_chip_write(orb_chip *chip, unsigned reg, unsigned value);
/* The chip's two ports as a card decodes them: port 0 (even) selects a register, port 1 (odd)
   writes it. */
void orb_chip_write_port(orb_chip *chip, unsigned port, unsigned value);
/* The status register: IRQ, FT1 and FT2 in bits 7-5. */
unsigned orb_chip_read_status(orb_chip *chip);
/* The value last written to register `reg`. */
unsigned orb_chip_register(const orb_chip *chip, unsigned reg);
/* The next `samples` samples as the DAC gives them. The chip keeps a one-sample pipeline: the
   writes made before a sample reach it one sample later, so a new chip's first sample is the
   pipeline's (silence). */
void orb_chip_generate(orb_chip *chip, int16_t *mono, size_t samples);
/* The same samples as floats, full scale 1.0. */
void orb_chip_generate_float(orb_chip *chip, float *mono, size_t samples);
/* Voices 1-9 are the channels; 10-14 the bass drum, snare, tom-tom, top cymbal and hi-hat of
   rhythm mode. A muted voice adds nothing to the output. Returns 0, or -1 for no such voice. */
int orb_chip_mute_voice(orb_chip *chip, int voice, int muted);

/* ---- The YMF262 (OPL3) alone, at its own rate, orb_opl3_rate() = 14318180 / 288 Hz, the
   YM3812's rate. Stereo frames are A left and B right; C and D come with generate_quad. ---- */

typedef struct orb_opl3 orb_opl3;

/* Power-on state; NULL only when out of memory. */
orb_opl3 *orb_opl3_new(void);
void orb_opl3_free(orb_opl3 *chip);
double orb_opl3_rate(void);
/* Back to the power-on state. */
void orb_opl3_reset(orb_opl3 *chip);
/* Register `reg` (0x000-0x1FF, bit 8 the second array) takes `value` before the next frame. */
void orb_opl3_write(orb_opl3 *chip, unsigned reg, unsigned value);
/* The chip's four ports: bit 0 is A0 (0 selects a register, 1 writes it), bit 1 is A1 (the
   second array's address). */
void orb_opl3_write_port(orb_opl3 *chip, unsigned port, unsigned value);
/* The status register: IRQ, FT1 and FT2 in bits 7-5; the other bits read 0. */
unsigned orb_opl3_read_status(orb_opl3 *chip);
/* The value last written to register `reg` (0x000-0x1FF). */
unsigned orb_opl3_register(const orb_opl3 *chip, unsigned reg);
/* The next `frames` frames, interleaved A and B: the chip keeps no pipeline, so a write made
   before a frame is heard in it. */
void orb_opl3_generate(orb_opl3 *chip, int16_t *stereo, size_t frames);
/* The same frames with all four outputs: A, B, C, D. */
void orb_opl3_generate_quad(orb_opl3 *chip, int16_t *quad, size_t frames);
/* generate's frames as floats, full scale 1.0. */
void orb_opl3_generate_float(orb_opl3 *chip, float *stereo, size_t frames);
/* Voices 1-18 are the channels (a 4-operator voice is its first channel's); 19-23 the bass
   drum, snare, tom-tom, top cymbal and hi-hat of rhythm mode. A muted voice adds nothing to any
   output. Returns 0, or -1 for no such voice. */
int orb_opl3_mute_voice(orb_opl3 *chip, int voice, int muted);

/* ---- The player: a song (base name, or .sng), a MIDI file, or a register log (VGM, VGZ, DRO,
   IMF, WLF), as orbtool plays them. ---- */

typedef struct orb_player orb_player;

typedef struct orb_config {
  int sample_rate;      /* output rate in Hz, 8000-192000; default 48000 */
  int loops;            /* passes of the song list or the log; 0 = the format's default (a song
                           once, a log twice) */
  double fade_seconds;  /* fade after the passes; negative = the format's default (a song none,
                           a log 5 s) */
  double gain_db;       /* default 0; samples it takes past full scale are clipped */
  double tempo_percent; /* default 100; songs and MIDI files */
  int entry;            /* song-list entry to start at, from 1; default 1 */
  const char *bank;     /* NULL = beside the song (the bundled one for a MIDI file); "default" =
                           the bundled one; or a file of any bank format orbtool takes */
  const char *patches;  /* the same for the patch map */
  const void *bank_data;    /* a bank in memory instead of `bank`, of any format orbtool takes */
  size_t bank_size;
  const void *patches_data; /* a patch map in memory instead of `patches` */
  size_t patches_size;
  unsigned mute_mask;   /* bit v-1 mutes voice v (1-9, or 1-18 for an OPL3 log) */
  unsigned solo_mask;   /* bit v-1 solos voice v: every voice outside the mask is muted */
  unsigned imf_rate;    /* tick rate of an IMF file in Hz; 0 = by the name (.imf 560, .wlf 700) */
  double max_seconds;   /* a song that has not ended by then is stopped as by its stop key;
                           default 3600 */
  unsigned mute_channel_mask; /* bit c-1 mutes MIDI channel c (1-16): a voice is silent while it
                                 plays the channel's notes */
  unsigned solo_channel_mask; /* bit c-1 solos MIDI channel c: every channel outside it is muted */
  int dac;              /* non-zero keeps the DAC's own values, DC offset and all, where a sound
                           card's coupling takes it off; default 0 */
  int bank_rate;        /* the tick rate a MIDI file's chosen bank was made for, so that its
                           vibratos and sweeps keep their speed; 0 = the bundled bank's own (96),
                           another bank as it is */
} orb_config;

/* The defaults above. Call it before setting fields: fields may be added at the end. */
void orb_config_init(orb_config *config);

/* A failure returns NULL and, when `error` is not NULL, writes the message orbtool would print
   (without its command prefix) into it, cut to `error_size`. A NULL config is the defaults. */
orb_player *orb_player_open(const char *path, const orb_config *config, char *error, size_t error_size);
/* A song from its three files in memory; `ins` and `pat` may be NULL (the bank and patch map of
   the config, else none, as for a song without them beside it). */
orb_player *orb_player_open_song(const void *sng, size_t sng_size, const void *ins, size_t ins_size,
                                 const void *pat, size_t pat_size, const orb_config *config,
                                 char *error, size_t error_size);
/* A MIDI file or a register log in memory. The kind is read from the content; `name` (may be
   NULL) names it in messages, and its extension tells what content cannot: .imf (560 Hz) or
   .wlf (700 Hz). */
orb_player *orb_player_open_memory(const char *name, const void *data, size_t size, const orb_config *config,
                                   char *error, size_t error_size);
void orb_player_free(orb_player *player);

/* The next `frames` frames, interleaved left and right. Returns the frames written: fewer than
   asked only at the end, 0 after it. A mono song gives both channels the same samples; a log of
   two chips has one on each side. */
size_t orb_player_render(orb_player *player, int16_t *stereo, size_t frames);
/* The same as floats, full scale 1.0. */
size_t orb_player_render_float(orb_player *player, float *stereo, size_t frames);

/* Seconds rendered so far. */
double orb_player_position(const orb_player *player);
/* Seconds of the passes and the fade; negative when unknown. The chip's release tail (at most
   5 s) plays after it. */
double orb_player_length(const orb_player *player);
/* To `seconds` from the start, exactly as a render from the start reaches it. 0 on success. */
int orb_player_seek(orb_player *player, double seconds);

/* The output rate. */
int orb_player_sample_rate(const orb_player *player);
/* "song", "midi", "vgm", "dro" or "imf". */
const char *orb_player_kind(const orb_player *player);
/* The title: a song's first entry's sequence name, a log's tag title, else the file's name. */
const char *orb_player_title(const orb_player *player);
/* A tag by name ("title", "game", "system", "author", "date", "ripper", "notes"); NULL when the
   file has none of that name. */
const char *orb_player_tag(const orb_player *player, const char *name);

/* What reading the input said that was not an error (an import's dropped messages, a bank's
   losses), one message each, counted from 0. */
size_t orb_player_warning_count(const orb_player *player);
const char *orb_player_warning(const orb_player *player, size_t index);

/* The song list: entries from 1; 0 entries for a log. */
int orb_player_entry_count(const orb_player *player);
/* The entry playing now, from 1; 0 when none (a log, or the end). */
int orb_player_entry(const orb_player *player);
/* The name of the entry's sequence; NULL for no such entry. */
const char *orb_player_entry_name(const orb_player *player, int entry);
/* Plays on from the start of `entry`, as a render with `entry` in the config does. 0 on success. */
int orb_player_seek_entry(orb_player *player, int entry);

/* One voice as a view shows it, as of the end of the latest render. */
typedef struct orb_voice {
  int channel;   /* MIDI channel 1-16 that sounded it last; 0 none (logs: 0) */
  int program;   /* that channel's program 0-127; -1 on the percussion channel or none */
  int note;      /* MIDI key 0-127 of the note it sounds or sounded last; -1 none */
  int keyed;     /* non-zero while its note is held */
  double level;  /* its own output's peak during the latest render, 0-1 of full scale */
} orb_voice;
/* 9 voices (the chip's channels), or 18 for an OPL3 log (the YMF262's; a 4-operator voice is
   its first channel's). */
int orb_player_voice_count(const orb_player *player);
/* Voice 1-9 into `voice`. 0, or -1 for no such voice. */
int orb_player_voice(const orb_player *player, int voice, orb_voice *state);

/* Mutes the voices of the mask (bit v-1 for voice v) from the next render on, and unmutes the
   others; solo mutes all but the mask's. */
void orb_player_set_mute(orb_player *player, unsigned mute_mask);
void orb_player_set_solo(orb_player *player, unsigned solo_mask);
/* The same for MIDI channels (bit c-1 for channel c): a voice is silent while it plays a muted
   channel's notes. Songs and MIDI files. */
void orb_player_set_channel_mute(orb_player *player, unsigned mute_mask);
void orb_player_set_channel_solo(orb_player *player, unsigned solo_mask);

#ifdef __cplusplus
}
#endif

#endif

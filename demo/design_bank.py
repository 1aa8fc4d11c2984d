#!/usr/bin/env python3
"""Designs the demo's instrument bank and patch map and writes their sources.

    demo/design_bank.py        rewrites demo/bank.txt and demo/patches.txt

The build compiles those two text files; this script is how they were made: every melodic
instrument starts from its family's voice below and takes its own changes, and every instrument's
carrier level is set from the loudness it should have at velocity 100 (the `level` of a voice, in
chip steps of 0.75 dB of attenuation) and how much velocity should move it (`car_velocity_sens`).
The trims at the end were measured by the bank's loudness test and bring every melodic
instrument within a few dB of the others.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

FIELDS = [
    "mod_ksl", "car_ksl", "mod_mult", "car_mult", "feedback", "reserved_5",
    "mod_attack", "car_attack", "mod_sustain_level", "car_sustain_level", "mod_sustaining",
    "car_sustaining", "mod_decay", "car_decay", "mod_release", "car_release", "mod_level",
    "car_level", "mod_am", "car_am", "mod_vib", "car_vib", "mod_ksr", "car_ksr", "fm_synthesis",
    "mod_waveform", "car_waveform", "vibrato_depth", "vibrato_half_period", "detune",
    "mod_off_decay", "car_off_decay", "mod_off_sustain_level", "car_off_sustain_level",
    "mod_velocity_sens", "car_velocity_sens", "sweep_offset", "sweep_ticks", "reserved_38",
]
LINES = [6, 12, 18, 25, 30, 36]  # where the printed lines break, by field offset

# Level at velocity 1 of the carrier is `level` plus what velocity 100 takes away.
VELOCITY_100 = 60  # velocity_level[100]

BASE = dict(
    mod_ksl=1, car_ksl=0, mod_mult=1, car_mult=1, feedback=0, reserved_5=0,
    mod_attack=15, car_attack=15, mod_sustain_level=2, car_sustain_level=2, mod_sustaining=1,
    car_sustaining=1, mod_decay=4, car_decay=4, mod_release=6, car_release=6, mod_level=24,
    mod_am=0, car_am=0, mod_vib=0, car_vib=0, mod_ksr=0, car_ksr=0, fm_synthesis=1,
    mod_waveform=0, car_waveform=0, vibrato_depth=0, vibrato_half_period=0, detune=0,
    mod_off_decay=7, car_off_decay=7, mod_off_sustain_level=15, car_off_sustain_level=15,
    mod_velocity_sens=12, car_velocity_sens=20, sweep_offset=32, sweep_ticks=0,
    reserved_38=(0, 0, 0, 0, 0), level=8,
)

# The tick rate the bank's tick-counted settings (vibrato half periods, sweep lengths) are made
# for: the demo song's. A MIDI import scales its copy to the song's rate (tools/lib_bank_rate.h).
BANK_RATE = 96

# Every melodic voice sounds at the pitch of its key: its lowest strong partial is the note (the
# carrier's multiple and the modulator's have the note as their greatest common divisor, with
# the carrier at the note or just above it). Voices first designed with multiples that put them
# an octave or more away keep their ratio where it divides exactly, and their nearest ratio over a
# carrier of 1 where it does not:
# - an octave high, halved: Celesta, Guitar Harmonics, Piccolo, Whistle (4:2 to 2:1); a twelfth
#   high, divided by 3: Music Box (9:3 to 3:1); FX 5 (6:2 to 3:1);
# - an octave low, doubled: the bass family and Acoustic Bass, Fretless Bass, Contrabass, Timpani,
#   Tuba, Taiko Drum (1/2:1/2 to 1:1); Baritone Sax, Bassoon (1/2 modulator under 1, to 1:2);
# - inharmonic ratios whose lowest partial was 2, 3 or 4 times the note, now over a carrier of 1 at
#   the nearest ratio: Glockenspiel (7:4 to 2:1), Xylophone (5:3 to 2:1), Tinkle Bell (7:3 to
#   2:1), Agogo (5:2 to 2:1), FX 3 (9:4 to 2:1), Pad 6 (7:2 to 4:1), Woodblock (7:2 to 4:1);
# - the fundamental drowned by the modulator: Synth Brass 1 (feedback 6 to 5, modulator 4 dB
#   softer) and Orchestra Hit (feedback 7 to 6, whose noise moved the lowest peak).
# tests/tools/demo_bank_sound_test.cpp measures it on renders of held notes at two pitches.

# A singing vibrato for the modulation wheel: an eighth of four semitones at full wheel, about
# 5 Hz at BANK_RATE ticks per second.
WHEEL_VIBRATO = dict(vibrato_depth=2, vibrato_half_period=10)

FAMILIES = [
    # Pianos: struck, decaying while held; key-off stops them quickly.
    ("piano", dict(mod_mult=1, car_mult=1, feedback=3, mod_level=30, mod_decay=3, car_decay=2,
                   mod_sustain_level=4, car_sustain_level=15, mod_sustaining=0, car_sustaining=0,
                   car_release=6, mod_ksl=2, car_ksr=1, mod_velocity_sens=20, car_velocity_sens=24,
                   level=4)),
    # Chromatic percussion: bell-like multiples, clean decays.
    ("chromatic", dict(mod_mult=4, car_mult=1, feedback=1, mod_level=32, mod_decay=5, car_decay=4,
                       mod_sustain_level=6, car_sustain_level=15, mod_sustaining=0,
                       car_sustaining=0, car_release=5, level=4)),
    # Organs: additive, held at full level, quick to speak and to stop.
    ("organ", dict(fm_synthesis=0, mod_mult=2, car_mult=1, feedback=2, mod_level=16,
                   mod_sustain_level=0, car_sustain_level=0, mod_decay=0, car_decay=0,
                   mod_release=7, car_release=7, mod_off_decay=8, car_off_decay=8,
                   car_velocity_sens=8, level=12, **WHEEL_VIBRATO)),
    # Guitars: plucked, a bright attack that fades while held.
    ("guitar", dict(mod_mult=1, car_mult=1, feedback=4, mod_level=28, mod_decay=5, car_decay=3,
                    mod_sustain_level=5, car_sustain_level=15, mod_sustaining=0,
                    car_sustaining=0, car_release=6, car_velocity_sens=24, level=4)),
    # Basses: round, a little grit from feedback.
    ("bass", dict(mod_mult=1, car_mult=1, feedback=4, mod_level=24, mod_decay=4, car_decay=2,
                  mod_sustain_level=4, car_sustain_level=4, mod_sustaining=1, car_sustaining=1,
                  car_release=8, mod_off_decay=9, car_off_decay=9, car_velocity_sens=16,
                  level=4)),
    # Strings: slow bow, held, wheel vibrato.
    ("strings", dict(mod_mult=1, car_mult=1, feedback=5, mod_level=26, mod_attack=6, car_attack=6,
                     mod_sustain_level=1, car_sustain_level=1, mod_decay=2, car_decay=2,
                     car_release=5, mod_release=5, car_vib=1, mod_vib=1,
                     car_velocity_sens=12, level=8, **WHEEL_VIBRATO)),
    # Ensembles: strings and voices, broader and slower.
    ("ensemble", dict(mod_mult=1, car_mult=1, feedback=4, mod_level=30, mod_attack=5,
                      car_attack=5, mod_sustain_level=1, car_sustain_level=1, mod_decay=2,
                      car_decay=2, car_release=5, mod_release=5, car_vib=1, detune=3,
                      car_velocity_sens=12, level=8)),
    # Brass: the modulator opens with the attack, bright when played hard.
    ("brass", dict(mod_mult=1, car_mult=1, feedback=5, mod_level=22, mod_attack=8, car_attack=10,
                   mod_sustain_level=2, car_sustain_level=1, mod_decay=3, car_decay=2,
                   car_release=7, mod_velocity_sens=24, car_velocity_sens=12, level=6,
                   **WHEEL_VIBRATO)),
    # Reeds: hollow odd harmonics from the carrier's doubled multiple.
    ("reed", dict(mod_mult=1, car_mult=2, feedback=6, mod_level=26, mod_attack=9, car_attack=9,
                  mod_sustain_level=1, car_sustain_level=1, mod_decay=2, car_decay=2,
                  car_release=7, car_velocity_sens=12, level=6, **WHEEL_VIBRATO)),
    # Pipes: breathy, close to sine.
    ("pipe", dict(mod_mult=2, car_mult=1, feedback=6, mod_level=38, mod_attack=8, car_attack=8,
                  mod_sustain_level=2, car_sustain_level=0, mod_decay=2, car_decay=0,
                  car_release=7, car_vib=1, car_velocity_sens=12, level=6, **WHEEL_VIBRATO)),
    # Synth leads: bright, immediate, wheel vibrato.
    ("lead", dict(mod_mult=1, car_mult=1, feedback=6, mod_level=18, mod_sustain_level=1,
                  car_sustain_level=0, mod_decay=2, car_decay=0, car_release=7,
                  mod_waveform=1, car_waveform=0, car_velocity_sens=12, level=8,
                  vibrato_depth=3, vibrato_half_period=9)),
    # Synth pads: slow swells, long tails, a slight detune for width.
    ("pad", dict(mod_mult=1, car_mult=1, feedback=3, mod_level=32, mod_attack=4, car_attack=4,
                 mod_sustain_level=1, car_sustain_level=0, mod_decay=2, car_decay=0,
                 mod_release=5, car_release=5, mod_off_decay=5, car_off_decay=5, detune=4,
                 car_velocity_sens=8, level=8, **WHEEL_VIBRATO)),
    # Synth effects: odd multiples, tremolo, sweeps.
    ("effects", dict(mod_mult=3, car_mult=1, feedback=5, mod_level=26, mod_attack=7,
                     car_attack=7, mod_sustain_level=2, car_sustain_level=2, mod_decay=3,
                     car_decay=3, car_release=5, mod_release=5, car_am=1,
                     car_velocity_sens=12, level=8)),
    # Ethnic: plucked and bowed instruments of other traditions.
    ("ethnic", dict(mod_mult=3, car_mult=1, feedback=5, mod_level=28, mod_decay=4, car_decay=3,
                    mod_sustain_level=5, car_sustain_level=15, mod_sustaining=0,
                    car_sustaining=0, car_release=6, car_velocity_sens=20, level=4)),
    # Percussive: pitched drums and blocks, short.
    ("percussive", dict(mod_mult=1, car_mult=1, feedback=5, mod_level=22, mod_decay=6,
                        car_decay=5, mod_sustain_level=8, car_sustain_level=15,
                        mod_sustaining=0, car_sustaining=0, car_release=7,
                        car_velocity_sens=20, level=3)),
    # Sound effects: noise from full feedback, unusual multiples.
    ("sfx", dict(mod_mult=7, car_mult=1, feedback=7, mod_level=10, mod_attack=9, car_attack=9,
                 mod_sustain_level=3, car_sustain_level=2, mod_decay=3, car_decay=3,
                 car_release=6, mod_release=6, car_velocity_sens=12, level=8)),
]

# Per-program changes from the family voice, 0..127 in General MIDI order.
PROGRAMS = [
    # Piano 0-7
    ("Acoustic Grand Piano", {}),
    ("Bright Acoustic Piano", dict(mod_level=26, mod_mult=2)),
    ("Electric Grand Piano", dict(mod_mult=1, car_mult=2, feedback=2)),
    ("Honky-tonk Piano", dict(detune=6, feedback=4)),
    ("Electric Piano 1", dict(mod_mult=1, car_mult=1, mod_level=34, feedback=1, car_decay=3,
                              mod_waveform=0, car_waveform=1)),
    ("Electric Piano 2", dict(mod_mult=14, car_mult=1, mod_level=36, feedback=0, car_decay=3)),
    ("Harpsichord", dict(mod_mult=4, car_mult=1, mod_level=24, feedback=5, car_decay=4)),
    ("Clavinet", dict(mod_mult=3, car_mult=1, mod_level=20, feedback=5, car_decay=4,
                      car_waveform=1)),
    # Chromatic percussion 8-15
    ("Celesta", dict(mod_mult=2, car_mult=1, car_decay=4)),
    ("Glockenspiel", dict(mod_mult=2, car_mult=1, car_decay=4, mod_level=34)),
    ("Music Box", dict(mod_mult=3, car_mult=1, mod_level=34, car_decay=4)),
    ("Vibraphone", dict(mod_mult=4, car_mult=1, car_decay=3, car_am=1, mod_level=36)),
    ("Marimba", dict(mod_mult=3, car_mult=1, car_decay=6, mod_decay=7, mod_level=30)),
    ("Xylophone", dict(mod_mult=2, car_mult=1, car_decay=7, mod_decay=8, mod_level=30)),
    ("Tubular Bells", dict(mod_mult=3, car_mult=1, feedback=2, car_decay=3, mod_level=28,
                           detune=2)),
    ("Dulcimer", dict(mod_mult=3, car_mult=1, feedback=4, car_decay=4, mod_level=26)),
    # Organ 16-23
    ("Drawbar Organ", {}),
    ("Percussive Organ", dict(mod_sustaining=0, mod_decay=5, mod_sustain_level=6, mod_mult=4)),
    ("Rock Organ", dict(mod_mult=1, car_mult=2, feedback=5, mod_level=14, car_waveform=1)),
    ("Church Organ", dict(mod_mult=4, car_mult=1, mod_level=18, mod_attack=10, car_attack=10,
                          detune=3)),
    ("Reed Organ", dict(mod_mult=2, car_mult=1, feedback=4, mod_level=20, mod_attack=11,
                        car_attack=11)),
    ("Accordion", dict(fm_synthesis=1, mod_mult=2, car_mult=1, feedback=5, mod_level=24,
                       mod_attack=11, car_attack=11, detune=4)),
    ("Harmonica", dict(fm_synthesis=1, mod_mult=1, car_mult=2, feedback=6, mod_level=24,
                       mod_attack=11, car_attack=11)),
    ("Tango Accordion", dict(fm_synthesis=1, mod_mult=2, car_mult=1, feedback=4, mod_level=22,
                             mod_attack=11, car_attack=11, detune=6)),
    # Guitar 24-31
    ("Acoustic Guitar (nylon)", dict(mod_level=32, feedback=3)),
    ("Acoustic Guitar (steel)", dict(mod_mult=3, car_mult=1, mod_level=30)),
    ("Electric Guitar (jazz)", dict(mod_mult=1, car_mult=1, mod_level=34, car_decay=2,
                                    car_sustain_level=6)),
    ("Electric Guitar (clean)", dict(mod_mult=2, car_mult=1, mod_level=32, car_decay=2,
                                     car_sustain_level=6)),
    ("Electric Guitar (muted)", dict(mod_mult=1, car_mult=1, car_decay=6, mod_decay=7,
                                     car_release=8)),
    ("Overdriven Guitar", dict(mod_mult=1, car_mult=1, feedback=7, mod_level=20,
                               car_sustaining=1, car_sustain_level=3, car_decay=2,
                               car_waveform=1)),
    ("Distortion Guitar", dict(mod_mult=1, car_mult=1, feedback=7, mod_level=16,
                               car_sustaining=1, car_sustain_level=3, car_decay=2,
                               mod_waveform=1, car_waveform=1)),
    ("Guitar Harmonics", dict(mod_mult=2, car_mult=1, mod_level=34, car_decay=3)),
    # Bass 32-39
    ("Acoustic Bass", dict(car_sustaining=0, car_sustain_level=15, car_decay=3)),
    ("Electric Bass (finger)", dict(mod_mult=1, car_mult=1, car_sustain_level=4)),
    ("Electric Bass (pick)", dict(mod_mult=1, car_mult=1, mod_level=20, feedback=5,
                                  mod_decay=6)),
    ("Fretless Bass", dict(mod_mult=1, car_mult=1, mod_level=28, feedback=3, car_vib=1)),
    ("Slap Bass 1", dict(mod_mult=2, car_mult=1, mod_level=22, mod_decay=7, feedback=5)),
    ("Slap Bass 2", dict(mod_mult=3, car_mult=1, mod_level=22, mod_decay=7, feedback=5)),
    ("Synth Bass 1", dict(mod_mult=1, car_mult=1, mod_level=18, feedback=6, mod_decay=5,
                          mod_sustain_level=6, car_waveform=1)),
    ("Synth Bass 2", dict(mod_mult=1, car_mult=1, mod_level=20, feedback=5, mod_decay=6,
                          mod_sustain_level=8, detune=3)),
    # Strings 40-47
    ("Violin", dict(mod_mult=1, car_mult=1, feedback=5)),
    ("Viola", dict(mod_mult=1, car_mult=1, feedback=4, mod_level=28)),
    ("Cello", dict(mod_mult=1, car_mult=1, feedback=5, mod_level=26, car_attack=7)),
    ("Contrabass", dict(mod_mult=1, car_mult=1, feedback=5, mod_level=26, car_attack=8)),
    ("Tremolo Strings", dict(car_am=1, mod_am=1)),
    ("Pizzicato Strings", dict(mod_attack=15, car_attack=15, car_sustaining=0,
                               mod_sustaining=0, car_sustain_level=15, car_decay=5,
                               mod_decay=6, car_release=7)),
    ("Orchestral Harp", dict(mod_attack=15, car_attack=15, car_sustaining=0, mod_sustaining=0,
                             car_sustain_level=15, car_decay=3, mod_decay=5, mod_mult=2,
                             mod_level=32, car_release=5)),
    ("Timpani", dict(mod_attack=15, car_attack=15, car_sustaining=0, mod_sustaining=0,
                     car_sustain_level=15, car_decay=4, mod_decay=5, mod_mult=1, car_mult=1,
                     mod_level=26, car_release=6, sweep_offset=36, sweep_ticks=6)),
    # Ensemble 48-55
    ("String Ensemble 1", {}),
    ("String Ensemble 2", dict(mod_attack=4, car_attack=4, detune=5)),
    ("Synth Strings 1", dict(mod_waveform=1, feedback=5, detune=6)),
    ("Synth Strings 2", dict(mod_waveform=1, feedback=3, detune=4, mod_attack=4, car_attack=4)),
    ("Choir Aahs", dict(mod_mult=2, car_mult=1, mod_level=36, feedback=2, car_vib=1)),
    ("Voice Oohs", dict(mod_mult=1, car_mult=1, mod_level=40, feedback=1, car_vib=1)),
    ("Synth Voice", dict(mod_mult=2, car_mult=1, mod_level=34, feedback=3, mod_waveform=2)),
    ("Orchestra Hit", dict(mod_attack=15, car_attack=15, car_sustaining=0, mod_sustaining=0,
                           car_sustain_level=15, car_decay=4, mod_mult=1, car_mult=1,
                           feedback=6, mod_level=16, car_release=6, detune=8)),
    # Brass 56-63
    ("Trumpet", {}),
    ("Trombone", dict(mod_mult=1, car_mult=1, feedback=4, mod_level=24, car_attack=9)),
    ("Tuba", dict(mod_mult=1, car_mult=1, feedback=4, mod_level=22, car_attack=9)),
    ("Muted Trumpet", dict(mod_mult=2, car_mult=1, feedback=3, mod_level=30)),
    ("French Horn", dict(mod_mult=1, car_mult=1, feedback=2, mod_level=30, car_attack=8)),
    ("Brass Section", dict(detune=5, feedback=6)),
    ("Synth Brass 1", dict(mod_waveform=1, feedback=5, mod_level=24)),
    ("Synth Brass 2", dict(mod_waveform=1, feedback=4, mod_level=22, detune=4)),
    # Reed 64-71
    ("Soprano Sax", dict(mod_mult=1, car_mult=1, feedback=6)),
    ("Alto Sax", {}),
    ("Tenor Sax", dict(mod_level=24, feedback=7)),
    ("Baritone Sax", dict(mod_mult=1, car_mult=2, feedback=7, mod_level=24)),
    ("Oboe", dict(mod_mult=2, car_mult=1, feedback=4, mod_level=24)),
    ("English Horn", dict(mod_mult=2, car_mult=1, feedback=3, mod_level=26)),
    ("Bassoon", dict(mod_mult=1, car_mult=2, feedback=5, mod_level=24)),
    ("Clarinet", dict(mod_mult=2, car_mult=1, feedback=2, mod_level=24, car_waveform=0)),
    # Pipe 72-79
    ("Piccolo", dict(mod_mult=2, car_mult=1)),
    ("Flute", {}),
    ("Recorder", dict(mod_mult=1, car_mult=1, mod_level=40, feedback=3)),
    ("Pan Flute", dict(mod_mult=3, car_mult=1, mod_level=36, feedback=7)),
    ("Blown Bottle", dict(mod_mult=1, car_mult=1, mod_level=34, feedback=7, car_attack=7)),
    ("Shakuhachi", dict(mod_mult=1, car_mult=1, mod_level=30, feedback=7)),
    ("Whistle", dict(mod_mult=2, car_mult=1, mod_level=44, feedback=0)),
    ("Ocarina", dict(mod_mult=2, car_mult=1, mod_level=44, feedback=0)),
    # Synth lead 80-87
    ("Lead 1 (square)", dict(mod_waveform=1, car_waveform=0, feedback=7, mod_level=14)),
    ("Lead 2 (sawtooth)", {}),
    ("Lead 3 (calliope)", dict(mod_mult=2, car_mult=1, mod_level=30, feedback=3)),
    ("Lead 4 (chiff)", dict(mod_sustaining=0, mod_decay=5, mod_sustain_level=6, mod_level=20)),
    ("Lead 5 (charang)", dict(feedback=7, mod_level=14, car_waveform=1)),
    ("Lead 6 (voice)", dict(mod_mult=1, car_mult=1, mod_level=34, feedback=2, car_vib=1)),
    ("Lead 7 (fifths)", dict(mod_mult=3, car_mult=2, mod_level=24, feedback=4)),
    ("Lead 8 (bass + lead)", dict(mod_mult=1, car_mult=2, mod_level=18, feedback=6)),
    # Synth pad 88-95
    ("Pad 1 (new age)", dict(mod_mult=2, car_mult=1, mod_level=34)),
    ("Pad 2 (warm)", {}),
    ("Pad 3 (polysynth)", dict(mod_waveform=1, mod_level=26, feedback=5, mod_attack=6,
                               car_attack=6)),
    ("Pad 4 (choir)", dict(mod_mult=2, car_mult=1, mod_level=38, car_vib=1)),
    ("Pad 5 (bowed)", dict(feedback=5, mod_attack=3, car_attack=3)),
    ("Pad 6 (metallic)", dict(mod_mult=4, car_mult=1, mod_level=34)),
    ("Pad 7 (halo)", dict(mod_mult=3, car_mult=1, mod_level=36, car_am=1)),
    ("Pad 8 (sweep)", dict(mod_level=22, sweep_offset=24, sweep_ticks=60)),
    # Synth effects 96-103
    ("FX 1 (rain)", dict(mod_mult=9, car_mult=1, mod_level=30)),
    ("FX 2 (soundtrack)", dict(mod_mult=1, car_mult=1, mod_attack=4, car_attack=4, detune=6)),
    ("FX 3 (crystal)", dict(mod_mult=2, car_mult=1, mod_level=32, mod_attack=15,
                            car_attack=15, car_sustaining=0, car_sustain_level=15,
                            car_decay=3)),
    ("FX 4 (atmosphere)", dict(mod_mult=2, car_mult=1, mod_level=30, detune=4)),
    ("FX 5 (brightness)", dict(mod_mult=3, car_mult=1, mod_level=28)),
    ("FX 6 (goblins)", dict(mod_mult=5, car_mult=1, mod_level=26, sweep_offset=26,
                            sweep_ticks=48)),
    ("FX 7 (echoes)", dict(mod_mult=2, car_mult=1, mod_level=30, car_am=1, mod_am=1)),
    ("FX 8 (sci-fi)", dict(mod_mult=11, car_mult=1, mod_level=28, sweep_offset=40,
                           sweep_ticks=40)),
    # Ethnic 104-111
    ("Sitar", dict(mod_mult=3, car_mult=1, feedback=6, detune=3)),
    ("Banjo", dict(mod_mult=2, car_mult=1, feedback=5, car_decay=4)),
    ("Shamisen", dict(mod_mult=4, car_mult=1, feedback=5, car_decay=5)),
    ("Koto", dict(mod_mult=3, car_mult=2, feedback=4, car_decay=4)),
    ("Kalimba", dict(mod_mult=5, car_mult=1, feedback=1, car_decay=5, mod_level=34)),
    ("Bag pipe", dict(mod_attack=12, car_attack=12, car_sustaining=1, mod_sustaining=1,
                      car_sustain_level=0, car_decay=0, feedback=7, mod_level=20,
                      car_release=8)),
    ("Fiddle", dict(mod_attack=9, car_attack=9, car_sustaining=1, mod_sustaining=1,
                    car_sustain_level=1, car_decay=2, mod_mult=1, feedback=5, mod_level=24)),
    ("Shanai", dict(mod_attack=11, car_attack=11, car_sustaining=1, mod_sustaining=1,
                    car_sustain_level=1, car_decay=2, mod_mult=1, car_mult=2, feedback=6,
                    mod_level=22)),
    # Percussive 112-119
    ("Tinkle Bell", dict(mod_mult=2, car_mult=1, feedback=2, car_decay=4, mod_level=30)),
    ("Agogo", dict(mod_mult=2, car_mult=1, feedback=3, car_decay=5, mod_level=28)),
    ("Steel Drums", dict(mod_mult=3, car_mult=1, feedback=3, car_decay=4, mod_level=28)),
    ("Woodblock", dict(mod_mult=4, car_mult=1, feedback=4, car_decay=7, mod_decay=8)),
    ("Taiko Drum", dict(mod_mult=1, car_mult=1, feedback=6, car_decay=4, sweep_offset=38,
                        sweep_ticks=8)),
    ("Melodic Tom", dict(mod_mult=0, car_mult=1, feedback=5, car_decay=4, sweep_offset=38,
                         sweep_ticks=10)),
    ("Synth Drum", dict(mod_mult=1, car_mult=1, feedback=3, car_decay=4, sweep_offset=44,
                        sweep_ticks=12)),
    ("Reverse Cymbal", dict(mod_mult=13, car_mult=1, feedback=7, mod_level=8, mod_attack=4,
                            car_attack=4, car_sustaining=1, car_sustain_level=0,
                            car_decay=0, car_release=6)),
    # Sound effects 120-127
    ("Guitar Fret Noise", dict(mod_mult=9, mod_attack=15, car_attack=15, car_sustaining=0,
                               car_sustain_level=15, car_decay=6)),
    ("Breath Noise", dict(mod_mult=12, mod_level=12, mod_attack=8, car_attack=8)),
    ("Seashore", dict(mod_mult=15, mod_level=6, mod_attack=4, car_attack=4, car_am=1,
                      mod_am=1)),
    ("Bird Tweet", dict(mod_mult=8, car_mult=4, feedback=2, mod_level=30, mod_vib=1, car_vib=1,
                        vibrato_depth=6, vibrato_half_period=3)),
    ("Telephone Ring", dict(mod_mult=6, car_mult=4, feedback=2, mod_level=28, car_am=1)),
    ("Helicopter", dict(mod_mult=0, car_mult=0, feedback=7, mod_level=4, car_am=1, mod_am=1)),
    ("Applause", dict(mod_mult=15, car_mult=1, feedback=7, mod_level=4, mod_attack=6,
                      car_attack=6)),
    ("Gunshot", dict(mod_mult=15, car_mult=1, feedback=7, mod_level=0, mod_attack=15,
                     car_attack=15, car_sustaining=0, car_sustain_level=15, car_decay=5,
                     car_release=7, sweep_offset=16, sweep_ticks=8)),
]
assert len(PROGRAMS) == 128

# Percussion instruments, numbered from 128. Each is (name, changes, keys as (key, note)).
DRUM_BASE = dict(BASE)
DRUM_BASE.update(
    mod_sustaining=0, car_sustaining=0, mod_sustain_level=15, car_sustain_level=15,
    mod_attack=15, car_attack=15, mod_decay=6, car_decay=6, mod_release=8, car_release=8,
    mod_off_decay=8, car_off_decay=8, car_velocity_sens=24, mod_velocity_sens=8, level=2,
    feedback=0, mod_level=30,
)
DRUMS = [
    ("Kick", dict(mod_mult=0, car_mult=0, mod_level=24, feedback=2, car_decay=5, mod_decay=8,
                  sweep_offset=60, sweep_ticks=7, level=0), [(35, 28), (36, 31)]),
    ("Side Stick", dict(mod_mult=5, car_mult=3, mod_level=20, feedback=5, car_decay=9,
                        mod_decay=9), [(37, 60)]),
    ("Snare", dict(mod_mult=15, car_mult=1, mod_level=4, feedback=7, car_decay=6,
                   mod_decay=5, sweep_offset=40, sweep_ticks=3, level=0), [(38, 52), (40, 55)]),
    ("Clap", dict(mod_mult=15, car_mult=2, mod_level=6, feedback=7, car_decay=7, mod_decay=6),
     [(39, 60)]),
    ("Tom", dict(mod_mult=0, car_mult=1, mod_level=28, feedback=3, car_decay=5, mod_decay=7,
                 sweep_offset=42, sweep_ticks=8, level=0),
     [(41, 40), (43, 43), (45, 46), (47, 49), (48, 52), (50, 55)]),
    ("Closed Hi-hat", dict(mod_mult=15, car_mult=15, mod_level=0, feedback=7, car_decay=10,
                           mod_decay=8, car_release=10), [(42, 84)]),
    ("Pedal Hi-hat", dict(mod_mult=15, car_mult=15, mod_level=0, feedback=7, car_decay=9,
                          mod_decay=8), [(44, 82)]),
    ("Open Hi-hat", dict(mod_mult=15, car_mult=15, mod_level=0, feedback=7, car_decay=6,
                         mod_decay=6, car_release=7), [(46, 84)]),
    ("Crash", dict(mod_mult=13, car_mult=11, mod_level=2, feedback=7, car_decay=4,
                   mod_decay=4, car_release=6), [(49, 72), (57, 74)]),
    ("Ride", dict(mod_mult=14, car_mult=7, mod_level=14, feedback=5, car_decay=4, mod_decay=5,
                  car_release=6), [(51, 76), (59, 78)]),
    ("China", dict(mod_mult=11, car_mult=9, mod_level=4, feedback=7, car_decay=4, mod_decay=4),
     [(52, 70)]),
    ("Ride Bell", dict(mod_mult=5, car_mult=3, mod_level=22, feedback=3, car_decay=4,
                       mod_decay=5), [(53, 76)]),
    ("Tambourine", dict(mod_mult=15, car_mult=10, mod_level=8, feedback=7, car_decay=7,
                        mod_decay=7), [(54, 86)]),
    ("Splash", dict(mod_mult=13, car_mult=12, mod_level=4, feedback=7, car_decay=5,
                    mod_decay=5), [(55, 76)]),
    ("Cowbell", dict(mod_mult=3, car_mult=2, mod_level=26, feedback=3, car_decay=6,
                     mod_decay=6), [(56, 72)]),
    ("Vibraslap", dict(mod_mult=9, car_mult=2, mod_level=16, feedback=6, car_decay=5,
                       car_am=1, mod_am=1), [(58, 64)]),
    ("Bongo", dict(mod_mult=1, car_mult=1, mod_level=30, feedback=4, car_decay=7,
                   mod_decay=8, sweep_offset=38, sweep_ticks=4), [(60, 64), (61, 58)]),
    ("Conga", dict(mod_mult=1, car_mult=1, mod_level=32, feedback=3, car_decay=6,
                   mod_decay=8, sweep_offset=37, sweep_ticks=5),
     [(62, 60), (63, 57), (64, 52)]),
    ("Timbale", dict(mod_mult=2, car_mult=1, mod_level=24, feedback=5, car_decay=6,
                     mod_decay=7, sweep_offset=38, sweep_ticks=4), [(65, 62), (66, 56)]),
    ("Agogo Bell", dict(mod_mult=5, car_mult=2, mod_level=26, feedback=2, car_decay=6,
                        mod_decay=6), [(67, 77), (68, 72)]),
    ("Shaker", dict(mod_mult=15, car_mult=12, mod_level=0, feedback=7, car_decay=8,
                    mod_decay=8, mod_attack=12, car_attack=12), [(69, 88), (70, 90)]),
    ("Whistle", dict(mod_mult=4, car_mult=2, mod_level=44, feedback=0, mod_sustaining=1,
                     car_sustaining=1, car_sustain_level=0, car_decay=0, car_release=8,
                     car_vib=1), [(71, 84), (72, 79)]),
    ("Guiro", dict(mod_mult=15, car_mult=4, mod_level=10, feedback=7, car_decay=7,
                   mod_decay=6, car_am=1), [(73, 70), (74, 66)]),
    ("Claves", dict(mod_mult=6, car_mult=3, mod_level=24, feedback=3, car_decay=9,
                    mod_decay=9), [(75, 76)]),
    ("Wood Block", dict(mod_mult=7, car_mult=2, mod_level=24, feedback=4, car_decay=8,
                        mod_decay=9), [(76, 72), (77, 67)]),
    ("Cuica", dict(mod_mult=1, car_mult=1, mod_level=26, feedback=4, car_decay=6,
                   sweep_offset=40, sweep_ticks=10), [(78, 64), (79, 60)]),
    ("Triangle", dict(mod_mult=7, car_mult=5, mod_level=36, feedback=0, car_decay=5,
                      mod_decay=5, car_release=6), [(80, 84), (81, 84)]),
]

# Loudness trims in chip steps (0.75 dB each, positive is quieter), from the bank's loudness
# test: what each instrument needed to land near the bank's median.
TRIMS = {
    16: -4, 17: -4, 18: -6, 19: -4, 20: -4, 21: -5, 22: -6, 23: -3, 45: -3, 84: -4, 89: -3,
    92: -3, 27: 2, 31: 2, 32: 2, 33: 2, 36: 3, 119: 2,
}

# Layer B for programs that sound on two voices: a detuned copy for width.
SECOND_LAYERS = {
    # program: (instrument number, changes to the copy)
}


def instrument(fields):
    f = dict(fields)
    level = f.pop("level") + TRIMS.get(f.pop("number", None), 0)
    f["car_level"] = max(0, min(63, level + f["car_velocity_sens"] * VELOCITY_100 // 64))
    return f


def block(number, name, f):
    out = [f"instrument {number}   # {name}"]
    line = []
    offset = 0
    for field in FIELDS:
        if offset in LINES and line:
            out.append("  " + " ".join(line))
            line = []
        value = f[field]
        if field == "reserved_38":
            line.append(field + " " + " ".join(str(v) for v in value))
            offset += 5
        else:
            line.append(f"{field} {value}")
            offset += 1
    out.append("  " + " ".join(line))
    out.append("end")
    return "\n".join(out)


def main():
    blocks = []
    patches = ["# The demo's patch map: programs 0-127 to their instruments, percussion keys",
               "# to a program of their own (128 on) and the note that sounds.", ""]
    for program, (name, changes) in enumerate(PROGRAMS):
        family = FAMILIES[program // 8][1]
        fields = {**BASE, **family, **changes, "number": program}
        blocks.append(block(program, name, instrument(fields)))
        patches.append(f"program {program} {program}   # {name}")
    patches.append("")
    for i, (name, changes, keys) in enumerate(DRUMS):
        number = 128 + i
        fields = {**DRUM_BASE, **changes, "number": number}
        blocks.append(block(number, name, instrument(fields)))
        patches.append(f"program {number} {number}   # {name}")
    patches.append("")
    for i, (name, changes, keys) in enumerate(DRUMS):
        for key, note in keys:
            patches.append(f"drum {key} program {128 + i} note {note}   # {name}")
    header = ["# The demo's instrument bank: 128 General MIDI melodic instruments (0-127) and",
              "# the percussion instruments (128 on). Written by design_bank.py.",
              f"# Vibrato half periods and sweep lengths are counted for {BANK_RATE} ticks a second.", ""]
    with open(os.path.join(HERE, "bank.txt"), "w") as out:
        out.write("\n".join(header) + "\n" + "\n\n".join(blocks) + "\n")
    with open(os.path.join(HERE, "patches.txt"), "w") as out:
        out.write("\n".join(patches) + "\n")


if __name__ == "__main__":
    main()

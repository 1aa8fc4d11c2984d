// The text score that orbtool compiles into a song: tracks written as notes, drum grids and
// controller moves, sequences that play or mute them, and the song list.
//
//   tempo 96                          timer ticks per second (also tempo_scale N, beat T, bar B)
//   track "Bass A" channel 1 program 33
//     vel 100  gate 90                velocity and sounding part of each note, in percent
//     at 3:2                          bar 3, beat 2 (both from 1; at 3:2:12 adds 12 ticks)
//     notes C2/8 C2 G1/4. r/8 [C3 E3 G3]/2 C4/2_8 {prog 5} {bend 4096 12 36} {mod 64}
//     repeat 2 ... end                the lines between, twice
//     drums 12 ... end                a grid of lines "KEY x..o" with one step of 12 ticks
//   end
//   sequence "Verse" bars 8 [beats 4] [ticks 48]
//     play "Bass A"
//     mute "Lead A"
//   end
//   song "Intro" "Verse" "Verse"
//
// Lengths: /1 /2 /4 /8 /16 /32, "." dotted, "t" a triplet, "_" ties lengths together, a bare
// number of ticks after ":" (C4:30); a note without a length takes the previous one. Braces hold
// controller moves at the current place, which do not move it: {bend TARGET [OVER [AFTER]]} and
// {mod TARGET [OVER [AFTER]]} glide there over OVER ticks, starting AFTER ticks on; {prog P},
// {cc N V}, {vel V}, {gate P}.
#pragma once
#include <optional>
#include <string>

#include "notation/song_writer.h"

namespace notation {

std::optional<SongData> compile_score(const std::string& text, const std::string& file_name,
                                      Diagnostics& diagnostics);

}  // namespace notation

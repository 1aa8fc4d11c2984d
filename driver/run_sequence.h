// The program's entry point and the fixed order of a run.
#pragma once
#include <cstdint>

#include "song/song.h"

// The system's main: checks the command line (one base file name), takes over the timer, starts
// the interpreter and the FM driver, loads the three files, plays the song list and gives the
// timer back. 1 after printing the usage line, else 0. A program's own main calls it: on the
// host once the virtual PC is installed (driver/host_main.cpp).
int orbelle_main(int argc, char** argv);

// Room for a file name and its NUL: prefix, base name and extension.
constexpr uint16_t file_name_bytes = 120;

// Reads the song, the instrument bank and the patch map named base_name plus ".sng", ".ins"
// and ".pat", in that order, each through its own reader. The result is the patch map
// reader's: 0, or -1 when its file did not open. A base name too long for the file-name
// buffer reads nothing and gives -1, as three files that do not open would.
int16_t load_song_files(const char* base_name, SongEntry* head);

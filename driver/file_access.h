// The program's only file open and close: the timer is handed back to the system while a file
// is open.
#pragma once
#include <cstdint>
#include <cstdio>
#include "platform/state.h"

// Files open through open_file; the timer is unhooked while this is above 0.
extern PLAYER_STATE int16_t open_file_count;

// fopen's contract, mode passed through. The first open unhooks the timer; a failed open with
// no other file open hooks it again.
FILE* open_file(const char* name, const char* mode);
// Closes a stream from open_file; closing the last one hooks the timer again at tempo.
void close_file(FILE* file);

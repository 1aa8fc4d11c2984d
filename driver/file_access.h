// The program's only file open and close: the timer is handed back to the system while a file
// is open.
#pragma once
#include <cstdint>
#include <cstdio>

extern int16_t open_file_count;

FILE* open_file(const char* name, const char* mode);
void close_file(FILE* file);

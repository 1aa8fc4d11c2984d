// Opening a file by name, as the C library's fopen does; the streams are the C library's.
#pragma once
#include <cstdio>

// Null when the file does not open.
FILE* file_open(const char* name, const char* mode);

// The heap. Every allocation of the player's code goes through here.
#pragma once
#include <cstdlib>

void* heap_alloc(size_t bytes);         // null when no memory is left
void* heap_alloc_zeroed(size_t bytes);  // all bytes 0, or null
void heap_free(void* block);            // null is ignored

// Where the player's program-wide state lives. On DOS it is plain static storage, as the player
// was written for. On the host each thread that runs the player has a copy of its own, so that
// a program can play several songs at once, each on a thread: a host-only departure from plain
// globals, made here and nowhere else.
#pragma once

#ifdef ORBELLE_HOST
#define PLAYER_STATE thread_local
#else
#define PLAYER_STATE
#endif

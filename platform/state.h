// Where the player's program-wide state lives. On DOS it is plain static storage, as the player
// was written for. On the host each thread that runs the player has a copy of its own, so that
// a program can play several songs at once, each on a thread: a host-only departure from plain
// globals, made here and nowhere else. The web build has no threads: there the state is gathered
// in one section of its own, which each run starts from a copy of its start values.
#pragma once

#if defined(ORBELLE_HOST) && defined(__EMSCRIPTEN__)
#define PLAYER_STATE __attribute__((section("player_state")))
#elif defined(ORBELLE_HOST)
#define PLAYER_STATE thread_local
#else
#define PLAYER_STATE
#endif

// The programs' entry on Windows, where the process starts: no C or C++
// runtime runs before it, and none is needed, for nothing the programs link
// has static constructors, exceptions, a heap or standard streams. The loader
// passes an argument the player has no use for; the process ends only when
// it is ended from outside, so this never returns.
#include "player/player.h"

extern "C" [[noreturn]] void PlayerStart() { player::PlayerMain(); }

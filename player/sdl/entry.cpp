// The programs' entry where SDL2 plays them: an ordinary hosted main. The
// program takes no arguments and never returns.
#include "player/player.h"

int main() { player::PlayerMain(); }

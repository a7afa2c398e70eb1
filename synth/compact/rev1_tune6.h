// The compact engine, separate build of the first revision (tune6): namespace compact::rev1_tune6.
#pragma once
#define COMPACT_BUILD 2
#include "synth/compact/state.h"
#undef COMPACT_BUILD
#undef COMPACT_NS

// The compact engine, first revision (tune3): namespace compact::rev1.
#pragma once
#define COMPACT_BUILD 1
#include "synth/compact/state.h"
#undef COMPACT_BUILD
#undef COMPACT_NS

// The compact engine, second revision (tune4, tune5): namespace compact::rev2.
#pragma once
#define COMPACT_BUILD_REV2
#include "synth/compact/renderer.h"
#undef COMPACT_BUILD_REV2
#undef COMPACT_NS

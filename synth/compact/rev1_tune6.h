// The compact engine, separate build of the first revision (tune6): namespace compact::rev1_tune6.
#pragma once
#define COMPACT_BUILD_REV1_TUNE6
#include "synth/compact/renderer.h"
#undef COMPACT_BUILD_REV1_TUNE6
#undef COMPACT_NS

// The compact engine, first revision (tune3): namespace compact::rev1.
#pragma once
#define COMPACT_BUILD_REV1
#include "synth/compact/renderer.h"
#undef COMPACT_BUILD_REV1
#undef COMPACT_NS

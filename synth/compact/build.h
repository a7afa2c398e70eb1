// One compact engine source, three builds chosen when compiling:
//   COMPACT_BUILD 1: the first revision (tune3);
//   COMPACT_BUILD 2: the separate build of the first revision (tune6): float32
//                    constants, a float32 Power, two intermediates kept wide,
//                    code 0 a note, any non-zero stream offset a used channel;
//   COMPACT_BUILD 3: the second revision (tune4, tune5): no trailer, no loop
//                    points, every restart replays the song from its start.
// Included once per build, through rev1.h, rev1_tune6.h or rev2.h (or by the engine
// sources themselves, which are compiled with COMPACT_BUILD set).

#include "synth/numeric.h"

#ifndef COMPACT_BUILD
#error "COMPACT_BUILD must be 1, 2 or 3"
#endif

#if COMPACT_BUILD == 1
#define COMPACT_NS rev1
#elif COMPACT_BUILD == 2
#define COMPACT_NS rev1_tune6
#elif COMPACT_BUILD == 3
#define COMPACT_NS rev2
#else
#error "COMPACT_BUILD must be 1, 2 or 3"
#endif

namespace compact::COMPACT_NS {

inline constexpr bool kTune6 = COMPACT_BUILD == 2;
inline constexpr bool kHasLoopPoints = COMPACT_BUILD != 3;
inline constexpr int kRevision = COMPACT_BUILD == 3 ? 2 : 1;

// The constants the tune6 build holds as float32 (nearest), the others at
// working precision.
namespace constant {
using synth::Extended;
inline constexpr Extended OneTwelfth = kTune6 ? Extended(0xAAAAABp-27f) : synth::k::OneTwelfth;
inline constexpr Extended A440Increment = kTune6 ? Extended(0xA377EEp-30f) : synth::k::A440Increment;
inline constexpr Extended BendUnit = kTune6 ? Extended(0xA377EEp-34f) : synth::k::BendUnit;
inline constexpr Extended Pi = kTune6 ? Extended(0xC90FDBp-22f) : synth::k::Pi;
inline constexpr Extended TwoPi = kTune6 ? Extended(0xC90FDBp-21f) : synth::k::TwoPi;
inline constexpr Extended OneOver255 = kTune6 ? Extended(0x808081p-31f) : synth::k::OneOver255;
inline constexpr Extended ResidueDecay = kTune6 ? Extended(0xE66666p-24f) : synth::k::ResidueDecay;
}  // namespace constant

}  // namespace compact::COMPACT_NS

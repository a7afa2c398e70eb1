// One compact engine source, three builds chosen when compiling, each named
// after its namespace by exactly one macro:
//   COMPACT_BUILD_REV1 (compact::rev1): the first revision (tune3);
//   COMPACT_BUILD_REV1_TUNE6 (compact::rev1_tune6): the separate build of the
//       first revision (tune6): float32 constants, a float32 Power, two
//       intermediates kept wide, trunc through a 32-bit integer in the phase,
//       code 0 a note, any non-zero stream offset a used channel;
//   COMPACT_BUILD_REV2 (compact::rev2): the second revision (tune4, tune5): no
//       trailer, no loop points, every restart replays the song from its start.
// Included once per build, through rev1.h, rev1_tune6.h or rev2.h (or by the engine
// sources themselves, which are compiled with one of the macros defined).

#include "synth/numeric.h"

#if defined(COMPACT_BUILD_REV1) + defined(COMPACT_BUILD_REV1_TUNE6) + defined(COMPACT_BUILD_REV2) != 1
#error "Define exactly one of COMPACT_BUILD_REV1, COMPACT_BUILD_REV1_TUNE6 and COMPACT_BUILD_REV2"
#endif

#if defined(COMPACT_BUILD_REV1)
#define COMPACT_NS rev1
#elif defined(COMPACT_BUILD_REV1_TUNE6)
#define COMPACT_NS rev1_tune6
#else
#define COMPACT_NS rev2
#endif

namespace compact::COMPACT_NS {

// Which build this is, for the places that differ.
#if defined(COMPACT_BUILD_REV1_TUNE6)
inline constexpr bool kRev1Tune6 = true;
#else
inline constexpr bool kRev1Tune6 = false;
#endif
#if defined(COMPACT_BUILD_REV2)
inline constexpr bool kRev2 = true;
#else
inline constexpr bool kRev2 = false;
#endif
inline constexpr bool kHasLoopPoints = !kRev2;

// The constants the rev1_tune6 build holds as float32 (nearest), the others
// at working precision.
namespace constant {
using synth::Extended;
inline constexpr Extended OneTwelfth = kRev1Tune6 ? Extended(0xAAAAABp-27f) : synth::k::OneTwelfth;
inline constexpr Extended A440Increment = kRev1Tune6 ? Extended(0xA377EEp-30f) : synth::k::A440Increment;
inline constexpr Extended BendUnit = kRev1Tune6 ? Extended(0xA377EEp-34f) : synth::k::BendUnit;
inline constexpr Extended Pi = kRev1Tune6 ? Extended(0xC90FDBp-22f) : synth::k::Pi;
inline constexpr Extended TwoPi = kRev1Tune6 ? Extended(0xC90FDBp-21f) : synth::k::TwoPi;
inline constexpr Extended OneOver255 = kRev1Tune6 ? Extended(0x808081p-31f) : synth::k::OneOver255;
inline constexpr Extended ResidueDecay = kRev1Tune6 ? Extended(0xE66666p-24f) : synth::k::ResidueDecay;
}  // namespace constant

}  // namespace compact::COMPACT_NS

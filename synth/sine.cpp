// The sine's last resort: FSIN itself, under the engine's control word.
#include "synth/sine.h"

namespace synth {

float SineAtPhaseByFsin(float x) { return Round32(Sin(Extended(x) * 2.0L * k::Pi)); }

float SineAtPhaseFloat32PiByFsin(float x) { return Round32(Sin(Extended(x) * 2.0L * Extended(0xC90FDBp-22f))); }

}  // namespace synth

// The host's floating-point mode around the engine's calls back into the host.
//
// A host enters the engine through a HostFpuScope, which records the host's
// mode and loads the engine's. When the engine calls a routine of the host
// in the middle of a render (an EV_CALLBACK event), a HostCallScope around
// that call loads the recorded host mode and, when the routine returns, the
// engine's mode exactly as it was before the call.
#pragma once

#include <cstdint>

#include "synth/numeric.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace synth {

// The parts of the mode that the engine changes: the x87 control word and,
// in builds that use the SSE unit, MXCSR.
struct FpuMode {
    std::uint16_t controlWord;
#if defined(__SSE__)
    std::uint32_t mxcsr;
#endif
};

inline FpuMode ReadFpuMode() {
    FpuMode mode;
    mode.controlWord = ReadControlWord();
#if defined(__SSE__)
    mode.mxcsr = _mm_getcsr();
#endif
    return mode;
}

// Loads a mode; the x87 exception flags are cleared first (LoadControlWord),
// so a flag raised under one mode's masks cannot trap under the other's (the
// engine's word unmasks zero-divide).
inline void LoadFpuMode(const FpuMode &mode) {
    LoadControlWord(mode.controlWord);
#if defined(__SSE__)
    _mm_setcsr(mode.mxcsr);
#endif
}

// The mode of the host that entered the engine through the innermost
// HostFpuScope; null outside every such scope.
inline const FpuMode *HostMode = nullptr;

// For a host's call into the engine: records the caller's mode as the
// host's and loads the engine's control word; on scope exit loads the host's
// mode again. Both loads clear the x87 exception flags, so neither side's
// flags (a masked divide by zero of the host's, the engine's inexact
// results) can trap under the other's masks.
class HostFpuScope {
public:
    HostFpuScope() : outer_(HostMode) {
        HostMode = &host_;
        FpuMode engine = host_;
        engine.controlWord = FPU_CONTROL_WORD;
        LoadFpuMode(engine);
    }
    ~HostFpuScope() {
        HostMode = outer_;
        LoadFpuMode(host_);
    }
    HostFpuScope(const HostFpuScope &) = delete;
    HostFpuScope &operator=(const HostFpuScope &) = delete;

private:
    const FpuMode host_ = ReadFpuMode();
    const FpuMode *outer_;
};

// Around a call from the engine into the host: the recorded host mode for
// the call (the current mode stays when no HostFpuScope recorded one), and
// the engine's mode as it was before the call once the routine returns,
// whatever the routine left loaded.
class HostCallScope {
public:
    HostCallScope() {
        if (HostMode != nullptr) LoadFpuMode(*HostMode);
    }
    ~HostCallScope() { LoadFpuMode(engine_); }
    HostCallScope(const HostCallScope &) = delete;
    HostCallScope &operator=(const HostCallScope &) = delete;

private:
    FpuMode engine_ = ReadFpuMode();
};

}  // namespace synth

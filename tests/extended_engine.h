// The extended engine under test: images in its format, states set up as the
// deliverables set them up, and block rendering.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "synth/engine_start.h"
#include "synth/extended/state.h"
#include "synth/numeric.h"
#include "tests/song_fixture.h"

namespace ext {

using extended::SynthState;
using synth::StereoFrame;

inline std::vector<std::uint8_t> Image(const fixture::SongDescription &song) {
    return fixture::Image(song, fixture::ImageFormat::Extended);
}

// SynthInit, the noise seed, and playback running without a fade (the
// deliverables' fade-in is tested on its own).
inline std::unique_ptr<SynthState> Start(const std::vector<std::uint8_t> &image) {
    auto state = std::make_unique<SynthState>();
    synth::EngineStart(state.get(), image.data(), std::uint32_t(image.size()));
    synth::EngineRequestPlay(state.get(), synth::StartFade::None);
    return state;
}

inline std::unique_ptr<SynthState> Start(const fixture::SongDescription &song) { return Start(Image(song)); }

inline std::unique_ptr<SynthState> Clone(const SynthState &s) {
    auto copy = std::make_unique<SynthState>();
    std::memcpy(copy.get(), &s, sizeof s);
    return copy;
}

// A render routine of the engine: the renderer or the reference.
using RenderRoutine = void (*)(SynthState *, StereoFrame *, std::int32_t);

inline std::vector<StereoFrame> Render(SynthState *s, int frames, int block = 2048,
                                       RenderRoutine render = extended::SynthRender) {
    std::vector<StereoFrame> out(static_cast<std::size_t>(frames));
    for (int done = 0; done < frames; done += block) {
        const int n = frames - done < block ? frames - done : block;
        render(s, out.data() + done, n);
    }
    return out;
}

// The whole state, image area included.
inline bool SameState(const SynthState &a, const SynthState &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The run-time part of the state, behind the image area.
inline bool SameRunTimeFields(const SynthState &a, const SynthState &b) {
    constexpr std::size_t start = offsetof(SynthState, voices);
    return std::memcmp(reinterpret_cast<const char *>(&a) + start, reinterpret_cast<const char *>(&b) + start,
                       sizeof(SynthState) - start) == 0;
}

}  // namespace ext

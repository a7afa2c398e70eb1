// The three compact builds as test types, so a case can run on each.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "synth/compact/rev1.h"
#include "synth/compact/rev1_tune6.h"
#include "synth/compact/rev2.h"
#include "synth/engine_start.h"
#include "synth/numeric.h"
#include "synth/waveform.h"
#include "trackfile/song_image.h"

#define COMPACT_BUILD_TRAITS(Name, ns, imageFormat)                                             \
    struct Name {                                                                               \
        using State = compact::ns::SynthState;                                                  \
        static constexpr trackfile::ImageFormat kFormat = imageFormat;                           \
        static constexpr bool kRev1Tune6 = compact::ns::kRev1Tune6;                             \
        static constexpr bool kRev2 = compact::ns::kRev2;                                       \
        static void Init(State *s, const std::vector<std::uint8_t> &image) {                    \
            compact::ns::SynthInit(s, image.data(), std::uint32_t(image.size()));               \
        }                                                                                       \
        static void Render(State *s, synth::StereoFrame *f, int n) { compact::ns::SynthRender(s, f, n); } \
        static void Reference(State *s, synth::StereoFrame *f, int n) {                         \
            compact::ns::reference::SynthRender(s, f, n);                                       \
        }                                                                                       \
        static float Voice(State *s, int c) { return compact::ns::reference::VoiceStep(s, c); } \
        static void VoiceGroup(State *s, int first, int end, float *out) {                      \
            compact::ns::VoiceStepGroup(s, first, end, out);                                    \
        }                                                                                       \
        static float Oscillator(std::uint8_t w, float x) {                                      \
            return synth::WaveformValue(w, x, compact::ns::constant::Pi);                       \
        }                                                                                       \
        static void Pitch(State *s, int c, int n) { compact::ns::SetPitch(s, c, n); }           \
        static bool Events(State *s, int c) { return compact::ns::ChannelEventStep(s, c); }     \
        static void Advance(State *s, int c) { compact::ns::reference::VoiceAdvance(s, c); }    \
        static void AdvanceAll(State *s) { compact::ns::VoiceAdvanceAll(s); }                   \
        static void Tick(State *s, int running) { compact::ns::FrameTickStep(s, running); }     \
        static constexpr synth::Extended kOneOver255 = compact::ns::constant::OneOver255;       \
        static constexpr synth::Extended kResidueDecay = compact::ns::constant::ResidueDecay;   \
    };

// Rev1 and Rev1Tune6 read the same image format, so one image can start both and their outputs can
// be compared.
COMPACT_BUILD_TRAITS(Rev1, rev1, trackfile::ImageFormat::Compact1)
COMPACT_BUILD_TRAITS(Rev1Tune6, rev1_tune6, trackfile::ImageFormat::Compact1)
COMPACT_BUILD_TRAITS(Rev2, rev2, trackfile::ImageFormat::Compact2)

// A state set up as a program sets it up: SynthInit, then the noise seed.
template <class B>
std::unique_ptr<typename B::State> Start(const std::vector<std::uint8_t> &image) {
    auto state = std::make_unique<typename B::State>();
    // NoiseSample takes no state, so the noise sequence lies outside State and two states draw
    // from the same one. A comparison that includes noise must therefore render the first state to
    // its end before it starts the second.
    synth::EngineStart(state.get(), image.data(), std::uint32_t(image.size()));
    return state;
}

template <class B>
std::unique_ptr<typename B::State> Clone(const typename B::State &s) {
    auto copy = std::make_unique<typename B::State>();
    // The image lies inside the state, so a header changed in the copy leaves the original alone.
    // Copying bytes requires State to stay trivially copyable.
    std::memcpy(copy.get(), &s, sizeof s);
    return copy;
}

// frames frames by render, in calls of block frames (the last one shorter).
template <class State>
std::vector<synth::StereoFrame> RenderFramesWith(void (*render)(State *, synth::StereoFrame *, int), State *s,
                                                 int frames, int block) {
    std::vector<synth::StereoFrame> out(static_cast<std::size_t>(frames));
    for (int done = 0; done < frames; done += block) {
        const int n = frames - done < block ? frames - done : block;
        render(s, out.data() + done, n);
    }
    return out;
}

// The renderer's frames.
template <class B>
std::vector<synth::StereoFrame> RenderFrames(typename B::State *s, int frames, int block) {
    return RenderFramesWith(B::Render, s, frames, block);
}

// The reference engine's frames, in one call.
template <class B>
std::vector<synth::StereoFrame> ReferenceFrames(typename B::State *s, int frames) {
    return RenderFramesWith(B::Reference, s, frames, frames);
}

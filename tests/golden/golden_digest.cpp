// Prints a digest of every block that one engine renders from a song image,
// started as the programs start it, and one of its whole state at the end.
//   golden_digest ENGINE IMAGE FRAMES
// ENGINE is compact-rev1, compact-rev1-tune6, compact-rev2 or extended, with
// -reference after it for that build's reference engine. Built once against
// the default engine libraries and once against the x87-only ones (which
// have the reference engines alone); check_golden.sh holds every output to
// the digests recorded in digests.txt.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "synth/compact/rev1.h"
#include "synth/compact/rev1_tune6.h"
#include "synth/compact/rev2.h"
#include "synth/engine_start.h"
#include "synth/extended/state.h"
#include "synth/numeric.h"

namespace {

// 64-bit FNV-1a.
std::uint64_t Digest(std::span<const std::byte> bytes) {
    std::uint64_t h = 0xCBF29CE484222325u;
    for (std::byte b : bytes) h = (h ^ std::uint8_t(b)) * 0x100000001B3u;
    return h;
}

template <class State, void (*kRender)(State *, synth::StereoFrame *, std::int32_t)>
void Print(const std::vector<std::uint8_t> &image, std::int64_t frames, std::int32_t block) {
    synth::EngineFpuScope fpu;
    auto state = std::make_unique<State>();
    synth::EngineStart(state.get(), image.data(), std::uint32_t(image.size()));
    if constexpr (synth::HasPlayControls<State>) synth::EngineRequestPlay(state.get(), synth::StartFade::In);
    std::vector<synth::StereoFrame> buffer(std::size_t(block), synth::StereoFrame{});
    for (std::int64_t done = 0, index = 0; done < frames; done += block, ++index) {
        kRender(state.get(), buffer.data(), block);
        std::printf("block %" PRId64 " %016" PRIx64 "\n", index, Digest(std::as_bytes(std::span(buffer))));
    }
    std::printf("state %016" PRIx64 " noise %08" PRIx32 "\n",
                Digest(std::as_bytes(std::span(state.get(), 1))), synth::NoiseSeed);
}

using Printer = void (*)(const std::vector<std::uint8_t> &, std::int64_t, std::int32_t);

struct Engine {
    std::string_view name;
    Printer print;
    std::int32_t block;  // frames per call, as the engine's programs render
};

const Engine kEngines[] = {
#if !defined(GOLDEN_REFERENCE_ONLY)
    {"compact-rev1", Print<compact::rev1::SynthState, compact::rev1::SynthRender>, 4096},
    {"compact-rev1-tune6", Print<compact::rev1_tune6::SynthState, compact::rev1_tune6::SynthRender>, 4096},
    {"compact-rev2", Print<compact::rev2::SynthState, compact::rev2::SynthRender>, 4096},
    {"extended", Print<extended::SynthState, extended::SynthRender>, 2048},
#endif
    {"compact-rev1-reference", Print<compact::rev1::SynthState, compact::rev1::reference::SynthRender>, 4096},
    {"compact-rev1-tune6-reference",
     Print<compact::rev1_tune6::SynthState, compact::rev1_tune6::reference::SynthRender>, 4096},
    {"compact-rev2-reference", Print<compact::rev2::SynthState, compact::rev2::reference::SynthRender>, 4096},
    {"extended-reference", Print<extended::SynthState, extended::reference::SynthRender>, 2048},
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: golden_digest ENGINE IMAGE FRAMES\n");
        return 2;
    }
    std::ifstream file(argv[2], std::ios::binary);
    const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(file), {}};
    if (!file || image.empty()) {
        std::fprintf(stderr, "golden_digest: %s: cannot read the image\n", argv[2]);
        return 1;
    }
    for (const Engine &engine : kEngines) {
        if (engine.name != argv[1]) continue;
        engine.print(image, std::stoll(argv[3]), engine.block);
        return 0;
    }
    std::fprintf(stderr, "golden_digest: no engine '%s' in this build\n", argv[1]);
    return 2;
}

#include "tools/tunetool/song_watch.h"

#include <chrono>
#include <sys/stat.h>

namespace tunetool {

std::optional<FileStamp> StampOf(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
                     std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::uint64_t SameTickFrame(const ImageSummary &from, std::uint64_t frame, const ImageSummary &to) {
    if (from.framesPerTick == 0 || to.framesPerTick == 0) return 0;
    std::uint64_t tick = frame / from.framesPerTick;
    // Past the first pass the tick is counted from the loop point: with 100 frames per tick, 1000
    // first-pass frames, 600 pass frames and loop tick 4, frame 1250 gives 4 + 250 / 100 = tick 6.
    if (frame >= from.firstPassFrames && from.passFrames != 0)
        tick = from.loopTick.value_or(0) + (frame - from.firstPassFrames) % from.passFrames / from.framesPerTick;
    const std::uint64_t start = tick * to.framesPerTick;
    return start < to.firstPassFrames ? start : 0;
}

CatchUp::CatchUp(Engine engine, EngineForm form, std::span<const std::uint8_t> image, std::uint64_t startFrame, std::int32_t block,
                 std::uint64_t oldFramesNow)
    : session_(StartEngine(engine, image, form)), scratch_(std::size_t(block), synth::StereoFrame{}), startFrame_(startFrame),
      oldFramesAtStart_(oldFramesNow) {
    session_->RequestPlay(synth::StartFade::None);
}

// Whole blocks, as the player renders them, so that from the take-over on the
// new song plays exactly as a render of it from its start does.
bool CatchUp::Step(std::uint64_t oldFrames, std::chrono::milliseconds budget) {
    const std::uint64_t block = scratch_.size();
    const std::uint64_t target = startFrame_ + (oldFrames - oldFramesAtStart_);
    const auto until = std::chrono::steady_clock::now() + budget;
    // With blocks of 512 and a target of 1200 this stops at 1024, as another block would
    // overshoot.
    while (rendered_ + block <= target) {
        // Read between blocks, so a call can overrun the budget by one block's rendering.
        if (std::chrono::steady_clock::now() >= until) return false;
        session_->Render(scratch_.data(), std::int32_t(block));
        rendered_ += block;
    }
    return true;
}

std::unique_ptr<EngineSession> CatchUp::Take(std::uint64_t *nextFrame) {
    *nextFrame = rendered_;
    // Leaves session_ null, so Step must not follow.
    return std::move(session_);
}

}  // namespace tunetool

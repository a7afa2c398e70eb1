// What `tunetool play SONG --watch` needs besides the player: noticing that
// the song text was saved, and bringing a new engine to the same place in the
// song while the old one plays on.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/tunetool/engine_session.h"

namespace tunetool {

// What tells one save of a file from the next: editors that save by renaming
// a new file over the old one change its inode, the others its time or size.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileStamp &) const = default;
};

// The file's stamp, or nothing while it cannot be read (an editor may be
// between removing and renaming).
std::optional<FileStamp> StampOf(const std::string &path);

// Where a song that starts again should take up: the frame of the new song
// at the same tick as `frame` of the old one. Past the new song's first pass
// it starts from its beginning.
std::uint64_t SameTickFrame(const ImageSummary &from, std::uint64_t frame, const ImageSummary &to);

// A new engine, started with `image` and rendered silently, a few blocks at a
// time between the old engine's buffers, up to `startFrame` and then on as
// far as the old engine has played since, so that it can take over at the
// next block.
class CatchUp {
public:
    CatchUp(Engine engine, EngineForm form, std::span<const std::uint8_t> image, std::uint64_t startFrame, std::int32_t block,
            std::uint64_t oldFramesNow);

    // Renders whole blocks for about `budget`, towards where the old engine,
    // having rendered `oldFrames` by now, is. True once the new engine is
    // less than a block behind.
    bool Step(std::uint64_t oldFrames, std::chrono::milliseconds budget);
    // The engine, and the frame of its song it renders next.
    std::unique_ptr<EngineSession> Take(std::uint64_t *nextFrame);

private:
    std::unique_ptr<EngineSession> session_;
    std::vector<synth::StereoFrame> scratch_;
    std::uint64_t startFrame_;
    std::uint64_t oldFramesAtStart_;
    std::uint64_t rendered_ = 0;
};

}  // namespace tunetool

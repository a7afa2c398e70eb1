// Inputs the fuzzers found trouble with, kept as plain tests. (The same
// inputs live in tests/fuzz/regressions/, which the fuzz run replays under
// the sanitizers first.)
#include <gtest/gtest.h>

#include "trackfile/image_summary.h"

namespace {

// An empty image: the header copy must not touch the (null) data at all.
TEST(FuzzFindings, EmptyImageSummary) {
    for (auto format : {trackfile::ImageFormat::Compact1, trackfile::ImageFormat::Compact2,
                        trackfile::ImageFormat::Extended}) {
        const auto s = trackfile::SummariseImage({}, format);
        EXPECT_EQ(s.imageBytes, 0u);
        EXPECT_TRUE(s.UsedChannels().empty());
        ASSERT_FALSE(s.problems.empty());
        EXPECT_NE(s.problems[0].find("shorter than"), std::string::npos);
    }
}

}  // namespace

// Float32 values of every size for tests that throw random headers at the
// renderers.
#pragma once

#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>

namespace fixture {

// A finite float32 of any size: ordinary levels, steps near 1, denormals,
// values near the top of the range (which saturate under truncation), any
// finite bit pattern; with nan set, sometimes a quiet NaN of random payload.
inline float AnyValue(std::mt19937 &random, bool nan) {
    std::uniform_real_distribution<float> ordinary(-2.0f, 2.0f);
    switch (random() % 6) {
    case 0:
        return ordinary(random);
    case 1:
        return 1.0f - std::ldexp(float(random() % 64), -24);
    case 2:
        return __builtin_bit_cast(float, std::uint32_t((random() % 0x00800000u) | (random() & 0x80000000u)));
    case 3:
        return std::ldexp(ordinary(random), 126);
    case 4:
        if (nan) return __builtin_bit_cast(float, std::uint32_t(0x7FC00000u | random()));
        return ordinary(random);
    default: {
        const std::uint32_t bits = std::uint32_t(random());
        return (bits & 0x7F800000u) == 0x7F800000u ? 0.5f : __builtin_bit_cast(float, bits);
    }
    }
}

// Four times in five a value from table, the telling cases a test lists;
// otherwise any value (AnyValue, NaN included).
template <class Table>
float TableOrAny(std::mt19937 &random, const Table &table) {
    return random() % 5 ? table[random() % std::size(table)] : AnyValue(random, true);
}

// A filter cutoff as events set one, a multiple of 1/256 below 1: four times
// in five from table, otherwise any.
template <class Table>
float EventCutoff(std::mt19937 &random, const Table &table) {
    return random() % 5 ? table[random() % std::size(table)] : float(random() % 256) / 256;
}

// A filter feedback, finite and not negative: four times in five from table,
// otherwise of any finite size.
template <class Table>
float EventFeedback(std::mt19937 &random, const Table &table) {
    return random() % 5 ? table[random() % std::size(table)] : std::abs(AnyValue(random, false));
}

// A float32 of the sign, a biased exponent from low to high and any significand.
inline float Scaled(std::mt19937 &random, std::uint32_t sign, std::uint32_t low, std::uint32_t high) {
    const std::uint32_t exponent = low + std::uint32_t(random()) % (high - low + 1);
    return __builtin_bit_cast(float, sign | exponent << 23 | (std::uint32_t(random()) & 0x7FFFFFu));
}

// Any float32 of AnyValue (ordinary, next to 1, denormal, huge, any
// finite pattern) or, with `special`, an infinity or a quiet NaN of any
// payload. (Where two signaling NaNs meet, the x87 unit picks one by the form
// of the instruction, so there is no one answer; the engines never make one,
// so they are left out.)
inline float AnyFloat(std::mt19937 &random, bool special) {
    if (!special) return AnyValue(random, false);
    const std::uint32_t bits = std::uint32_t(random());
    return __builtin_bit_cast(float, random() % 2 ? (bits & 0x80000000u) | 0x7F800000u : bits | 0x7FC00000u);
}

// A float32 at an edge of the arithmetic: signed zeros, the smallest and a
// large denormal, values next to 1, 1e-24, the largest finite values, huge
// and tiny ordinary ones, the infinities and quiet NaNs of random payload.
inline float EdgeValue(std::mt19937 &random) {
    const float edges[] = {0.0f,    -0.0f,          0x1p-149f,      -0x1.fffffcp-127f, 1.0f,    -1.0f,
                           0.5f,    0x1.fffffep-1f, 0x1.000002p0f,  1e-24f,            1e30f,   -1e30f,
                           3e38f,   0x1.fffffep127f, -0x1.fffffep127f, 1e-38f,        INFINITY, -INFINITY};
    if (random() % 8 == 0) return __builtin_bit_cast(float, std::uint32_t(0x7FC00000u | random()));
    return edges[random() % std::size(edges)];
}

}  // namespace fixture

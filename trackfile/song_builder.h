// Builds a song image at compile time from channel settings and event lists
// written with absolute ticks, so a song is readable source and its bytes come
// out of the compiler, the same on every build and for every target.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "synth/codes.h"
#include "synth/song_header.h"
#include "trackfile/images.h"

namespace trackfile::build {

enum class ImageFormat {
    Compact1,  // 836-byte header, streams grouped by kind, trailer
    Compact2,  // 832-byte header, each channel's three streams together, no trailer
    Extended,  // as Compact1
};

// A stream entry at an absolute tick; the builder turns ticks into deltas.
struct TimedEvent {
    int tick;
    std::uint8_t code;
    std::uint8_t argument;
};

struct Event {
    std::uint8_t delta;
    std::uint8_t code;
    std::uint8_t argument;
};

// A channel's header entries. Route 0xFF: heard, and no phase or bus target.
struct ChannelSetup {
    std::uint8_t waveform = synth::WAVE_SINE;
    std::uint8_t route = 0xFF;
    float busSend = 0.0f;
    float mixLevel = 1.0f;
    float noteAmplitude = 1.0f;
    float amplitudeDecay = 1.0f;
    float pitchSlide = 1.0f;
    std::uint8_t pan = 128;
    float attackStep = 0.01f;
    float decayStep = -0.0002f;
    float sustainLevel = 0.5f;
    std::uint8_t sustainHold = 1;
    float releaseStep = -0.001f;
};

// Channel i of a song is entry i; an entry without events is an unused channel.
struct Channel {
    ChannelSetup setup;
    std::span<const Event> events;
};

struct Trailer {
    std::string_view title;
    std::string_view author;
    std::string_view comment;
};

struct Song {
    ImageFormat format;
    std::span<const Channel> channels;
    Trailer trailer;
};

// Pitch: note 45 is A at 440 Hz, one number per semitone.
consteval std::uint8_t Note(char name, int octave, int sharp = 0) {
    int semitone = 0;
    switch (name) {
    case 'C': semitone = -9; break;
    case 'D': semitone = -7; break;
    case 'E': semitone = -5; break;
    case 'F': semitone = -4; break;
    case 'G': semitone = -2; break;
    case 'A': semitone = 0; break;
    case 'B': semitone = 2; break;
    default: throw "not a note name";
    }
    const int n = 45 + (octave - 4) * 12 + semitone + sharp;
    if (n < 0 || n > 127) throw "note out of range";
    return std::uint8_t(n);
}

// Turns absolute ticks into the delta stream's bytes; ticks must not go back
// and no gap may exceed what one delta byte holds. A violation stops the
// compilation.
template <std::size_t N>
consteval std::array<Event, N> Sequence(const TimedEvent (&timed)[N]) {
    std::array<Event, N> events{};
    int previous = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const int delta = timed[i].tick - previous;
        if (delta < 0 || delta > 255) throw "ticks must rise by 0 to 255 per entry";
        events[i] = Event{std::uint8_t(delta), timed[i].code, timed[i].argument};
        previous = timed[i].tick;
    }
    if (N == 0 || timed[N - 1].code != synth::EV_END) throw "a channel's last entry is EV_END";
    return events;
}

// The tick of a channel's EV_END.
constexpr int EndTick(std::span<const Event> events) {
    int tick = 0;
    for (const Event &e : events) tick += e.delta;
    return tick;
}

constexpr std::size_t EntryCount(const Song &song) {
    std::size_t n = 0;
    for (const Channel &c : song.channels) n += c.events.size();
    return n;
}

constexpr bool HasTrailer(ImageFormat format) { return format != ImageFormat::Compact2; }

constexpr std::size_t HeaderSize(ImageFormat format) {
    return HasTrailer(format) ? synth::HEADER_SIZE_WITH_TRAILER : synth::HEADER_SIZE_WITHOUT_TRAILER;
}

constexpr std::size_t ImageLength(const Song &song) {
    std::size_t n = HeaderSize(song.format) + 3 * EntryCount(song);
    if (HasTrailer(song.format)) {
        n += 12 + song.trailer.title.size() + song.trailer.author.size() + song.trailer.comment.size();
    }
    return n;
}

namespace detail {

template <std::size_t N>
struct Writer {
    std::array<std::uint8_t, N> &bytes;

    constexpr void U8(std::size_t at, std::uint8_t v) { bytes[at] = v; }
    constexpr void U32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    }
    constexpr void I32(std::size_t at, std::int32_t v) { U32(at, std::uint32_t(v)); }
    constexpr void F32(std::size_t at, float v) { U32(at, std::bit_cast<std::uint32_t>(v)); }
    constexpr void Text(std::size_t at, std::string_view s) {
        for (std::size_t i = 0; i < s.size(); ++i) bytes[at + i] = std::uint8_t(s[i]);
    }
};

}  // namespace detail

template <std::size_t N>
consteval std::array<std::uint8_t, N> BuildImage(const Song &song) {
    if (N != ImageLength(song)) throw "image length";
    if (song.channels.size() > std::size_t(synth::CHANNEL_COUNT)) throw "at most 16 channels";
    std::array<std::uint8_t, N> bytes{};
    detail::Writer<N> w{bytes};
    using H = synth::SongHeader;
    const std::size_t total = EntryCount(song);
    std::size_t before = 0;  // entries of the channels before this one
    for (std::size_t c = 0; c < song.channels.size(); ++c) {
        const ChannelSetup &s = song.channels[c].setup;
        w.U8(offsetof(H, initialWaveform) + c, s.waveform);
        w.U8(offsetof(H, route) + c, s.route);
        w.F32(offsetof(H, busSend) + 4 * c, s.busSend);
        w.F32(offsetof(H, mixLevel) + 4 * c, s.mixLevel);
        w.F32(offsetof(H, noteAmplitude) + 4 * c, s.noteAmplitude);
        w.F32(offsetof(H, amplitudeDecay) + 4 * c, s.amplitudeDecay);
        w.F32(offsetof(H, pitchSlide) + 4 * c, s.pitchSlide);
        w.U8(offsetof(H, pan) + c, s.pan);
        w.F32(offsetof(H, attackStep) + 4 * c, s.attackStep);
        w.F32(offsetof(H, decayStep) + 4 * c, s.decayStep);
        w.F32(offsetof(H, sustainLevel) + 4 * c, s.sustainLevel);
        w.U8(offsetof(H, sustainHold) + c, s.sustainHold);
        w.F32(offsetof(H, releaseStep) + 4 * c, s.releaseStep);

        const std::span<const Event> events = song.channels[c].events;
        if (events.empty()) continue;  // unused: offsets stay 0
        const std::size_t length = events.size();
        std::size_t delta = 0, event = 0, argument = 0;
        if (HasTrailer(song.format)) {
            // All delta streams, then all event streams, then all argument streams.
            delta = HeaderSize(song.format) + before;
            event = delta + total;
            argument = event + total;
        } else {
            // Channel after channel: delta, event and argument stream back to back.
            delta = HeaderSize(song.format) + 3 * before;
            event = delta + length;
            argument = event + length;
        }
        w.I32(offsetof(H, deltaStreamOffset) + 4 * c, std::int32_t(delta));
        w.I32(offsetof(H, eventStreamOffset) + 4 * c, std::int32_t(event));
        w.I32(offsetof(H, argumentStreamOffset) + 4 * c, std::int32_t(argument));
        for (std::size_t i = 0; i < length; ++i) {
            w.U8(delta + i, events[i].delta);
            w.U8(event + i, events[i].code);
            w.U8(argument + i, events[i].argument);
        }
        before += length;
    }
    if (HasTrailer(song.format)) {
        const std::size_t trailer = HeaderSize(song.format) + 3 * total;
        w.U32(synth::TRAILER_OFFSET_FIELD, std::uint32_t(trailer));
        w.U32(trailer, std::uint32_t(song.trailer.title.size()));
        w.U32(trailer + 4, std::uint32_t(song.trailer.author.size()));
        w.U32(trailer + 8, std::uint32_t(song.trailer.comment.size()));
        std::size_t at = trailer + 12;
        w.Text(at, song.trailer.title);
        at += song.trailer.title.size();
        w.Text(at, song.trailer.author);
        at += song.trailer.author.size();
        w.Text(at, song.trailer.comment);
    }
    return bytes;
}

}  // namespace trackfile::build

// The per-channel fields of a song image's header, by name and in image
// order: the one list the song text and `info` read and write them by.
#pragma once

#include <cstdint>

#include "synth/song_header.h"

namespace trackfile {

// Byte, Float and Offset fields hold numbers; a Waveform field is a byte
// that the song text names. The stream offsets (Offset) come from where the
// streams lie, so the song text leaves them out.
enum class FieldKind : std::uint8_t { Byte, Float, Offset, Waveform };

struct HeaderField {
    const char *name;
    FieldKind kind;
    std::uint8_t (synth::SongHeader::*bytes)[synth::CHANNEL_COUNT];    // Byte, Waveform
    float (synth::SongHeader::*floats)[synth::CHANNEL_COUNT];          // Float
    std::int32_t (synth::SongHeader::*offsets)[synth::CHANNEL_COUNT];  // Offset
};

template <class T>
using Table = T (synth::SongHeader::*)[synth::CHANNEL_COUNT];
constexpr HeaderField ByteField(const char *name, Table<std::uint8_t> f) { return {name, FieldKind::Byte, f, nullptr, nullptr}; }
constexpr HeaderField WaveformField(const char *name, Table<std::uint8_t> f) {
    return {name, FieldKind::Waveform, f, nullptr, nullptr};
}
constexpr HeaderField FloatField(const char *name, Table<float> f) { return {name, FieldKind::Float, nullptr, f, nullptr}; }
constexpr HeaderField OffsetField(const char *name, Table<std::int32_t> f) {
    return {name, FieldKind::Offset, nullptr, nullptr, f};
}

using H = synth::SongHeader;
inline constexpr HeaderField HEADER_FIELDS[] = {
    WaveformField("initialWaveform", &H::initialWaveform),
    ByteField("route", &H::route),
    FloatField("busSend", &H::busSend),
    FloatField("mixLevel", &H::mixLevel),
    FloatField("noteAmplitude", &H::noteAmplitude),
    FloatField("amplitudeDecay", &H::amplitudeDecay),
    FloatField("pitchSlide", &H::pitchSlide),
    ByteField("pan", &H::pan),
    OffsetField("deltaStreamOffset", &H::deltaStreamOffset),
    OffsetField("eventStreamOffset", &H::eventStreamOffset),
    OffsetField("argumentStreamOffset", &H::argumentStreamOffset),
    FloatField("attackStep", &H::attackStep),
    FloatField("decayStep", &H::decayStep),
    FloatField("sustainLevel", &H::sustainLevel),
    ByteField("sustainHold", &H::sustainHold),
    FloatField("releaseStep", &H::releaseStep),
};

}  // namespace trackfile

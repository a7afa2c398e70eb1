// The per-channel fields of a song image's header, by name and in image
// order: the one list that the song text and `info` read and write them by,
// and that EV_COPY_CHANNEL copies a channel's sound settings by.
#pragma once

#include <cstdint>

#include "synth/song_header.h"

namespace synth {

// Byte, Float and Offset fields hold numbers; a Waveform field is a byte
// that the song text names. The stream offsets (Offset) come from where the
// streams lie, so the song text leaves them out.
enum class FieldKind : std::uint8_t { Byte, Float, Offset, Waveform };

struct HeaderField {
    const char *name;
    FieldKind kind;
    std::uint8_t (SongHeader::*bytes)[CHANNEL_COUNT];    // Byte, Waveform
    float (SongHeader::*floats)[CHANNEL_COUNT];          // Float
    std::int32_t (SongHeader::*offsets)[CHANNEL_COUNT];  // Offset
    // A sound setting, which EV_COPY_CHANNEL hands on; the pan and the
    // stream offsets stay the channel's own.
    bool copiedWithChannel;
};

namespace header_field {
template <class T>
using Table = T (SongHeader::*)[CHANNEL_COUNT];
constexpr bool kCopied = true;
constexpr HeaderField Byte(const char *name, Table<std::uint8_t> f, bool copied = kCopied) {
    return {name, FieldKind::Byte, f, nullptr, nullptr, copied};
}
constexpr HeaderField Waveform(const char *name, Table<std::uint8_t> f) {
    return {name, FieldKind::Waveform, f, nullptr, nullptr, kCopied};
}
constexpr HeaderField Float(const char *name, Table<float> f) {
    return {name, FieldKind::Float, nullptr, f, nullptr, kCopied};
}
constexpr HeaderField Offset(const char *name, Table<std::int32_t> f) {
    return {name, FieldKind::Offset, nullptr, nullptr, f, !kCopied};
}
}  // namespace header_field

inline constexpr HeaderField HEADER_FIELDS[] = {
    header_field::Waveform("initialWaveform", &SongHeader::initialWaveform),
    header_field::Byte("route", &SongHeader::route),
    header_field::Float("busSend", &SongHeader::busSend),
    header_field::Float("mixLevel", &SongHeader::mixLevel),
    header_field::Float("noteAmplitude", &SongHeader::noteAmplitude),
    header_field::Float("amplitudeDecay", &SongHeader::amplitudeDecay),
    header_field::Float("pitchSlide", &SongHeader::pitchSlide),
    header_field::Byte("pan", &SongHeader::pan, !header_field::kCopied),
    header_field::Offset("deltaStreamOffset", &SongHeader::deltaStreamOffset),
    header_field::Offset("eventStreamOffset", &SongHeader::eventStreamOffset),
    header_field::Offset("argumentStreamOffset", &SongHeader::argumentStreamOffset),
    header_field::Float("attackStep", &SongHeader::attackStep),
    header_field::Float("decayStep", &SongHeader::decayStep),
    header_field::Float("sustainLevel", &SongHeader::sustainLevel),
    header_field::Byte("sustainHold", &SongHeader::sustainHold),
    header_field::Float("releaseStep", &SongHeader::releaseStep),
};

// Copies channel `from`'s entry of the field to channel `to`.
inline void CopyHeaderField(SongHeader &h, const HeaderField &f, int to, int from) {
    switch (f.kind) {
    case FieldKind::Float: (h.*f.floats)[to] = (h.*f.floats)[from]; break;
    case FieldKind::Offset: (h.*f.offsets)[to] = (h.*f.offsets)[from]; break;
    case FieldKind::Byte:
    case FieldKind::Waveform: (h.*f.bytes)[to] = (h.*f.bytes)[from]; break;
    }
}

}  // namespace synth

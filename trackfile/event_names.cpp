/*
 * Translates between event codes and their EV_ names for a given image format. Both lookups scan
 * one table and put a match through Known, so a name that EventName gives for a format is turned
 * back by EventCode into the same code.
 */
#include "trackfile/event_names.h"

#include "synth/codes.h"

namespace trackfile {

namespace {

struct Named {
    std::uint8_t code;
    std::string_view name;
    // True for codes that have no name in the compact formats; the other entries are known in all
    // three, save for EV_LOOP.
    bool extendedOnly;
};

// A code missing here gets an empty name and cannot be looked up by name. The views refer to
// string literals, so they stay valid after a lookup returns.
constexpr Named kNames[] = {
    {synth::EV_NOTE_OFF, "EV_NOTE_OFF", false},
    {synth::EV_VOLUME, "EV_VOLUME", false},
    {synth::EV_TEMPO, "EV_TEMPO", false},
    {synth::EV_END, "EV_END", false},
    {synth::EV_BEND_DOWN, "EV_BEND_DOWN", false},
    {synth::EV_BEND_UP, "EV_BEND_UP", false},
    {synth::EV_PAN, "EV_PAN", false},
    {synth::EV_CUTOFF_A, "EV_CUTOFF_A", false},
    {synth::EV_CUTOFF_B, "EV_CUTOFF_B", false},
    {synth::EV_RESONANCE_A, "EV_RESONANCE_A", false},
    {synth::EV_RESONANCE_B, "EV_RESONANCE_B", false},
    {synth::EV_PHASE, "EV_PHASE", false},
    {synth::EV_PITCH, "EV_PITCH", false},
    {synth::EV_LOOP, "EV_LOOP", false},
    {synth::EV_SELF_MOD, "EV_SELF_MOD", true},
    {synth::EV_FINE_TUNE, "EV_FINE_TUNE", true},
    {synth::EV_DETUNE, "EV_DETUNE", true},
    {synth::EV_TAP_FILTER, "EV_TAP_FILTER", true},
    {synth::EV_WAVEFORM, "EV_WAVEFORM", true},
    {synth::EV_COPY_CHANNEL, "EV_COPY_CHANNEL", true},
    {synth::EV_RES_SHAPE, "EV_RES_SHAPE", true},
    {synth::EV_RES_CUTOFF, "EV_RES_CUTOFF", true},
    {synth::EV_RES_RESONANCE, "EV_RES_RESONANCE", true},
    {synth::EV_RES_SWEEP_DEPTH, "EV_RES_SWEEP_DEPTH", true},
    {synth::EV_SLIDE_TIME, "EV_SLIDE_TIME", true},
    {synth::EV_ACCENT_ON, "EV_ACCENT_ON", true},
    {synth::EV_SLIDE_ON, "EV_SLIDE_ON", true},
    {synth::EV_ACCENT, "EV_ACCENT", true},
    {synth::EV_DRIVE, "EV_DRIVE", true},
    {synth::EV_CLIP, "EV_CLIP", true},
    {synth::EV_DELAY_MODE, "EV_DELAY_MODE", true},
    {synth::EV_DELAY_FEEDBACK, "EV_DELAY_FEEDBACK", true},
    {synth::EV_DELAY_TICKS, "EV_DELAY_TICKS", true},
    {synth::EV_DELAY_DIVIDE, "EV_DELAY_DIVIDE", true},
    {synth::EV_RES_CUT, "EV_RES_CUT", true},
    {synth::EV_DELAY_MOD, "EV_DELAY_MOD", true},
    {synth::EV_TRIGGER, "EV_TRIGGER", true},
    {synth::EV_CALLBACK, "EV_CALLBACK", true},
};

bool Known(const Named &n, ImageFormat format) {
    // Settles the extended-only entries, so the rule below sees just the shared ones.
    if (n.extendedOnly) return format == ImageFormat::Extended;
    // The second compact revision has no loop points: its 147 does nothing.
    return !(n.code == synth::EV_LOOP && format == ImageFormat::Compact2);
}

}  // namespace

// Code 147 gives "EV_LOOP" for Compact1 and Extended, but an empty view for Compact2.
std::string_view EventName(std::uint8_t code, ImageFormat format) {
    for (const Named &n : kNames)
        if (n.code == code && Known(n, format)) return n.name;
    return {};
}

// The match is exact, case included: "EV_DRIVE" yields a code for Extended and nothing for either
// compact format.
std::optional<std::uint8_t> EventCode(std::string_view name, ImageFormat format) {
    for (const Named &n : kNames)
        if (n.name == name && Known(n, format)) return n.code;
    return std::nullopt;
}

}  // namespace trackfile

// tunetool measure: a song rendered as its program plays it, and the figures
// of its sound (measure.h), as text or as one JSON object.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/tunetool/cli.h"
#include "tools/tunetool/commands.h"
#include "tools/tunetool/engine_session.h"
#include "tools/tunetool/json.h"
#include "tools/tunetool/measure.h"
#include "tools/tunetool/source.h"
#include "trackfile/image_summary.h"
#include "trackfile/programs.h"

namespace tunetool {

static const char kMeasureHelp[] =
    "usage: tunetool measure SOURCE [--engine ENGINE] [--passes P] [--json]\n"
    "\n"
    "Renders SOURCE as a program plays it (the engine, block and start fade of\n"
    "tunetool render) for P passes and measures the sound. SOURCE is a program\n"
    "name (tune1 to tune6), a song text (NAME.song, on the engine of its format\n"
    "unless --engine says otherwise) or an image file (which needs --engine).\n"
    "An image that breaks a rule of its format is refused with its first problem.\n"
    "\n"
    "  --engine ENGINE   compact-rev1, compact-rev1-tune6, compact-rev2 or extended;\n"
    "                    with -reference after it, that build's reference engine,\n"
    "                    the plain definition of its sound (the same samples)\n"
    "  --passes P        the first pass through the song and P-1 loop passes\n"
    "                    (default 2)\n"
    "  --json            print one JSON object instead of text\n"
    "\n"
    "The figures, over the whole render (stereo, 44,100 frames a second); the\n"
    "JSON key and unit of each in brackets:\n"
    "  integrated loudness [integrated_lufs, LUFS]  ITU-R BS.1770-4 as EBU R 128\n"
    "      uses it (libebur128): K-weighted, gated at -70 LUFS and 10 LU below\n"
    "      the ungated level. A 1 kHz sine of peak -20 dBFS in both channels\n"
    "      reads -20 LUFS, in one channel -23 LUFS.\n"
    "  loudness range [loudness_range_lu, LU]  EBU Tech 3342 (libebur128).\n"
    "  true peak [true_peak_dbtp, dBTP]  the largest |x| of either channel,\n"
    "      4x oversampled (libebur128), as 20 log10.\n"
    "  sample peak [sample_peak_dbfs, dBFS]  the largest |sample|.\n"
    "  DC [dc_dbfs, dBFS]  20 log10 |mean| of each channel, the worse one\n"
    "      (dc_left_dbfs, dc_right_dbfs: each channel's).\n"
    "  DC, worst second [dc_window_dbfs, dBFS; dc_window_start_seconds, s]  the\n"
    "      same over each whole second from the start (a render shorter than a\n"
    "      second is one window): the worst window of either channel, and where\n"
    "      it starts.\n"
    "  L/R correlation [lr_correlation]  Pearson's correlation of the left and\n"
    "      right samples: 1 for the same signal, 0 unrelated, -1 opposite.\n"
    "  energy below 30 Hz [below_30hz_percent, %]  the averaged FFT powers of both\n"
    "      channels (16384-point Hann frames, half overlapping, added up): the\n"
    "      share of their power in the bins centred below 30 Hz, 0 Hz included.\n"
    "  tone above 18 kHz [tone_above_18khz_dbfs, dBFS; tone_above_18khz_hz, Hz]\n"
    "      in either channel's FFT power (the same frames, averaged), the\n"
    "      strongest local peak centred above 18 kHz whose bin stands at least\n"
    "      20 dB above the median bin within 64 bins (172 Hz) on either side,\n"
    "      the peak's own 2 bins on either side left out. Its level is the power\n"
    "      of those 5 bins, on the scale where a full-scale sine reads 0 dBFS;\n"
    "      its frequency is interpolated between bins. None when no bin above\n"
    "      18 kHz stands out so, or when the strongest that does is below\n"
    "      -120 dBFS (below the rounding of float samples).\n"
    "  longest silence [longest_silence_seconds, s; longest_silence_start_seconds, s]\n"
    "      the longest run of frames with both channels below -90 dBFS\n"
    "      (|x| < 3.16e-5), and where it starts.\n"
    "A figure that is minus infinity or undefined reads none (JSON null): the\n"
    "loudness when the gate leaves no block, peaks and DC of exact zeros, the\n"
    "correlation when a channel is constant, the FFT figures of silence\n"
    "or of a render shorter than one frame of 16384. The frames after the\n"
    "last whole FFT frame (fewer than 8192) are left out of the FFT figures.\n"
    "The JSON object also holds source, engine, passes, frames and seconds.\n";

namespace {

// A figure with that many decimals, or null; never "-0.00".
std::string Fixed(std::optional<double> value, int decimals) {
    // An empty optional and a non-finite number both become the bare word null, which is a valid
    // JSON value; a printed inf or nan would not be.
    if (!value || !std::isfinite(*value)) return "null";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, *value);
    // The test reads back the rounded text, not the value: -0.004 at two decimals prints as
    // "-0.00", which parses to negative zero, compares equal to 0.0 and is printed again as
    // "0.00". -0.006 prints as "-0.01" and stays.
    if (std::strtod(buf, nullptr) == 0.0) std::snprintf(buf, sizeof buf, "%.*f", decimals, 0.0);
    return buf;
}

// The text report's counterpart of Fixed: an empty figure reads none here instead of null, and
// takes no unit.
std::string Text(std::optional<double> value, int decimals, const char *unit) {
    if (!value) return "none";
    // An empty unit adds no space either, so the correlation line has no trailing blank.
    return *unit ? Fixed(value, decimals) + " " + unit : Fixed(value, decimals);
}

// What both printers need, gathered so that they work from the same finished measurement and
// neither touches the engine or the meter.
struct Rendered {
    std::string name;
    Engine engine;
    std::uint64_t passes;
    Measurement m;
};

// Builds the object in one string and prints it in one go. The keys are an interface for scripts
// and are listed in the help text above, so a change to one belongs in both.
void PrintJson(const Rendered &r) {
    const Measurement &m = r.m;
    std::string o = "{";
    // The value goes in as it stands, so it must already be JSON: strings pass through JsonString
    // first, numbers through Fixed or to_string.
    auto member = [&](const char *key, const std::string &value) {
        // The string starts as the opening brace alone, length 1, so the first member gets no
        // comma and the later ones do.
        if (o.size() > 1) o += ",";
        o += "\n  " + JsonString(key) + ": " + value;
    };
    const std::optional<Tone> &tone = m.toneAbove18kHz;
    member("source", JsonString(r.name));
    member("engine", JsonString(EngineName(r.engine)));
    member("passes", std::to_string(r.passes));
    member("frames", std::to_string(m.frames));
    // Sound time, not the time the render took: 66150 frames give 1.500.
    member("seconds", Fixed(double(m.frames) / measure::SAMPLE_RATE, 3));
    member("integrated_lufs", Fixed(m.integratedLufs, 2));
    member("loudness_range_lu", Fixed(m.loudnessRangeLu, 2));
    member("true_peak_dbtp", Fixed(m.truePeakDbtp, 2));
    member("sample_peak_dbfs", Fixed(m.samplePeakDbfs, 2));
    member("dc_dbfs", Fixed(m.dcDbfs, 2));
    member("dc_left_dbfs", Fixed(m.dcLeftDbfs, 2));
    member("dc_right_dbfs", Fixed(m.dcRightDbfs, 2));
    member("dc_window_dbfs", Fixed(m.dcWindowDbfs, 2));
    // The start is a plain double that defaults to 0, so it is turned to null when there is no
    // window level; otherwise 0.000 would read as a real position.
    member("dc_window_start_seconds", Fixed(m.dcWindowDbfs ? std::optional(m.dcWindowStartSeconds) : std::nullopt, 3));
    member("lr_correlation", Fixed(m.correlation, 4));
    member("below_30hz_percent", Fixed(m.lowBandPercent, 4));
    // Level and frequency come from one optional tone, so they are null together or numbers
    // together.
    member("tone_above_18khz_dbfs", Fixed(tone ? std::optional(tone->levelDbfs) : std::nullopt, 2));
    member("tone_above_18khz_hz", Fixed(tone ? std::optional(tone->frequencyHz) : std::nullopt, 1));
    // The silence fields are plain doubles, not optionals, so a length of 0 prints as 0.000 and
    // not as null.
    member("longest_silence_seconds", Fixed(m.longestSilenceSeconds, 3));
    member("longest_silence_start_seconds", Fixed(m.longestSilenceStartSeconds, 3));
    std::printf("%s\n}\n", o.c_str());
}

// Shows the same measurement as PrintJson for a reader, with some times to fewer decimals: the
// start of the worst DC window has two here and three in the JSON.
void PrintText(const Rendered &r) {
    const Measurement &m = r.m;
    std::printf("%s: %s engine, %llu pass%s, %llu frames (%.2f s)\n", r.name.c_str(),
                std::string(EngineName(r.engine)).c_str(), static_cast<unsigned long long>(r.passes),
                r.passes == 1 ? "" : "es", static_cast<unsigned long long>(m.frames),
                double(m.frames) / measure::SAMPLE_RATE);
    auto line = [](const char *label, const std::string &value) { std::printf("  %-22s %s\n", label, value.c_str()); };
    line("integrated loudness", Text(m.integratedLufs, 2, "LUFS"));
    line("loudness range", Text(m.loudnessRangeLu, 2, "LU"));
    line("true peak", Text(m.truePeakDbtp, 2, "dBTP"));
    line("sample peak", Text(m.samplePeakDbfs, 2, "dBFS"));
    // The three DC figures are separate optionals, so one channel can read none while the other
    // shows a level.
    line("DC", Text(m.dcDbfs, 2, "dBFS") + " (left " + Text(m.dcLeftDbfs, 2, "dBFS") + ", right " +
                   Text(m.dcRightDbfs, 2, "dBFS") + ")");
    // The start time is joined on only when there is a level, so an empty figure reads just none.
    line("DC, worst second", m.dcWindowDbfs ? Text(m.dcWindowDbfs, 2, "dBFS") + " at " +
                                                  Fixed(m.dcWindowStartSeconds, 2) + " s"
                                            : std::string("none"));
    line("L/R correlation", Text(m.correlation, 4, ""));
    line("energy below 30 Hz", Text(m.lowBandPercent, 4, "%"));
    const std::optional<Tone> &tone = m.toneAbove18kHz;
    line("tone above 18 kHz",
         tone ? Fixed(tone->levelDbfs, 2) + " dBFS at " + Fixed(tone->frequencyHz, 1) + " Hz" : std::string("none"));
    line("longest silence", Fixed(m.longestSilenceSeconds, 3) + " s at " + Fixed(m.longestSilenceStartSeconds, 2) + " s");
}

}  // namespace

int MeasureCommand(const std::vector<std::string> &args) {
    const ParsedArgs a = ParseArgs(args, OptionSpec{{"--engine", "--passes"}, {"--json"}, 1, 1});
    if (a.help) {
        std::fputs(kMeasureHelp, stdout);
        return 0;
    }
    const std::string &name = a.positional[0];
    std::optional<Engine> engine = EngineOption(a);
    const std::uint64_t passes = a.Has("--passes") ? std::uint64_t(a.Integer("--passes", 1, 1 << 20)) : 2;

    const PlaySource p = ResolvePlaySource(name, engine, EngineFormOption(a));
    const Source &source = p.source;
    engine = p.engine;
    const ImageSummary summary = RequireValidImage(source, FormatOf(*engine));
    if (summary.firstPassFrames == 0) InputError(source.name, "has no tempo in tick 0, so a pass has no length");
    const std::uint64_t frames = summary.FramesForPasses(passes);

    const std::int32_t block = p.block;
    std::unique_ptr<EngineSession> session = StartEngine(*engine, source.image, p.form);
    if (!session) throw ToolError(EXIT_USAGE, "the " + std::string(EngineName(*engine)) + " engine is not built in");
    if (*engine == Engine::Extended)
        session->RequestPlay(p.fadeIn ? synth::StartFade::In : synth::StartFade::None);

    Meter meter;
    std::vector<synth::StereoFrame> buffer(static_cast<std::size_t>(block));
    for (std::uint64_t done = 0; done < frames;) {
        const std::int32_t n = std::int32_t(std::min<std::uint64_t>(std::uint64_t(block), frames - done));
        session->Render(buffer.data(), n);
        meter.Add(buffer.data(), std::size_t(n));
        done += std::uint64_t(n);
    }
    const Rendered rendered{source.name, *engine, passes, meter.Finish()};
    if (a.Flag("--json")) PrintJson(rendered);
    else PrintText(rendered);
    return 0;
}

}  // namespace tunetool

#!/usr/bin/env python3
"""The five song texts the six programs carry: each compiled image against its
profile, and its sound over two passes.

usage: songs_test.py --tunetool PATH --songs DIR --work DIR SONG...

For every SONG (tune1 to tune5) the text SONG.song in DIR is compiled with
tunetool, and the image is checked three ways:
  - the figures `tunetool info --json` reports (format, size, channels,
    entries, tempo, frames per tick, last tick, loop tick, pass lengths,
    trailer text lengths, event counts, header fields);
  - the entry-level rules, read from the image bytes here (first entries of
    tick 0, EV_END ticks, bridging waits, note arguments, note-off
    arguments, the tempo repeats and the other per-song placements);
  - the sound, rendered as the program plays it for two passes: no sample
    beyond +-1.0 and no stretch of more than two seconds below -60 dBFS.
Prints 'N passed, N failed' and exits non-zero on any failure.
"""
import argparse
import array
import json
import os
import struct
import subprocess
import sys

EV_NOTE_OFF, EV_VOLUME, EV_TEMPO, EV_END = 128, 129, 130, 131
EV_BEND_DOWN, EV_BEND_UP, EV_PAN = 132, 133, 134
EV_CUTOFF_A, EV_CUTOFF_B, EV_RESONANCE_A, EV_RESONANCE_B = 135, 136, 137, 144
EV_PHASE, EV_PITCH, EV_LOOP = 145, 146, 147
EV_SELF_MOD, EV_DETUNE, EV_TAP_FILTER = 148, 150, 151
EV_SLIDE_TIME, EV_SLIDE_ON = 159, 161
EV_DELAY_MODE, EV_DELAY_FEEDBACK, EV_DELAY_TICKS = 165, 166, 167
WAIT = 255
SINE, TRIANGLE, SQUARE, SAW_UP, NOISE, RESONANT = 0, 1, 2, 3, 5, 6
FILTERS = {EV_CUTOFF_A, EV_CUTOFF_B, EV_RESONANCE_A, EV_RESONANCE_B}

# What each song must be. "commands" is the full set of command codes the
# song may and must use besides EV_TEMPO, EV_END and the bridging waits;
# "counts" pins exact numbers; notes (0-127) are always allowed.
PROFILES = {
    "tune1": dict(
        format="extended", image_bytes=31730, used=[c for c in range(16) if c != 14],
        entries=10285, tempo=150, frames_per_tick=735, last_tick=5824, loop_tick=None,
        pass_frames=4281375, first_pass_frames=4281375, trailer=(12, 4, 11),
        waveforms={SINE, NOISE, SAW_UP, TRIANGLE},
        routes={0: 0x01, 6: 0x37}, other_route=0xFF, pans={}, other_pan=128,
        sustain_hold_zero={11},
        commands={EV_NOTE_OFF, EV_PHASE, EV_SELF_MOD, EV_DETUNE, EV_TAP_FILTER,
                  EV_DELAY_MODE, EV_DELAY_FEEDBACK, EV_DELAY_TICKS} | FILTERS,
        counts={EV_PHASE: 1472, 0: 340},
        note_off_argument=255, tempo_channel=(15, 448), engine="extended"),
    "tune2": dict(
        format="extended", image_bytes=62425, used=list(range(16)),
        entries=20515, tempo=150, frames_per_tick=735, last_tick=9687, loop_tick=None,
        pass_frames=7120680, first_pass_frames=7120680, trailer=(16, 16, 0),
        resonant_channels={0, 10, 11},
        routes={8: 0x88, 13: 0x8D}, other_route=0xFF,
        pans={5: {0, 127}, 6: {0, 127}, 7: {0, 127}, 8: {0, 127}, 9: {0, 127}}, other_pan=128,
        commands={EV_NOTE_OFF, EV_VOLUME, EV_PAN, EV_CUTOFF_A, EV_CUTOFF_B, EV_RESONANCE_A,
                  EV_PITCH, EV_SELF_MOD, EV_DETUNE, EV_SLIDE_TIME, EV_SLIDE_ON,
                  EV_DELAY_MODE, EV_DELAY_FEEDBACK, EV_DELAY_TICKS},
        counts={EV_PAN: 3362, EV_PITCH: 3098, 0: 0},
        note_off_argument=255, tempo_channel=(15, 192), engine="extended"),
    "tune3": dict(
        format="compact1", image_bytes=2991, used=list(range(8)),
        entries=706, tempo=160, frames_per_tick=689, last_tick=1824, loop_tick=32,
        pass_frames=1235377, first_pass_frames=1257425, trailer=(7, 4, 14),
        channel_waveforms={0: SINE, 1: SINE, 2: TRIANGLE, 3: SINE, 4: NOISE, 5: NOISE,
                           6: SINE, 7: SINE},
        routes={0: 0x06, 1: 0x07}, heard_without_target=[2, 3, 4, 5, 6, 7],
        commands={EV_LOOP}, counts={0: 0, EV_NOTE_OFF: 0},
        note_off_argument=None, engine="compact1", also_engine="compact1-tune6"),
    "tune4": dict(
        format="compact2", image_bytes=12046, used=list(range(11)),
        entries=3738, tempo=130, frames_per_tick=848, last_tick=2912, loop_tick=None,
        pass_frames=2470224, first_pass_frames=2470224, trailer=None,
        waveforms={TRIANGLE, SINE, NOISE}, heard_without_target=list(range(11)),
        pans={}, other_pan=128, pan_channels=list(range(11)),
        commands={EV_NOTE_OFF, EV_VOLUME, EV_BEND_DOWN},
        counts={EV_BEND_DOWN: 608, 0: 320},
        note_off_argument=0, code0_alternates_with=12, tempo_repeats_on=2, engine="compact2"),
    "tune5": dict(
        format="compact2", image_bytes=1807, used=list(range(13)),
        entries=325, tempo=145, frames_per_tick=760, last_tick=256, loop_tick=None,
        pass_frames=195320, first_pass_frames=195320, trailer=None,
        waveforms={SINE, SQUARE, NOISE, TRIANGLE, SAW_UP},
        routes={6: 0x05, 13: 0x09},
        heard_without_target=[c for c in range(13) if c != 6],
        commands={EV_NOTE_OFF, EV_VOLUME, EV_BEND_DOWN, EV_BEND_UP, EV_PHASE, EV_PITCH} | FILTERS,
        counts={0: 0},
        note_off_argument=0, engine="compact2"),
}

HEADER_OFFSETS = {"delta": 368, "event": 432, "argument": 496}


def read_streams(image):
    """Each used channel's entries as (tick, delta, code, argument), read
    straight from the header's offsets."""
    streams = {}
    for c in range(16):
        d, e, a = (struct.unpack_from("<i", image, HEADER_OFFSETS[k] + 4 * c)[0]
                   for k in ("delta", "event", "argument"))
        if d <= 0:
            streams[c] = None if (e, a) == (0, 0) else "offsets"
            continue
        entries, tick, i = [], 0, 0
        while True:
            delta, code, arg = image[d + i], image[e + i], image[a + i]
            tick += delta
            entries.append((tick, delta, code, arg))
            i += 1
            if code == EV_END:
                break
        streams[c] = entries
    return streams


class Checker:
    def __init__(self, song):
        self.song, self.passed, self.failed = song, 0, 0

    def check(self, what, ok, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print("FAIL %s: %s %s" % (self.song, what, detail))

    def equal(self, what, got, want):
        self.check(what, got == want, "got %r, want %r" % (got, want))


def check_figures(k, p, info):
    k.equal("format", info["format"], p["format"])
    k.equal("image bytes", info["image_bytes"], p["image_bytes"])
    k.equal("used channels", info["used_channels"], p["used"])
    k.equal("stream entries", info["stream_entries"], p["entries"])
    k.equal("tempo", info["tempo"], p["tempo"])
    k.equal("frames per tick", info["frames_per_tick"], p["frames_per_tick"])
    k.equal("last tick", info["last_tick"], p["last_tick"])
    k.equal("loop tick", info.get("loop_tick"), p["loop_tick"])
    k.equal("pass frames", info["pass_frames"], p["pass_frames"])
    k.equal("first pass frames", info["first_pass_frames"], p["first_pass_frames"])
    k.equal("warnings", info["warnings"], [])
    if p["trailer"] is None:
        k.check("no trailer", not info.get("trailer"), repr(info.get("trailer")))
    else:
        t = info["trailer"]
        got = tuple(len(t[f].encode("latin-1")) for f in ("title", "author", "comment"))
        k.equal("trailer text lengths", got, p["trailer"])
        k.check("a title", t["title"].strip() != "")
        k.check("the project's name or a handle as author",
                t["author"] == "tunes" or (t["author"] and " " not in t["author"].strip())
                or t["author"].startswith("tunes"), repr(t["author"]))

    counts = {int(c): n for c, n in info["event_counts"].items()}
    commands = {c for c in counts if c >= 128} - {EV_TEMPO, EV_END, WAIT}
    k.equal("command kinds", sorted(commands), sorted(p["commands"]))
    for code, n in p["counts"].items():
        k.equal("count of code %d" % code, counts.get(code, 0), n)

    chans = {ch["channel"]: ch for ch in info["channels"]}
    used = [chans[c] for c in p["used"]]
    if "waveforms" in p:
        k.equal("waveforms", {ch["initialWaveform"] for ch in used}, p["waveforms"])
    for c, w in p.get("channel_waveforms", {}).items():
        k.equal("waveform of channel %d" % c, chans[c]["initialWaveform"], w)
    if "resonant_channels" in p:
        k.equal("resonant channels",
                {ch["channel"] for ch in used if ch["initialWaveform"] == RESONANT},
                p["resonant_channels"])
        k.check("waveforms 0 to 6", all(ch["initialWaveform"] <= RESONANT for ch in used))
    for c, r in p.get("routes", {}).items():
        k.equal("route of channel %d" % c, chans[c]["route"], r)
    if "other_route" in p:
        for c in range(16):
            if c not in p["routes"]:
                k.equal("route of channel %d" % c, chans[c]["route"], p["other_route"])
    for c in p.get("heard_without_target", []):
        r = chans[c]["route"]
        k.check("channel %d heard without a phase target" % c, r & 0x80 and (r & 0x7F) >= 16, hex(r))
    if "other_pan" in p:
        for c in p.get("pan_channels", range(16)):
            want = p["pans"].get(c, {p["other_pan"]})
            k.check("pan of channel %d" % c, chans[c]["pan"] in want, "%r not in %r" % (chans[c]["pan"], want))
        if p["pans"]:
            k.equal("both pans used", {chans[c]["pan"] for c in p["pans"]},
                    set().union(*p["pans"].values()))
    if "sustain_hold_zero" in p:
        k.equal("channels with sustainHold 0", {c for c in range(16) if chans[c]["sustainHold"] == 0},
                p["sustain_hold_zero"])


def check_entries(k, p, image):
    streams = read_streams(image)
    T = p["last_tick"]
    k.check("unused channels have no offsets", all(streams[c] is None for c in range(16) if c not in p["used"]))
    used = {c: streams[c] for c in p["used"] if isinstance(streams[c], list)}
    k.equal("streams readable", sorted(used), p["used"])

    first = used[0][0]
    k.equal("first entry of channel 0", first, (0, 0, EV_TEMPO, 125))
    tick0_tempos = [(c, i, e[3]) for c in sorted(used) for i, e in enumerate(used[c])
                    if e[0] == 0 and e[2] == EV_TEMPO]
    k.check("a later tempo entry of tick 0 sets the song's tempo",
            len(tick0_tempos) >= 2 and tick0_tempos[-1][2] == p["tempo"], repr(tick0_tempos))

    for c, es in used.items():
        k.equal("channel %d ends with EV_END at the last tick" % c, (es[-1][0], es[-1][2]), (T, EV_END))
        k.check("channel %d has one EV_END" % c, sum(e[2] == EV_END for e in es) == 1)
        bad = [e for e in es if e[2] == WAIT and (e[1], e[3]) != (255, 0)]
        k.check("channel %d: code 255 only as (255, 255, 0)" % c, not bad, repr(bad[:3]))
        bad = [e for e in es if e[2] < 128 and e[3] > 64]
        k.check("channel %d: note arguments at most 64" % c, not bad, repr(bad[:3]))
        offs = [e for e in es if e[2] == EV_NOTE_OFF]
        if p["note_off_argument"] is None:
            k.check("channel %d: no EV_NOTE_OFF" % c, not offs)
        else:
            k.check("channel %d: EV_NOTE_OFF argument %d" % (c, p["note_off_argument"]),
                    all(e[3] == p["note_off_argument"] for e in offs), repr(offs[:3]))
        if p["loop_tick"] is not None:
            loops = [e[0] for e in es if e[2] == EV_LOOP]
            k.equal("channel %d: EV_LOOP" % c, loops, [p["loop_tick"]])
        tempos = [(e[0], e[3]) for e in es if e[2] == EV_TEMPO]
        if "tempo_channel" in p:
            tc, every = p["tempo_channel"]
            if c == tc:
                k.equal("channel %d repeats the tempo every %d ticks" % (c, every), tempos,
                        [(t, p["tempo"]) for t in range(0, T + 1, every)])
            elif c == 0:
                k.equal("channel 0's only tempo", tempos, [(0, 125)])
            else:
                k.equal("channel %d sets no tempo" % c, tempos, [])
        elif "tempo_repeats_on" in p:
            if c == p["tempo_repeats_on"]:
                k.check("channel %d repeats the tempo" % c,
                        len(tempos) >= 2 and tempos[0][0] == 0 and all(a == p["tempo"] for _, a in tempos),
                        repr(tempos))
            elif c == 0:
                k.equal("channel 0's only tempo", tempos, [(0, 125)])
            else:
                k.equal("channel %d sets no tempo" % c, tempos, [])
        else:
            want = [(0, 125), (0, p["tempo"])] if c == 0 else []
            k.equal("channel %d tempos" % c, tempos, want)

    if EV_PHASE in p["counts"]:
        # every EV_PHASE 0 follows a note of the same tick
        ok = all(e[3] == 0 and e[1] == 0 and es[i - 1][2] < 128
                 for es in used.values() for i, e in enumerate(es) if e[2] == EV_PHASE)
        k.check("EV_PHASE 0 right after a note in the same tick", ok)
    if "code0_alternates_with" in p:
        partner = p["code0_alternates_with"]
        for c, es in used.items():
            seq = [e[2] for e in es if e[2] in (0, partner)]
            if 0 not in seq:
                continue
            ok = all(a != b for a, b in zip(seq, seq[1:]))
            k.check("channel %d: code 0 alternates with note %d" % (c, partner), ok)


def check_sound(k, p, tunetool, image_path, work, engine):
    raw = os.path.join(work, os.path.basename(image_path) + "." + engine + ".f32")
    cmd = [tunetool, "render", image_path, "--engine", engine, "--passes", "2", "--raw", raw]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    samples = array.array("f")
    with open(raw, "rb") as f:
        samples.frombytes(f.read())
    os.remove(raw)
    want = 2 * (p["first_pass_frames"] + p["pass_frames"])
    k.equal("%s: rendered samples" % engine, len(samples), want)
    peak = max(max(samples), -min(samples))
    k.check("%s: no sample beyond +-1.0" % engine, peak <= 1.0, "peak %.4f" % peak)
    # stretches of 0.1 s whose peak is below -60 dBFS
    window = 4410 * 2
    run, longest = 0, 0
    for i in range(0, len(samples) - window + 1, window):
        w = samples[i:i + window]
        if max(max(w), -min(w)) < 0.001:
            run += 1
            longest = max(longest, run)
        else:
            run = 0
    k.check("%s: no silence longer than two seconds" % engine, longest * 0.1 <= 2.0,
            "%.1f s" % (longest * 0.1))
    print("%s %s: peak %.3f over two passes" % (k.song, engine, peak))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tunetool", required=True)
    ap.add_argument("--songs", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--no-sound", action="store_true")
    ap.add_argument("song", nargs="+", choices=sorted(PROFILES))
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    passed = failed = 0
    for song in args.song:
        p = PROFILES[song]
        k = Checker(song)
        image_path = os.path.join(args.work, song + ".img")
        subprocess.run([args.tunetool, "build", os.path.join(args.songs, song + ".song"), "-o", image_path],
                       check=True)
        info = json.loads(subprocess.run([args.tunetool, "info", image_path, "--format", p["format"], "--json"],
                                         check=True, capture_output=True, text=True).stdout)
        check_figures(k, p, info)
        with open(image_path, "rb") as f:
            check_entries(k, p, f.read())
        if not args.no_sound:
            check_sound(k, p, args.tunetool, image_path, args.work, p["engine"])
            if "also_engine" in p:
                check_sound(k, p, args.tunetool, image_path, args.work, p["also_engine"])
        passed += k.passed
        failed += k.failed
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Where one program's render time goes, stage by stage (docs/performance.md).

Builds program_bench (or program_bench_x87) with -g added to the Release flags
in build-prof/, samples one song's render with `perf record`, and attributes
every sample in the program to a stage: its address is followed through the
chain of inlined routines (`addr2line -i`) to the innermost one that names a
stage; inside the group voice steps the source line decides.

    scripts/render-stages.py tune4 [--x87]

Needs perf and binutils. Samples land on the instruction after a slow one, so
a share is good to a few percent.
"""
import collections
import os
import subprocess
import sys


def fail(message):
    print(f"render-stages.py: {message}", file=sys.stderr)
    sys.exit(1)


def build(root, target):
    prof = os.path.join(root, "build-prof")
    subprocess.run(["cmake", "-S", root, "-B", prof, "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_FLAGS=-g"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", prof, "-j2", "--target", target], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(prof, "bench", target)


def samples(binary, song, data):
    subprocess.run(["perf", "record", "-q", "-o", data, binary, f"--benchmark_filter=^{song}$",
                    "--benchmark_min_time=0.1"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    script = subprocess.run(["perf", "script", "-i", data, "-F", "ip,sym,symoff,dso", "--no-demangle"],
                            check=True, capture_output=True, text=True).stdout
    nm = subprocess.run(["nm", binary], check=True, capture_output=True, text=True).stdout
    symbols = {}
    for line in nm.splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols[parts[2]] = int(parts[0], 16)
    inside = collections.Counter()  # address in the file -> samples
    outside = 0
    name = os.path.basename(binary)
    for line in script.splitlines():
        parts = line.split()
        if len(parts) < 3 or name not in parts[-1] or "+0x" not in parts[1]:
            outside += 1
            continue
        symbol, offset = parts[1].rsplit("+0x", 1)
        if symbol not in symbols:
            outside += 1
            continue
        inside[symbols[symbol] + int(offset, 16)] += 1
    return inside, outside


def inline_chains(binary, addresses):
    out = subprocess.run(["addr2line", "-a", "-i", "-f", "-C", "-e", binary] + [hex(a) for a in addresses],
                         check=True, capture_output=True, text=True).stdout.splitlines()
    chains = {}
    current = None
    i = 0
    while i < len(out):
        if out[i].startswith("0x"):
            current = int(out[i], 16)
            chains[current] = []
            i += 1
        elif current is not None and i + 1 < len(out):
            chains[current].append((out[i], out[i + 1]))  # innermost first
            i += 2
        else:
            i += 1
    return chains


def source_line(location):
    path, _, rest = location.partition(":")
    number = rest.split()[0] if rest else ""
    if not number.isdigit() or not os.path.isfile(path):
        return ""
    with open(path) as f:
        lines = f.read().split("\n")
    n = int(number)
    return lines[n - 1] if 0 < n <= len(lines) else ""


def stage(chain):
    for function, location in chain:
        f = function
        if any(k in f for k in ("SineAtPhase", "SinesAtPhases", "TruncatedSine", "SineSeries", "Oscillator",
                                "NoiseSample")):
            return "oscillator"
        if "EnvelopeStep" in f:
            return "envelope"
        if any(k in f for k in ("ResonantVoice", "RefreshCoefficients", "Excitation", "WrapDownToHalf")):
            return "resonant voice"
        if "TapFilter" in f or "DriveAndClip" in f:
            return "filter bank (tap filter, drive, clip)"
        if "Delay<" in f or "Delay(" in f:
            return "delay lines"
        if any(k in f for k in ("ChannelEventStep", "ApplyEvent", "FrameTickStep", "SetNotePitch", "SetPitch",
                                "NoteStart", "Power", "Exp(", "ChannelFilterUpdate")):
            return "sequencer"
        if any(k in f for k in ("VoiceAdvanceGroupWith", "VoiceAdvanceAllWith", "AdvanceChannels", "AdvanceFourAtATime")):
            return "phase, pitch and amplitude advance"
        if "PhasePositions" in f or "ModulatedPositions" in f:
            return "oscillator"
        if any(k in f for k in ("PolesAtZeroBits", "StageBRestingBits", "VoiceSetsOf", "ChannelSetsOf",
                                "FilterBankSetsOf", "SilentBits", "ZeroProductBits")):
            return "the voice step's loops and flags"
        if any(k in f for k in ("VoiceStepGroupWith", "VoiceSampleGroup", "VoiceSampleMembers")):
            text = source_line(location)
            if any(k in text for k in ("pole", "FilterInput", "Difference", "quiet[c]", "sounding[i]", "movingB",
                                       "shortB", "allFinite", "ChannelFilter")):
                return "band-pass"
            if any(k in text for k in ("Frac", "ProductSum", "silent[c] =", "code", "oscillators", "SineSeries")):
                return "oscillator"
            if any(k in text for k in ("amplitude", "drive", "tinyAlone", "Wide", "in[c]", "bus[1]", "bus[2]")):
                return "amplitude stage"
            return "the voice step's loops and flags"
        if "FilterBankDelayGroup" in f:
            return "filter bank (tap filter, drive, clip)"
        if any(k in f for k in ("Render", "Route", "Pan", "AddResidue", "SendGroup", "BusSend",
                                "StereoSend", "FinishFrame", "GroupEnd", "BlockFade", "AddInOrder", "StepGroups",
                                "CopyOutputs", "StillBits", "VoiceGroupOf")):
            return "mixer"
    return "other: " + (chain[-1][0][:50] if chain else "?")


def main():
    args = [a for a in sys.argv[1:] if a != "--x87"]
    if len(args) != 1:
        fail("usage: render-stages.py SONG [--x87]")
    song = args[0]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    binary = build(root, "program_bench_x87" if "--x87" in sys.argv else "program_bench")
    data = os.path.join(root, "build-prof", f"{song}.perf.data")
    inside, outside = samples(binary, song, data)
    if not inside:
        fail(f"no samples inside {binary} for {song}")
    chains = inline_chains(binary, list(inside))
    shares = collections.Counter()
    for address, n in inside.items():
        shares[stage(chains.get(address, []))] += n
    total = sum(inside.values()) + outside
    for name, n in shares.most_common():
        print(f"{100.0 * n / total:5.1f} %  {name}")
    print(f"{100.0 * outside / total:5.1f} %  outside the engine (kernel, libc)")


if __name__ == "__main__":
    main()

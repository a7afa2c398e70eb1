#!/usr/bin/env python3
"""The songs' sound against the limits a listener's player expects, as
`tunetool measure` gives it over two passes.

usage: song_sound_test.py TUNETOOL SONG...

Limits: integrated loudness -16 to -12 LUFS, true peak at most -1 dBTP, DC
below -60 dBFS, no tone above 18 kHz louder than -60 dBFS, at most 0.5 % of
the energy below 30 Hz, and an L/R correlation of at most 0.9 for the songs
whose pans are free (tune2, tune3, tune5; tune1 and tune4 keep every channel
at the centre).

NOT_YET lists the limits a song does not meet yet; each is reported, and a
listed limit that a song has come to meet fails the test until it is taken
off the list.
"""
import json
import subprocess
import sys

LIMITS = {
    "loudness": lambda m: m["integrated_lufs"] is not None and -16.0 <= m["integrated_lufs"] <= -12.0,
    "true peak": lambda m: m["true_peak_dbtp"] is not None and m["true_peak_dbtp"] <= -1.0,
    "DC": lambda m: m["dc_dbfs"] is None or m["dc_dbfs"] < -60.0,
    "tone above 18 kHz": lambda m: m["tone_above_18khz_dbfs"] is None or m["tone_above_18khz_dbfs"] <= -60.0,
    "energy below 30 Hz": lambda m: m["below_30hz_percent"] is not None and m["below_30hz_percent"] <= 0.5,
}
STEREO = {"tune2", "tune3", "tune5"}
NOT_YET = {}


def main():
    tool, songs = sys.argv[1], sys.argv[2:]
    failures = 0
    for song in songs:
        run = subprocess.run([tool, "measure", song, "--json"], capture_output=True, text=True)
        if run.returncode != 0:
            print(f"{song}: measure failed: {run.stderr.strip()}")
            failures += 1
            continue
        m = json.loads(run.stdout)
        limits = dict(LIMITS)
        if song in STEREO:
            limits["L/R correlation"] = lambda m: m["lr_correlation"] is not None and m["lr_correlation"] <= 0.9
        for name, holds in limits.items():
            met = holds(m)
            waived = name in NOT_YET.get(song, set())
            if met and waived:
                print(f"{song}: {name} is now met: take it off NOT_YET")
                failures += 1
            elif not met and waived:
                print(f"{song}: {name} not met yet (known)")
            elif not met:
                print(f"{song}: {name} not met: {json.dumps(m)}")
                failures += 1
        print(f"{song}: {m['integrated_lufs']} LUFS, {m['true_peak_dbtp']} dBTP, DC {m['dc_dbfs']} dBFS, "
              f"correlation {m['lr_correlation']}, below 30 Hz {m['below_30hz_percent']} %")
    print("ok" if failures == 0 else f"{failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

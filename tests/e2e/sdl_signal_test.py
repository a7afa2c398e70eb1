#!/usr/bin/env python3
"""SIGINT and SIGTERM end a native program promptly, with the signal as the
cause of death, whatever SDL_NO_SIGNAL_HANDLERS says: left to the environment,
=0 has SDL turn both signals into quit events that no program reads.

    sdl_signal_test.py PROGRAM...

Each program plays through SDL's disk driver (no sound server is needed).
Once it has written sound, SDL is fully set up; the signal then goes to the
program's own process id, and the program must be gone within a few seconds,
killed by that signal: an exit status of 130 or 143 would not do.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

START_SECONDS = 10
END_SECONDS = 3


def default_signals():
    # An ignored signal is inherited (a shell starts background jobs with
    # SIGINT ignored): the program must meet both at their defaults.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)


def wait_for_sound(process, path):
    """None once the program has written sound, or what went wrong."""
    deadline = time.monotonic() + START_SECONDS
    while not (os.path.exists(path) and os.path.getsize(path) > 0):
        if process.poll() is not None:
            return f"ended by itself (status {process.returncode}) before the signal"
        if time.monotonic() > deadline:
            return f"wrote no sound within {START_SECONDS} s"
        time.sleep(0.05)
    return None


def run(program, setting, sig, work):
    """None if the signal ended the program as it should, else the problem."""
    sound = os.path.join(work, "sound.f32")
    if os.path.exists(sound):
        os.remove(sound)
    env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=sound, SDL_NO_SIGNAL_HANDLERS=setting)
    process = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, preexec_fn=default_signals)
    try:
        problem = wait_for_sound(process, sound)
        if problem:
            return problem
        process.send_signal(sig)
        try:
            process.wait(timeout=END_SECONDS)
        except subprocess.TimeoutExpired:
            return f"still running {END_SECONDS} s after the signal"
        if process.returncode != -sig:
            return f"ended with status {process.returncode}, not by the signal"
        return None
    finally:
        if process.poll() is None:
            process.kill()  # SIGKILL to this process id only
            process.wait()


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for program in sys.argv[1:]:
            for setting in ("0", "1"):
                for sig in (signal.SIGINT, signal.SIGTERM):
                    problem = run(program, setting, sig, work)
                    verdict = f"FAIL: {problem}" if problem else "ok"
                    name = os.path.basename(program)
                    print(f"{name} SDL_NO_SIGNAL_HANDLERS={setting} {sig.name}: {verdict}", flush=True)
                    failures += problem is not None
    return 1 if failures or len(sys.argv) < 2 else 0


if __name__ == "__main__":
    sys.exit(main())

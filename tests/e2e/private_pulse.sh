# Sourced by the scripts that play through a sound server of their own.
#
# start_private_pulse WORK [PREFIX...]: starts a private PulseAudio daemon in
# the background, with its own runtime directory, home and socket under WORK,
# no default configuration, never exiting on idle, and one null sink "tunes"
# (float32le, 2 channels, 44,100 Hz, no rewinds) as the default sink; PREFIX,
# if given, is the command the daemon runs under (`env NAME=VALUE`, to mark it). No
# rewinds: when a stream starts, a rewinding sink mixes it into what it has
# rendered ahead, which the monitor has already handed to a recorder as
# silence, and the recording would miss the stream's first milliseconds. The
# environment it exports makes pactl, parec and the programs use that daemon.
# Sets pulse_daemon to the daemon's process id, waits until it answers and
# returns 1, with its log on stderr, if it never does. The caller stops it.
start_private_pulse() {
    local work=$1
    shift
    export HOME=$work/home XDG_RUNTIME_DIR=$work/run PULSE_RUNTIME_PATH=$work/run/pulse
    mkdir -p "$HOME" "$PULSE_RUNTIME_PATH"
    chmod 700 "$XDG_RUNTIME_DIR"
    export PULSE_SERVER=unix:$work/pulse.sock
    "$@" nice -n -10 pulseaudio -n --daemonize=no --system=no --use-pid-file=no --exit-idle-time=-1 --disallow-exit \
        --log-target=stderr --log-level=error \
        -L "module-null-sink sink_name=tunes format=float32le rate=44100 channels=2 norewinds=1" \
        -L "module-native-protocol-unix socket=$work/pulse.sock auth-anonymous=1" \
        2>"$work/pulseaudio.log" &
    pulse_daemon=$!
    for _ in $(seq 100); do
        pactl info >/dev/null 2>&1 && break
        sleep 0.1
    done
    if ! pactl info >/dev/null 2>&1; then
        echo "$(basename "$0"): the PulseAudio daemon did not start:" >&2
        cat "$work/pulseaudio.log" >&2
        return 1
    fi
    pactl set-default-sink tunes
}

# native_programs SCRIPT DIR [PROGRAM...]: sets programs to the PROGRAMs
# (tune1 to tune6 if none is given), each of which must be built in DIR;
# otherwise says so in SCRIPT's name and exits 2.
native_programs() {
    local script=$1 dir=$2 program
    shift 2
    programs=("$@")
    ((${#programs[@]})) || programs=(tune1 tune2 tune3 tune4 tune5 tune6)
    for program in "${programs[@]}"; do
        if [[ ! -x "$dir/$program" ]]; then
            echo "$script: $dir/$program: no such program" >&2
            exit 2
        fi
    done
}

# The parts of a channel that the compact and the extended engine define
# alike: the header tables, the stream reading and tick clock, the events
# 129 to 145, the note-start latches, waveforms 0 to 5, the two-pole filter
# pair, the envelope step, the phase and glide advance, the pan split and the
# residues. The extended engine adds 1e-24 (TINY) after several stores, the
# compact one adds nothing: `tiny` is that term, 0 for the compact builds. A
# model class sets oracle, tiny, pi, bend, one255 and decay, and defines
# applyEvent and phaseFrac.
from exact_rz import F, K, ONE, rx, r32, mul, div, fx
from song_header import read_header

PI_EXT = fx(F(0xC90FDAA22168C235, 1 << 62))
HALF, TWO, EIGHTH = fx(F(1, 2)), fx(2), fx(F(1, 8))
CUTOFF_A_START = fx(F(255, 256))
NOISE_SEED_START = 0x12345678

ENV_OFF, ENV_ATTACK, ENV_DECAY, ENV_SUSTAIN, ENV_RELEASE = 0, 1, 2, 3, 4
# filters[c]: poleA1, poleA2, poleB1, poleB2, feedbackA, feedbackB, cutoffA, cutoffB, resonanceA, resonanceB
FILTER_EVENT_FIELD = {135: 6, 136: 7, 137: 8, 144: 9}


def frac(x):
    """x - trunc(x) of a float32 value: exact, kept in the float32 it came from."""
    return x - ((x >> K) << K if x >= 0 else -(((-x) >> K) << K))


class ChannelModel:
    tiny = 0

    def channelUsed(self, offset):
        return offset > 0

    def initChannels(self, image, with_trailer):
        """Reads the header onto the model and starts every channel."""
        self.img = bytes(image)
        for name, table in read_header(self.img, with_trailer).items():
            setattr(self, name, table)
        self.used = [self.channelUsed(o) for o in self.deltaStreamOffset]
        z = lambda: [0] * 16
        self.phaseInput = z()
        self.amplitude = z()
        self.velocity = z()
        self.latchedAmplitudeDecay = z()
        self.lastLeft = z()
        self.lastRight = z()
        self.envelopeState = [ENV_OFF] * 16
        self.envelopeLevel = z()
        self.phase = z()
        self.pitchIncrement = z()
        self.latchedPitchSlide = z()
        self.filters = [[0] * 10 for _ in range(16)]
        self.residueLeft = self.residueRight = 0
        self.tickCounter = z()
        # positions: index of the channel's next entry, relative to its three offsets; None = ended
        self.pos = [None] * 16
        self.loop = [0 if self.used[c] else None for c in range(16)]
        self.framesPerTick = 0
        self.framesLeft = 0
        for c in range(16):
            self.filters[c][6] = CUTOFF_A_START
            self.filterUpdate(c)
        self.restart()
        self.noiseSeed = NOISE_SEED_START

    # sequencer and events

    def restart(self):
        for c in range(16):
            self.pos[c] = self.loop[c]
            self.tickCounter[c] = 0

    def filterUpdate(self, c):
        f = self.filters[c]
        opening = rx(ONE - f[6])
        f[4] = r32(rx(rx(f[8] + div(f[8], opening)) + self.tiny))
        f[5] = r32(rx(rx(f[9] + div(f[9], opening)) + self.tiny))

    def volume(self, c, a):
        if a <= 64:
            self.velocity[c] = r32(div(fx(a), fx(64)))

    def noteResidues(self, c):
        """A note start hands the channel's last output to the residues."""
        self.residueLeft = r32(self.residueLeft + self.lastLeft[c])
        self.residueRight = r32(self.residueRight + self.lastRight[c])
        self.lastLeft[c] = self.lastRight[c] = 0

    def noteLatches(self, c):
        self.latchedPitchSlide[c] = self.pitchSlide[c]
        self.amplitude[c] = self.noteAmplitude[c]
        self.latchedAmplitudeDecay[c] = self.amplitudeDecay[c]
        self.envelopeState[c] = ENV_ATTACK

    def sharedEvent(self, c, code, a):
        """Applies the events 129 to 137, 144 and 145; False for any other code."""
        if code == 129:
            self.volume(c, a)
        elif code == 130:
            self.framesPerTick = (28224000 // (a * 256)) & 0xFFFFFFFF
        elif code == 131:
            self.pos[c] = None
        elif code == 132 or code == 133:
            g = r32(mul(fx(a), self.bend))
            factor = rx(ONE - g) if code == 132 else rx(ONE + g)
            self.pitchIncrement[c] = r32(mul(factor, self.pitchIncrement[c]))
        elif code == 134:
            self.pan[c] = a
        elif code in FILTER_EVENT_FIELD:
            self.filters[c][FILTER_EVENT_FIELD[code]] = fx(F(a, 256))
            self.filterUpdate(c)
        elif code == 145:
            self.phase[c] = r32(mul(fx(F(a, 128)), self.pi))
        else:
            return False
        return True

    def channelEventStep(self, c):
        """The channel's events due at this tick; whether it is still running."""
        img = self.img
        while self.pos[c] is not None:
            i = self.pos[c]
            if img[self.deltaStreamOffset[c] + i] > self.tickCounter[c]:
                break
            self.tickCounter[c] = 0
            code = img[self.eventStreamOffset[c] + i]
            a = img[self.argumentStreamOffset[c] + i]
            self.pos[c] = i + 1
            self.applyEvent(c, code, a)
        self.tickCounter[c] += 1
        return self.pos[c] is not None

    # voice

    def noise(self):
        self.noiseSeed = (self.noiseSeed * 5390977 + 51590961) & 0xFFFFFFFF
        return fx(F(self.noiseSeed & 0x7FFFFF, 1 << 22)) - ONE

    def waveformValue(self, w, x):
        """Waveforms 0 to 5 at phase position x, stored; None for any other code.
        x - 0.5 is exact for |x| < 1 but rounds for the phases of 2^31 and more
        that tune6's Frac lets through."""
        if w == 0:
            return r32(self.oracle.sin(mul(x * 2, self.pi)))
        if w == 1:
            return r32(abs(rx(x - HALF) * 4) - ONE)
        if w == 2:
            return -ONE if r32(x - HALF) < 0 else ONE
        if w == 3:
            return r32(rx(x - HALF) * 2)
        if w == 4:
            return r32(-rx(x - HALF) * 2)
        if w == 5:
            return self.noise()
        return None

    def filterStep(self, c, s):
        """The two two-pole lowpass filters in series; the band between them."""
        f = self.filters[c]
        a1, a2, b1, b2, fbA, fbB, cA, cB = f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]
        t = self.tiny
        a1 = r32(rx(mul(rx(rx(s - a1) + mul(rx(a1 - a2), fbA)), cA) + a1) + t)
        a2 = r32(rx(mul(rx(a1 - a2), cA) + a2) + t)
        b1 = r32(rx(mul(rx(rx(a2 - b1) + mul(rx(b1 - b2), fbB)), cB) + b1) + t)
        b2 = r32(rx(mul(rx(b1 - b2), cB) + b2) + t)
        f[0], f[1], f[2], f[3] = a1, a2, b1, b2
        return r32(a2 - b2)

    def envelopeStep(self, c):
        st = self.envelopeState[c]
        lv = self.envelopeLevel[c]
        if st == ENV_ATTACK:
            if lv < ONE:
                lv = r32(lv + self.attackStep[c])
            else:
                lv = ONE
                self.envelopeState[c] = ENV_DECAY
        elif st == ENV_DECAY:
            if lv > self.sustainLevel[c]:
                lv = r32(lv + self.decayStep[c])
            else:
                lv = self.sustainLevel[c]
                self.envelopeState[c] = ENV_SUSTAIN if self.sustainHold[c] else ENV_RELEASE
        elif st == ENV_RELEASE:
            if lv > 0:
                lv = r32(lv + self.releaseStep[c])
            else:
                self.envelopeState[c] = ENV_OFF
        lv = r32(self.tiny + lv)
        if not lv >= 0:
            lv = 0
        if lv > ONE:
            lv = ONE
        self.envelopeLevel[c] = lv

    def voiceAdvance(self, c):
        self.phase[c] = self.phaseFrac(r32(self.phase[c] + self.pitchIncrement[c]))
        self.pitchIncrement[c] = r32(mul(self.pitchIncrement[c], self.latchedPitchSlide[c]) + self.tiny)
        self.amplitude[c] = r32(mul(self.amplitude[c], self.latchedAmplitudeDecay[c]) + self.tiny)

    # mixer

    def panToSides(self, c, v, left, right):
        """Splits the channel's mixed output v by its pan into the frame's sums
        and keeps the two parts for the residues of its next note start."""
        p = r32(mul(fx(self.pan[c]), self.one255) + self.tiny)
        l = r32(mul(v, p))
        self.lastLeft[c] = r32(l + self.tiny)
        r = r32(mul(rx(ONE - p), v))
        self.lastRight[c] = r32(r + self.tiny)
        return r32(left + l), r32(right + r)

    def tickClock(self, tick, running):
        """At a tick after which no channel runs, the song restarts."""
        if tick:
            if running == 0:
                self.restart()
            self.framesLeft = self.framesPerTick
        self.framesLeft = (self.framesLeft - 1) & 0xFFFFFFFF

    def mixResidues(self, left, right):
        """Adds the residues to the frame's sums and lets them decay."""
        left = r32(left + self.residueLeft)
        self.residueLeft = r32(mul(self.decay, self.residueLeft) + self.tiny)
        right = r32(right + self.residueRight)
        self.residueRight = r32(mul(self.decay, self.residueRight) + self.tiny)
        return left, right

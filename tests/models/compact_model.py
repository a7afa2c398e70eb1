# Exact model of the compact engine in its three builds (rev1, rev1_tune6,
# rev2), written from the engine's description alone: every extended result
# rounded toward zero to 64 bits (rx, mul, div), every float32 store to 24
# bits (r32), the transcendental steps from the x87 oracle. render() gives the
# bits of every output frame. What the extended engine defines alike is in
# channel_model; this file holds what the compact builds define their own way.
from exact_rz import F, K, rx, r32, mul, fx, fx_nearest64, fx_nearest32, store32_bits
from channel_model import (ChannelModel, frac, PI_EXT, EIGHTH, ENV_RELEASE)

REV1, REV1_TUNE6, REV2 = 'rev1', 'rev1_tune6', 'rev2'


def constants(build):
    """The build's constants: at working precision, or (tune6) as float32."""
    near = fx_nearest32 if build == REV1_TUNE6 else fx_nearest64
    pi = fx_nearest32(F(0xC90FDAA22168C234C4C6628B80DC1CD1, 1 << 126)) if build == REV1_TUNE6 else PI_EXT
    return dict(twelfth=near(F(1, 12)), a440=near(F(440, 44100)), bend=near(F(275, 441000)),
                pi=pi, one255=near(F(1, 255)), decay=near(F(9, 10)))


class CompactModel(ChannelModel):
    def __init__(self, build, image, oracle):
        self.build = build
        self.oracle = oracle
        self.k = constants(build)
        self.pi, self.bend, self.one255, self.decay = (self.k[n] for n in ('pi', 'bend', 'one255', 'decay'))
        self.widePhases = 0     # how many phase sums reached 2^31 or more in magnitude
        self.initChannels(image, with_trailer=build != REV2)

    def channelUsed(self, offset):
        # tune6 counts a channel as used when its offset is not 0, the others when it is above 0
        return offset != 0 if self.build == REV1_TUNE6 else offset > 0

    # sequencer

    def restart(self):
        if self.build != REV2:
            return ChannelModel.restart(self)
        for c in range(16):
            if self.used[c]:
                self.pos[c] = 0
                self.tickCounter[c] = 0

    def setPitch(self, c, n):
        k = self.k
        e = r32(mul(fx(n - 45), k['twelfth']))
        p = self.oracle.power(fx(2), e)
        if self.build == REV1_TUNE6:
            p = r32(p)
        self.pitchIncrement[c] = r32(mul(p, k['a440']))

    def noteStart(self, c, n):
        self.noteResidues(c)
        self.setPitch(c, n)
        self.noteLatches(c)
        self.envelopeLevel[c] = 0

    def applyEvent(self, c, code, a):
        if code == 0:
            if self.build == REV1_TUNE6:
                self.noteStart(c, 0)
                self.volume(c, a)
        elif code < 128:
            self.noteStart(c, code)
            self.volume(c, a)
        elif code == 128:
            self.envelopeState[c] = ENV_RELEASE
            self.volume(c, a)
        elif self.sharedEvent(c, code, a):
            pass
        elif code == 146:
            self.setPitch(c, a)
        elif code == 147:
            if self.build != REV2:
                self.loop[c] = self.pos[c]

    # voice

    def phaseFrac(self, x):
        """Frac of a float32 value as the build forms it; x is then stored."""
        if abs(x) >= (1 << (K + 31)):
            self.widePhases += 1
            if self.build == REV1_TUNE6:
                return r32(x + (1 << (K + 31)))   # the integer indefinite -2^31 as trunc(x)
        return frac(x)

    def voiceStep(self, c):
        x = self.phaseFrac(r32(self.phase[c] + self.phaseInput[c]))
        o = self.waveformValue(self.initialWaveform[c], x)
        if o is None:
            o = 0
        s = mul(mul(mul(o, self.amplitude[c]), self.velocity[c]), self.envelopeLevel[c])
        if self.build != REV1_TUNE6:
            s = r32(s)
        out = self.filterStep(c, s)
        self.envelopeStep(c)
        return out

    # mixer

    def frame(self):
        tune6 = self.build == REV1_TUNE6
        fresh = [True] * 16
        left = right = 0
        running = 0
        tick = self.framesLeft == 0
        for c in range(16):
            if tick and self.channelEventStep(c):
                running += 1
            out = self.voiceStep(c)
            route = self.route[c]
            t = route & 0x7F
            if t < 16:
                if fresh[t]:
                    self.phaseInput[t] = 0
                    fresh[t] = False
                self.phaseInput[t] = r32(rx(mul(out, self.busSend[c]) + self.phaseInput[t]))
            if route & 0x80:
                v = mul(out, self.mixLevel[c])
                if not tune6:
                    v = r32(v)
                left, right = self.panToSides(c, v, left, right)
            self.voiceAdvance(c)
        self.tickClock(tick, running)
        left, right = self.mixResidues(left, right)
        return store32_bits(mul(left, EIGHTH)), store32_bits(mul(right, EIGHTH))

    def render(self, frames):
        return [self.frame() for _ in range(frames)]

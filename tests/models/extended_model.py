# Exact model of the extended engine, written from the engine's description
# alone: sequencer and all event codes, note and trigger starts, the voice
# with buses, self modulation and waveforms 0 to 6, the resonant voice, tap
# filters, drive, clip, delay lines, the mixer with residues and the block
# fades. Extended results round toward zero to 64 bits (rx, mul, div), float32
# stores to 24 bits (r32); the transcendental steps come from the x87 oracle.
# What the compact engine defines alike is in channel_model; this file holds
# what the extended engine adds or defines its own way.
from exact_rz import F, K, ONE, rx, r32, mul, div, fx, fx_nearest64, fx_nearest32, store32_bits, TINY as TINY_Q
from channel_model import ChannelModel, frac, PI_EXT as PI, HALF, TWO, EIGHTH, ENV_RELEASE

TINY = fx(TINY_Q)
A440 = fx_nearest64(F(440, 44100))
BEND = fx_nearest64(F(275, 441000))
ONE255 = fx_nearest64(F(1, 255))
DECAY = fx_nearest64(F(9, 10))
SAMPLE_RATE = fx(44100)
N = fx_nearest64
C_1_5876, C_6_109, C_2_1553, C_1_2 = N(F('1.5876')), N(F('6.109')), N(F('2.1553')), N(F('1.2'))
C_5_613, C_0_8, C_0_7696, C_3_455 = N(F('5.613')), N(F('0.8')), N(F('0.7696')), N(F('3.455'))
RING = 1 << 17
MASK = RING - 1

TAP_SETS = [[fx(float(v)) for v in row.split()] for row in '''
8.11044e-06 8.943665402 -36.83889529 92.01697887 -154.337906 181.6233289 -151.8651235 89.09614114 -35.10298511 8.388101016 -0.923313471
4.36215e-06 8.90438318 -36.55179099 91.05750846 -152.422234 179.1170248 -149.6496211 87.78352223 -34.60687431 8.282228154 -0.914150747
3.33819e-06 8.893102966 -36.49532826 90.96543286 -152.4545478 179.4835618 -150.315433 88.43409371 -34.98612086 8.407803364 -0.932568035
1.13572e-06 8.994734087 -37.2084849 93.22900521 -156.6929844 184.596544 -154.3755513 90.49663749 -35.58964535 8.478996281 -0.929252233
4.09431e-07 8.997322763 -37.20218544 93.11385476 -156.2530937 183.7080141 -153.2631681 89.59539726 -35.12454591 8.338655623 -0.910251753
'''.strip().splitlines()]


class EngineStall(Exception):
    """The image makes the engine loop for too long to render it in a test."""


def trunc32(x):
    """Trunc of a float32 value: toward zero, -2^31 outside the int32 range."""
    t = x >> K if x >= 0 else -((-x) >> K)
    return t if -(1 << 31) <= t < (1 << 31) else -(1 << 31)


def wrap32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def over255(a):
    return r32(div(fx(a), fx(255)))


class ResonantVoice:
    def __init__(self, oracle):
        self.oracle = oracle
        self.slidePos = 0
        self.slideLength = 1
        self.levelMode = 2
        self.refreshCount = 64
        self.shape = 0
        self.slideTarget = fx_nearest32(F(440, 44100))
        self.slideStart = 0
        self.excitePhase = 0
        self.cutoff = fx_nearest32(F('0.9'))
        self.sweepDepth = ONE
        self.resonance = fx_nearest32(F('0.1'))
        self.qFactor = self.q(self.resonance)
        self.slideTime = fx_nearest32(F('0.1'))
        self.accent = HALF
        self.levelRate = fx_nearest32(F('0.05593912'))
        self.levelTarget = HALF
        self.coef1 = self.level = self.coef2 = self.inputGain = 0
        self.lowFormantW = self.formantSpanW = 0
        self.out1 = self.out2 = 0
        self.accentOn = self.slideOn = self.cutOnRelease = 0
        self.formants()

    def q(self, x):
        return r32(self.oracle.exp(rx(mul(C_3_455, x) - C_1_2)))

    def formants(self):
        exp = self.oracle.exp
        opening = rx(ONE - self.resonance)
        hi = r32(exp(rx(rx(rx(mul(C_1_5876, self.sweepDepth) + C_6_109) + mul(C_2_1553, self.cutoff))
                        - mul(opening, C_1_2))))
        lo = r32(exp(rx(rx(rx(C_5_613 - mul(C_0_8, self.sweepDepth)) + mul(C_2_1553, self.cutoff))
                        - mul(opening, C_0_7696))))
        self.lowFormantW = r32(div(mul(PI, lo), SAMPLE_RATE))
        self.formantSpanW = r32(div(mul(PI, hi), SAMPLE_RATE))
        self.formantSpanW = r32(self.formantSpanW - self.lowFormantW)
        self.refreshCount = 64

    def setCutoff(self, x):
        self.cutoff = x
        self.formants()

    def setResonance(self, x):
        self.resonance = x
        self.qFactor = self.q(x)
        self.formants()

    def setSweepDepth(self, x):
        self.sweepDepth = x
        self.formants()

    def start(self):
        self.slideStart = self.slideTarget
        n = trunc32(r32(mul(SAMPLE_RATE, self.slideTime)))
        self.slideLength = n if n != 0 else 1
        self.slidePos = 0 if self.slideOn else self.slideLength - 1
        self.levelMode = 0
        self.inputGain = self.formantSpanW
        self.refreshCount = 64
        self.levelTarget = HALF
        if self.accentOn:
            self.levelTarget = r32(mul(self.accent, HALF) + HALF)

    def release(self):
        if self.cutOnRelease:
            self.level = 0
            self.levelMode = 2

    def sample(self, pm, inc):
        if self.refreshCount >= 64:
            w = r32(self.lowFormantW + self.inputGain)
            r = r32(self.oracle.exp(div(-w, self.qFactor)))
            self.coef1 = r32(mul(mul(self.oracle.cos(w * 2), TWO), r))
            self.coef2 = r32(mul(-r, r))
            self.inputGain = r32(rx(ONE - self.coef1) - self.coef2)
            self.refreshCount = 0
        if pm != 0:
            x = r32(self.excitePhase + pm)
            if x >= (1 << (K + 24)):
                # the loop would step down one float32 at a time: millions of passes per frame
                raise EngineStall('resonant phase %g' % (x / ONE))
            if x > HALF:
                # below 2^24 every step x - 1.0 is exact: the loop subtracts ceil(x - 0.5)
                x -= -((HALF - x) >> K) << K
        else:
            x = self.excitePhase
        shape = self.shape
        if shape == 1:
            e = -HALF if x < 0 else HALF
        elif shape == 2:
            e = r32(mul(self.oracle.sin(mul(x * 4, PI)), HALF))
        elif shape == 3:
            e = r32(mul(rx(abs((x * 2 - HALF) * 4) - ONE), HALF))
        elif shape == 4:
            e = r32(mul((x * 2 - HALF) * 2, HALF))
        elif shape == 5:
            e = r32(mul(-(x * 2 - HALF) * 2, HALF))
        else:
            e = x
        y = r32(rx(mul(self.coef1, self.out1) + mul(self.coef2, self.out2)) + mul(mul(self.inputGain, e), self.level))
        self.out2 = self.out1
        self.out1 = y
        self.refreshCount += 1
        self.slidePos = wrap32(self.slidePos + 1)
        g = r32(div(fx(self.slidePos), fx(self.slideLength)))
        if g >= ONE:
            self.slideTarget = inc
            d = inc
        else:
            d = r32(mul(rx(ONE - g), self.slideStart) + mul(g, inc))
        self.excitePhase = r32(self.excitePhase + d)
        if self.excitePhase > HALF:
            self.excitePhase = r32(self.excitePhase - ONE)
        if self.levelMode == 0:
            self.level = r32(mul(rx(self.levelTarget - self.level), self.levelRate) + self.level)
        return y


class ExtendedModel(ChannelModel):
    tiny = TINY
    pi, bend, one255, decay = PI, BEND, ONE255, DECAY

    def __init__(self, image, oracle):
        self.oracle = oracle
        self.initChannels(image, with_trailer=True)

        z = lambda: [0] * 16
        self.voices = [ResonantVoice(oracle) for _ in range(16)]
        self.delayEnabled = z()
        self.writePos = z()
        self.readPos = z()
        self.delayLength = z()
        self.delayFeedback = z()
        self.delaySamples = [None] * 16       # a ring is made when first written
        self.drive = z()
        self.clip = z()
        self.waveform = list(self.initialWaveform)
        self.tapFilterSelect = z()
        self.tapHistory = [[[0] * 10 for _ in range(6)] for _ in range(16)]
        self.fineTune = z()
        self.detuneDivisor = z()
        self.delayModDepth = z()
        self.currentNote = [255] * 16
        self.bus = [[0] * 16 for _ in range(8)]
        self.bus[1] = [ONE] * 16
        self.bus[2] = [ONE] * 16
        self.lastOutput = z()
        self.selfMod = z()

    # sequencer and events

    def setNotePitch(self, c, n):
        self.currentNote[c] = n
        e = rx(fx(n - 45) + div(fx(self.fineTune[c]), fx(128)))
        if self.detuneDivisor[c] != 0:
            e = rx(e + div(ONE, fx(self.detuneDivisor[c])))
        e = r32(div(e, fx(12)))
        self.pitchIncrement[c] = r32(mul(self.oracle.power(TWO, e), A440))
        self.voices[c].start()

    def latchAndEnvelope(self, c):
        self.noteLatches(c)
        self.envelopeLevel[c] = ONE if self.attackStep[c] == 0 else 0

    def channelCopy(self, d, s):
        self.waveform[d] = self.waveform[s]
        self.initialWaveform[d] = self.initialWaveform[s]
        for table in (self.noteAmplitude, self.amplitudeDecay, self.pitchSlide, self.mixLevel, self.busSend,
                      self.attackStep, self.decayStep, self.sustainLevel, self.releaseStep, self.sustainHold,
                      self.route):
            table[d] = table[s]
        self.filters[d] = list(self.filters[s])
        self.filterUpdate(d)
        self.tapFilterSelect[d] = self.tapFilterSelect[s]
        self.fineTune[d] = self.fineTune[s]
        self.detuneDivisor[d] = self.detuneDivisor[s]
        if self.currentNote[d] < 128:
            self.setNotePitch(d, self.currentNote[d])

    def applyEvent(self, c, code, a):
        v = self.voices[c]
        if code < 128:
            self.noteResidues(c)
            self.setNotePitch(c, code)
            self.latchAndEnvelope(c)
            self.volume(c, a)
        elif code == 128:
            self.envelopeState[c] = ENV_RELEASE
            v.release()
            self.volume(c, a)
        elif self.sharedEvent(c, code, a):
            pass
        elif code == 146:
            self.setNotePitch(c, a)
        elif code == 147:
            self.loop[c] = self.pos[c]
        elif code == 148:
            self.selfMod[c] = over255(a)
        elif code == 149:
            self.fineTune[c] = a - 128
            self.setNotePitch(c, self.currentNote[c])
        elif code == 150:
            self.detuneDivisor[c] = a - 128
            self.setNotePitch(c, self.currentNote[c])
        elif code == 151:
            if a < 6: self.tapFilterSelect[c] = a
        elif code == 152:
            self.waveform[c] = a
        elif code == 153:
            self.channelCopy(c, a & 15)
        elif code == 154:
            v.shape = a
        elif code == 155:
            v.setCutoff(over255(a))
        elif code == 156:
            v.setResonance(over255(a))
        elif code == 157:
            v.setSweepDepth(over255(a))
        elif code == 159:
            v.slideTime = over255(a)
        elif code == 160:
            if a < 2: v.accentOn = a
        elif code == 161:
            if a < 2: v.slideOn = a
        elif code == 162:
            v.accent = over255(a)
        elif code == 163:
            self.drive[c] = a
        elif code == 164:
            if a < 2: self.clip[c] = a
        elif code == 165:
            if a < 2:
                self.delayEnabled[c] = a
            elif a == 2:
                self.delaySamples[c] = None
        elif code == 166:
            self.delayFeedback[c] = over255(a)
        elif code == 167:
            self.delayLength[c] = wrap32(a * self.framesPerTick)
        elif code == 168:
            n, d = self.delayLength[c], a + 1
            q = abs(n) // d
            self.delayLength[c] = q if n >= 0 else -q
        elif code == 169:
            if a < 2: v.cutOnRelease = a
        elif code == 170:
            self.delayModDepth[c] = a
        elif code == 171:
            self.noteResidues(c)
            self.currentNote[c] = 0
            self.pitchIncrement[c] = r32(div(fx(44100), fx(a + 1)))
            self.latchAndEnvelope(c)
            v.start()
        # 172 calls the host's callback, which the renders do not set

    # voice

    def filterBankDelay(self, c, x):
        k = self.tapFilterSelect[c]
        if k:
            taps = TAP_SETS[k - 1]
            h = self.tapHistory[c][k]
            acc = mul(taps[0], x)
            for i in range(10):
                acc = rx(acc + mul(taps[i + 1], h[i]))
            x = r32(acc + TINY)
            h.pop()
            h.insert(0, x)
        d = self.drive[c]
        if d:
            x = r32(mul(d * HALF + ONE, x))
        if self.clip[c]:
            if not x >= -ONE:
                x = -ONE
            if x > ONE:
                x = ONE
        if self.delayEnabled[c]:
            rp = self.readPos[c] = (self.readPos[c] + 1) & MASK
            n = self.delayLength[c]
            m = self.bus[5][c]
            if m != 0:
                n = wrap32(n + trunc32(r32(mul(rx(ONE + m), fx((self.delayModDepth[c] + 1) * 64)))))
            wp = self.writePos[c] = (rp + n) & MASK
            ring = self.delaySamples[c]
            if ring is None:
                ring = self.delaySamples[c] = [0] * RING
            x = r32(mul(ring[rp], self.delayFeedback[c]) + x)
            ring[wp] = x
        return x

    def voiceStep(self, c):
        bus = self.bus
        pm = r32(mul(self.lastOutput[c], self.selfMod[c]) + bus[0][c])
        x = frac(r32(self.phase[c] + pm))
        w = self.waveform[c]
        o = self.voices[c].sample(pm, self.pitchIncrement[c]) if w == 6 else self.waveformValue(w, x)
        if o is None:
            o = 0
        s = r32(rx(o + bus[3][c]) - abs(bus[4][c]))
        s = r32(mul(mul(mul(s, self.amplitude[c]), self.velocity[c]), self.envelopeLevel[c]) + TINY)
        s = r32(mul(abs(bus[2][c]), mul(s, bus[1][c])))
        s = self.filterStep(c, s)
        self.lastOutput[c] = s
        s = self.filterBankDelay(c, s)

        self.envelopeStep(c)
        return s

    def phaseFrac(self, x):
        return frac(x)

    # mixer

    def frame(self):
        written = [0] * 16
        left = right = 0
        tick = self.framesLeft == 0
        running = 0
        bus = self.bus
        for c in range(16):
            if tick and self.channelEventStep(c):
                running += 1
            x = self.voiceStep(c)
            route = self.route[c]
            if route != 255:
                b = (route >> 4) & 7
                s = route & 15
                if not written[s] >> b & 1:
                    bus[b][s] = 0
                    written[s] |= 1 << b
                bus[b][s] = r32(mul(x, self.busSend[c]) + bus[b][s])
            if route & 0x80:
                m = r32(mul(x, self.mixLevel[c]))
                left, right = self.panToSides(c, m, left, right)
            self.voiceAdvance(c)
        self.tickClock(tick, running)
        left, right = self.mixResidues(left, right)
        return [mul(left, EIGHTH), mul(right, EIGHTH)]

    def renderBlock(self, count):
        # frames hold the unstored products left x 0.125, right x 0.125
        frames = [self.frame() for _ in range(count)]
        if self.playRequest != self.playing:
            step = r32(div(ONE, fx(count)) + TINY)
            if self.playRequest:
                gain = 0
            else:
                gain = ONE
                step = -step
            for fr in frames:
                fr[0] = r32(mul(gain, r32(fr[0])) + TINY)
                fr[1] = r32(mul(gain, r32(fr[1])) + TINY)
                gain = r32(gain + step)
            self.playing = self.playRequest
        return frames

    def render(self, frames, block, fade, stop):
        """The frames a render of that many frames in blocks of block gives,
        starting with a fade-in or without one, asked to stop before block
        stop (None: never)."""
        self.playing = 0 if fade else 1
        self.playRequest = 1
        if stop is not None:
            frames = min(frames, (stop + 1) * block)
        out = []
        index = 0
        while len(out) < frames:
            if index == stop:
                self.playRequest = 0
            for l, r in self.renderBlock(min(block, frames - len(out))):
                out.append((store32_bits(l), store32_bits(r)))
            index += 1
        return out

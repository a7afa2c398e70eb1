# Random valid song images of the three formats from a seeded generator, for
# the whole-render checks: short ticks, short songs that restart several
# times within a render, every event code with any delta and argument (a
# tempo is never 0 and stays fast), EV_END closing every used channel.
import random
import struct
from song_header import FIELD_OFFSET, HEADER_FIELDS, header_size

EV_NOTE_OFF, EV_VOLUME, EV_TEMPO, EV_END = 128, 129, 130, 131
EV_LOOP = 147
COMPACT_REV1, COMPACT_REV2, EXTENDED = 'compact-rev1', 'compact-rev2', 'extended'
BYTE_FIELDS = {name for name, _, kind in HEADER_FIELDS if kind == 'u8'}


def f32(v):
    return struct.pack('<f', v)


def pick_code(rng, extended):
    r = rng.random()
    if r < 0.30: return rng.randrange(0, 128)                  # notes, code 0 among them
    if r < 0.38: return EV_NOTE_OFF
    if r < 0.42: return EV_VOLUME
    if r < 0.44: return EV_TEMPO
    if r < 0.46: return rng.choice((132, 133))
    if r < 0.49: return 134
    if r < 0.58: return rng.choice((135, 136, 137, 144))
    if r < 0.61: return 145
    if r < 0.64: return 146
    if r < 0.67: return EV_LOOP
    if extended and r < 0.92: return rng.randrange(148, 173)
    if r < 0.69: return EV_END
    return rng.randrange(0, 256)


def pick_argument(rng, code, extended):
    if code == EV_TEMPO: return rng.randrange(120, 256)
    if code < 130: return rng.randrange(0, 65) if rng.random() < 0.8 else rng.randrange(0, 256)
    if code in (137, 144): return rng.randrange(0, 100) if rng.random() < 0.95 else rng.randrange(0, 256)
    if extended:
        if code == 151: return rng.randrange(0, 6) if rng.random() < 0.8 else rng.randrange(0, 256)
        if code == 152: return rng.randrange(0, 7) if rng.random() < 0.85 else rng.randrange(0, 256)
        if code in (160, 161, 164, 169): return rng.randrange(0, 2) if rng.random() < 0.85 else rng.randrange(0, 256)
        if code == 165: return rng.randrange(0, 3) if rng.random() < 0.85 else rng.randrange(0, 256)
        if code == 154: return rng.randrange(0, 6) if rng.random() < 0.85 else rng.randrange(0, 256)
        if code == 163: return rng.randrange(0, 8) if rng.random() < 0.7 else rng.randrange(0, 256)
        if code == 168: return rng.randrange(0, 8)
    return rng.randrange(0, 256)


def extended_setup(rng):
    """Tick-0 settings that make the extended stages audible within a short
    render: short echoes, the resonant voice, drive into the clip, tunings."""
    ev = []
    if rng.random() < 0.4:
        ev += [(165, 1), (166, rng.randrange(60, 256)), (167, rng.randrange(1, 6))]
        if rng.random() < 0.6: ev.append((168, rng.randrange(0, 8)))
        if rng.random() < 0.6: ev.append((170, rng.randrange(0, 4)))
    if rng.random() < 0.4:
        ev += [(152, 6), (154, rng.randrange(0, 6))]
        for code in (160, 161, 169):
            if rng.random() < 0.5: ev.append((code, 1))
        for code in (155, 156, 157, 162):
            if rng.random() < 0.5: ev.append((code, rng.randrange(0, 256)))
        if rng.random() < 0.5: ev.append((159, rng.randrange(0, 40)))
    if rng.random() < 0.3:
        ev += [(163, rng.randrange(1, 12)), (164, 1)]
    if rng.random() < 0.3:
        ev.append((rng.choice((149, 150)), 128 + rng.choice((-1, 1)) * rng.randrange(1, 12)))
    if rng.random() < 0.2:
        ev.append((151, rng.randrange(1, 6)))
    if rng.random() < 0.2:
        ev.append((148, rng.randrange(0, 256)))
    rng.shuffle(ev)
    return [(0, code, a) for code, a in ev]


def channel_stream(rng, channel, extended, first):
    """One used channel's events (delta, code, argument), EV_END last."""
    events = []
    if first:
        events.append((0, EV_TEMPO, rng.randrange(180, 256)))
    if extended:
        events += extended_setup(rng)
    budget = rng.randrange(0, 5)            # ticks to the channel's end
    for _ in range(rng.randrange(1, 12)):
        delta = 0
        if budget and rng.random() < 0.35:
            delta = rng.randrange(1, budget + 1)
            budget -= delta
        code = pick_code(rng, extended)
        events.append((delta, code, pick_argument(rng, code, extended)))
    events.append((budget, EV_END, rng.randrange(0, 256)))
    return events


def header_tables(rng, extended):
    """The per-channel tables of the header (bytes 0 to 831)."""
    h = bytearray(832)
    def floats(offset, gen):
        for c in range(16):
            h[offset + 4 * c:offset + 4 * c + 4] = f32(gen())
    for c in range(16):
        if extended:
            h[c] = rng.randrange(0, 7) if rng.random() < 0.9 else rng.randrange(7, 256)
            r = rng.random()
            bus = rng.choice((0, 0, 1, 2, 3, 3, 4, 5, 5, 6, 7))
            h[16 + c] = 255 if r < 0.35 else (0x80 if rng.random() < 0.6 else 0) | bus << 4 | rng.randrange(16)
        else:
            h[c] = rng.randrange(0, 6) if rng.random() < 0.9 else rng.randrange(6, 256)
            h[16 + c] = (0x80 if rng.random() < 0.75 else 0) | (rng.randrange(0, 16) if rng.random() < 0.5
                                                                  else rng.randrange(16, 128))
        h[352 + c] = rng.randrange(0, 256)
        h[752 + c] = rng.randrange(0, 2) if rng.random() < 0.8 else rng.randrange(0, 256)
    # compact images: now and then a huge send, whose phase input leaves the int32 range
    floats(32, lambda: rng.uniform(-1.5, 1.5) if rng.random() < 0.8 else
           rng.uniform(-0.01, 0.01) if extended or rng.random() < 0.7 else rng.uniform(-1e12, 1e12))
    floats(96, lambda: rng.uniform(0, 1.5))
    floats(160, lambda: rng.uniform(0, 1.5))
    floats(224, lambda: rng.choice((1.0, 0.5, 0.0)) if rng.random() < 0.2 else rng.uniform(0.995, 1.0002))
    floats(288, lambda: rng.choice((1.0, 0.0)) if rng.random() < 0.2 else rng.uniform(0.9997, 1.0003))
    floats(560, lambda: rng.choice((0.0, 1.0, 2.0)) if rng.random() < 0.25 else rng.uniform(0.0, 0.05))
    floats(624, lambda: 0.0 if rng.random() < 0.1 else rng.uniform(-0.01, 0.0005))
    floats(688, lambda: rng.uniform(-0.1, 1.2))
    floats(768, lambda: 0.0 if rng.random() < 0.1 else rng.uniform(-0.01, 0.0005))
    return h


def make_image(fmt, seed):
    """A random image of the format (COMPACT_REV1 serves tune6's build too)."""
    rng = random.Random(seed)
    extended = fmt == EXTENDED
    h = header_tables(rng, extended)
    used = [c for c in range(16) if c == 0 or rng.random() < 0.6]
    streams = {c: channel_stream(rng, c, extended, c == 0) for c in used}
    return assemble(fmt, h, streams, rng)


def assemble(fmt, h, streams, rng):
    """The image of the header tables h and the channels' event streams,
    laid out as the format lays them, with a random trailer."""
    used = sorted(streams)
    base = header_size(fmt != COMPACT_REV2)
    body = bytearray()
    offsets = {}
    if fmt == COMPACT_REV2:
        for c in used:
            ev = streams[c]
            n = len(ev)
            offsets[c] = (base + len(body), base + len(body) + n, base + len(body) + 2 * n)
            body += bytes(e[0] for e in ev) + bytes(e[1] for e in ev) + bytes(e[2] for e in ev)
    else:
        total = sum(len(streams[c]) for c in used)
        at = 0
        for c in used:
            n = len(streams[c])
            offsets[c] = (base + at, base + total + at, base + 2 * total + at)
            at += n
        for part in range(3):
            for c in used:
                body += bytes(e[part] for e in streams[c])
    for c, (d, e, a) in offsets.items():
        struct.pack_into('<i', h, FIELD_OFFSET['deltaStreamOffset'] + 4 * c, d)
        struct.pack_into('<i', h, FIELD_OFFSET['eventStreamOffset'] + 4 * c, e)
        struct.pack_into('<i', h, FIELD_OFFSET['argumentStreamOffset'] + 4 * c, a)
    if fmt == COMPACT_REV2:
        return bytes(h) + bytes(body)
    trailer_at = base + len(body)
    texts = [bytes(rng.randrange(32, 127) for _ in range(rng.randrange(0, 6))) for _ in range(3)]
    trailer = struct.pack('<3i', *(len(t) for t in texts)) + b''.join(texts)
    return bytes(h) + struct.pack('<i', trailer_at) + bytes(body) + trailer


def wide_phase_image(fmt, seed):
    """A compact image whose oscillators read phases of 2^31 and more: a
    channel sends its output with a huge factor into another's phase input
    (or its own), and one glides upward by a slide factor above 1 until its
    phase increment passes 2^31. Songs restart, so the glides start again."""
    rng = random.Random(seed)
    h = bytearray(832)
    def put(field, c, value):
        at = FIELD_OFFSET[field] + (4 * c if field not in BYTE_FIELDS else c)
        if field in BYTE_FIELDS:
            h[at] = value
        else:
            h[at:at + 4] = f32(value)
    huge = lambda: rng.choice((-1, 1)) * 10 ** rng.uniform(9.0, 12.5)
    channels = list(range(16))
    rng.shuffle(channels)
    senders, selfmod, glider, plain = channels[:3], channels[3], channels[4], channels[5:8]
    used = senders + [selfmod, glider] + plain
    for c in used:
        put('initialWaveform', c, rng.randrange(0, 6))
        put('route', c, 0x80 | rng.randrange(16, 128))
        put('busSend', c, rng.uniform(-1.0, 1.0))
        put('mixLevel', c, rng.uniform(0.2, 1.0))
        put('noteAmplitude', c, rng.uniform(0.5, 1.2))
        put('amplitudeDecay', c, 1.0)
        put('pitchSlide', c, rng.uniform(0.9999, 1.0001))
        put('pan', c, rng.randrange(0, 256))
        put('attackStep', c, rng.choice((1.0, rng.uniform(0.01, 0.2))))
        put('decayStep', c, rng.uniform(-0.01, 0.0))
        put('sustainLevel', c, rng.uniform(0.2, 0.9))
        put('sustainHold', c, 1)
        put('releaseStep', c, rng.uniform(-0.01, 0.0))
    for c in senders:
        # into a used channel, above or below the sender
        put('route', c, rng.choice((0x80, 0)) | rng.choice([t for t in used if t != c]))
        put('busSend', c, huge())
    put('route', selfmod, 0x80 | selfmod)
    put('busSend', selfmod, huge())
    put('pitchSlide', glider, rng.uniform(1.3, 2.0))
    streams = {}
    for i, c in enumerate(used):
        ev = [(0, EV_TEMPO, rng.randrange(200, 256))] if i == 0 else []
        ev += [(0, rng.randrange(30, 110), 64)]
        if rng.random() < 0.5:
            ev.append((0, 145, rng.randrange(0, 256)))
        if rng.random() < 0.5:
            ev.append((rng.randrange(1, 3), rng.randrange(30, 110), rng.randrange(16, 65)))
        if rng.random() < 0.4:
            ev.append((rng.randrange(0, 3), EV_NOTE_OFF, 64))
        ev.append((rng.randrange(1, 4), EV_END, 0))
        streams[c] = ev
    return assemble(fmt, h, streams, rng)

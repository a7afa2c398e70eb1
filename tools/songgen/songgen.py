"""Small helpers for writing the song texts of the six programs.

A song is written in Python only where arithmetic helps (grids, repeats,
counting); what comes out is an ordinary song text with patterns, which is
what the build compiles. The module also expands a text the way the song
compiler does, so a song script can check its own figures (entries, ticks,
event counts) before the text is written.
"""
import re

# Pitch classes of the note names: C-1 is note 0, A-4 note 45 (440 Hz).
NOTE_NAMES = ["C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"]

EVENTS = {
    "EV_NOTE_OFF": 128, "EV_VOLUME": 129, "EV_TEMPO": 130, "EV_END": 131,
    "EV_BEND_DOWN": 132, "EV_BEND_UP": 133, "EV_PAN": 134, "EV_CUTOFF_A": 135,
    "EV_CUTOFF_B": 136, "EV_RESONANCE_A": 137, "EV_RESONANCE_B": 144,
    "EV_PHASE": 145, "EV_PITCH": 146, "EV_LOOP": 147, "EV_SELF_MOD": 148,
    "EV_FINE_TUNE": 149, "EV_DETUNE": 150, "EV_TAP_FILTER": 151,
    "EV_WAVEFORM": 152, "EV_COPY_CHANNEL": 153, "EV_RES_SHAPE": 154,
    "EV_RES_CUTOFF": 155, "EV_RES_RESONANCE": 156, "EV_RES_SWEEP_DEPTH": 157,
    "EV_SLIDE_TIME": 159, "EV_ACCENT_ON": 160, "EV_SLIDE_ON": 161,
    "EV_ACCENT": 162, "EV_DRIVE": 163, "EV_CLIP": 164, "EV_DELAY_MODE": 165,
    "EV_DELAY_FEEDBACK": 166, "EV_DELAY_TICKS": 167, "EV_DELAY_DIVIDE": 168,
    "EV_RES_CUT": 169, "EV_DELAY_MOD": 170, "EV_TRIGGER": 171, "EV_CALLBACK": 172,
}

HEADER_ORDER = ["initialWaveform", "route", "busSend", "mixLevel", "noteAmplitude",
                "amplitudeDecay", "pitchSlide", "pan", "attackStep", "decayStep",
                "sustainLevel", "sustainHold", "releaseStep"]


def N(name):
    """Note number of a note name such as 'A-4' (45, 440 Hz)."""
    return note_value(name)


def name_of(note):
    return NOTE_NAMES[note % 12] + str(note // 12 + 1)


def note_value(token):
    """Note number of a note name, C-1 (0) to G-11 (127), as the compiler reads it."""
    m = re.fullmatch(r"([A-G][-#])([1-9]\d?)", token)
    if not m or m.group(1) not in NOTE_NAMES:
        return None
    note = NOTE_NAMES.index(m.group(1)) + 12 * (int(m.group(2)) - 1)
    return note if note <= 127 else None


def statements(text):
    """Splits a run of song statements into token lists, comments removed."""
    out = []
    for line in text.split("\n"):
        words = []
        for w in line.split():
            if w.startswith("#"):
                break
            words.append(w)
        for part in " ".join(words).split(";"):
            toks = part.split()
            if toks:
                out.append(toks)
    return out


def decimal(v):
    """A decimal without an exponent: -0.00001 rather than -1e-05."""
    text = ("%.12f" % v).rstrip("0").rstrip(".")
    assert float(text) == v, v
    return text


class Song:
    def __init__(self, fmt, title=None, author=None, comment=None, header_comment=""):
        self.fmt = fmt
        self.title, self.author, self.comment = title, author, comment
        self.header_comment = header_comment
        self.patterns = {}      # name -> text
        self.pattern_notes = {}  # name -> comment
        self.channels = {}      # number -> Channel

    def pattern(self, name, text, note=""):
        assert name not in self.patterns, name
        self.patterns[name] = text
        self.pattern_notes[name] = note
        return name

    def channel(self, number, note="", **fields):
        ch = Channel(self, number, note, fields)
        self.channels[number] = ch
        return ch

    # Expansion, as the compiler does it: (delta, code, argument) entries.
    def expand(self, toks_list, transpose=0, out=None, state=None):
        if out is None:
            out, state = [], {"pending": 0}
        for toks in toks_list:
            head = toks[0]
            if head == "wait":
                state["pending"] += int(toks[1])
                continue
            if head == "play":
                name, tr, times = toks[1], 0, 1
                for t in toks[2:]:
                    if t[0] in "+-":
                        tr = int(t)
                    elif t[0] == "x":
                        times = int(t[1:])
                body = statements(self.patterns[name])
                for _ in range(times):
                    self.expand(body, transpose + tr, out, state)
                continue
            arg = 0
            if head == "note":
                code = int(toks[1]) + transpose
                if len(toks) > 2:
                    arg = int(toks[2], 0)
            elif head == "event":
                code = int(toks[1], 0)
                if len(toks) > 2:
                    arg = int(toks[2], 0)
            elif head in EVENTS:
                code = EVENTS[head]
                if len(toks) > 1:
                    arg = int(toks[1], 0)
            else:
                n = note_value(head)
                assert n is not None, "unknown statement %r" % toks
                code = n + transpose
                if len(toks) > 1:
                    arg = int(toks[1], 0)
            assert 0 <= code <= 255 and 0 <= arg <= 255, toks
            p = state["pending"]
            while p > 255:
                out.append((255, 255, 0))
                p -= 255
            out.append((p, code, arg))
            state["pending"] = 0
        return out

    def entries(self, number):
        return self.expand(statements("\n".join(self.channels[number].body)))

    def text(self):
        L = []
        for line in self.header_comment.strip("\n").split("\n"):
            L.append(("# " + line).rstrip())
        L.append("song-text 2")
        L.append("format " + self.fmt)
        if self.fmt != "compact2":
            L.append('title "%s"' % self.title)
            L.append('author "%s"' % self.author)
            L.append('comment "%s"' % self.comment)
        L.append("")
        for name, body in self.patterns.items():
            note = self.pattern_notes[name]
            L.append("pattern " + name + ("   # " + note if note else ""))
            for line in body.strip("\n").split("\n"):
                L.append("  " + line.strip())
            L.append("end")
            L.append("")
        for number in sorted(self.channels):
            ch = self.channels[number]
            L.append("channel %d" % number + ("   # " + ch.note if ch.note else ""))
            for key in HEADER_ORDER:
                if key in ch.fields:
                    v = ch.fields[key]
                    if key == "route":
                        v = "0x%02X" % v
                    elif isinstance(v, float):
                        v = decimal(v)
                    L.append("  %s %s" % (key, v))
            for line in ch.body:
                L.append("  " + line)
            L.append("end")
            L.append("")
        return "\n".join(L).rstrip("\n") + "\n"


class Channel:
    def __init__(self, song, number, note, fields):
        self.song, self.number, self.note, self.fields = song, number, note, fields
        self.body = []

    def __call__(self, line):
        self.body.append(line)
        return self

    def tick(self):
        """The tick at which the next entry would be read."""
        st = {"pending": 0}
        ents = self.song.expand(statements("\n".join(self.body)), 0, [], st)
        return sum(d for d, _, _ in ents) + st["pending"]

    def end_at(self, last_tick):
        now = self.tick()
        assert now <= last_tick, (self.number, now, last_tick)
        if last_tick > now:
            self.body.append("wait %d" % (last_tick - now))
        self.body.append("EV_END")


def summary(song):
    """Figures of a song as the profile states them."""
    counts, total, last = {}, 0, {}
    for c in sorted(song.channels):
        if not song.channels[c].body:
            continue
        ents = song.entries(c)
        total += len(ents)
        t = 0
        for d, code, arg in ents:
            t += d
            counts[code] = counts.get(code, 0) + 1
        last[c] = t
    return {"entries": total, "counts": counts, "end_ticks": last}


class Text:
    """Builds stream text: entries and waits, waits merged, one bar a line."""

    def __init__(self):
        self.lines, self.cur, self.pending = [], [], 0

    def wait(self, ticks):
        self.pending += ticks
        return self

    def add(self, stmt):
        if self.pending:
            self.cur.append("wait %d" % self.pending)
            self.pending = 0
        self.cur.append(stmt)
        return self

    def newline(self):
        if self.pending:
            self.cur.append("wait %d" % self.pending)
            self.pending = 0
        if self.cur:
            self.lines.append("; ".join(self.cur))
            self.cur = []
        return self

    def text(self):
        self.newline()
        return "\n".join(self.lines)


def melody(spec, step, vel=48, after=None, per_line=16):
    """A line of notes on a grid of `step` ticks.

    Tokens: a note name ('A-4'), optionally '*N' for N steps and '/V' for its
    argument; '.' is one step of rest; '|' only breaks the text line;
    '=EV_NAME:ARG' is a command in the same tick (no step unless '*N'). `after`
    lists statements read in the same tick right after every note.
    """
    t = Text()
    for tok in spec.split():
        if tok == "|":
            t.newline()
            continue
        steps, v = 1, vel
        m = re.fullmatch(r"([^*/]+)(?:\*(\d+))?(?:/(\d+))?", tok)
        name, s_, v_ = m.group(1), m.group(2), m.group(3)
        if s_:
            steps = int(s_)
        elif name.startswith("="):
            steps = 0
        if v_:
            v = int(v_)
        if name != ".":
            if name.startswith("="):     # a command written as =EV_NAME:ARG
                ev, _, a = name[1:].partition(":")
                t.add("%s %s" % (ev, a or "0"))
            else:
                t.add("%s %d" % (name, v))
                for extra in after or []:
                    t.add(extra)
        t.wait(steps * step)
    return t.text()


def grid(spec, step, kit, after=None):
    """A drum line: one character a step; `kit` maps a character to
    (note name, argument) or to a list of statements; '.' rests, ' ' and '|'
    are ignored."""
    t = Text()
    for ch in spec:
        if ch in " |":
            if ch == "|":
                t.newline()
            continue
        if ch != ".":
            hit = kit[ch]
            if isinstance(hit, tuple):
                t.add("%s %d" % hit)
                for extra in after or []:
                    t.add(extra)
            else:
                for stmt in hit:
                    t.add(stmt)
        t.wait(step)
    return t.text()


def timed(events, length):
    """Stream text from (offset in ticks, statement) pairs, in order of
    offset (stable), padded with a wait to `length` ticks."""
    t = Text()
    now = 0
    for off, stmt in sorted(enumerate(events), key=lambda p: (p[1][0], p[0])):
        off, stmt = stmt
        assert off >= now and off < length, (off, now, length)
        t.wait(off - now)
        now = off
        t.add(stmt)
    t.wait(length - now)
    return t.text()

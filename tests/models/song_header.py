# The song header both engine models read: sixteen per-channel tables from
# offset 0 to 831, the same in every format; the first compact revision and
# the extended format add trailerOffset at 832, so their streams may start at
# 836, the second compact revision's at 832.
import struct
from exact_rz import from_f32_bits

# (field, offset, type): u8, f32 or i32, sixteen of each
HEADER_FIELDS = (
    ('initialWaveform', 0, 'u8'),
    ('route', 16, 'u8'),
    ('busSend', 32, 'f32'),
    ('mixLevel', 96, 'f32'),
    ('noteAmplitude', 160, 'f32'),
    ('amplitudeDecay', 224, 'f32'),
    ('pitchSlide', 288, 'f32'),
    ('pan', 352, 'u8'),
    ('deltaStreamOffset', 368, 'i32'),
    ('eventStreamOffset', 432, 'i32'),
    ('argumentStreamOffset', 496, 'i32'),
    ('attackStep', 560, 'f32'),
    ('decayStep', 624, 'f32'),
    ('sustainLevel', 688, 'f32'),
    ('sustainHold', 752, 'u8'),
    ('releaseStep', 768, 'f32'),
)
FIELD_OFFSET = {name: offset for name, offset, _ in HEADER_FIELDS}
TABLES_SIZE = 832
TRAILER_OFFSET_AT = 832


def header_size(with_trailer):
    """Where the streams may begin: 836 behind trailerOffset, else 832."""
    return TABLES_SIZE + 4 if with_trailer else TABLES_SIZE


def read_field(image, kind, offset):
    if kind == 'u8':
        return list(image[offset:offset + 16])
    if kind == 'i32':
        return list(struct.unpack_from('<16i', image, offset))
    return [from_f32_bits(v) for v in struct.unpack_from('<16I', image, offset)]


def read_header(image, with_trailer):
    """The header's tables by field name (float32 as fixed values of
    exact_rz), and trailerOffset where the format has it."""
    assert len(image) >= header_size(with_trailer)
    fields = {name: read_field(image, kind, offset) for name, offset, kind in HEADER_FIELDS}
    if with_trailer:
        fields['trailerOffset'] = struct.unpack_from('<i', image, TRAILER_OFFSET_AT)[0]
    return fields

# The x87 transcendental operations (FSIN, FCOS, and Power and Exp with their
# F2XM1, FYL2X and FSCALE), which rationals cannot give to the last bit: taken
# from the project's own primitives through the small library that
# tests/models/x87_oracle.cpp builds. Values are fixed values of exact_rz.
import ctypes
from exact_rz import to_ext_bits, from_ext_bits, to_f32_bits

class Oracle:
    def __init__(self, path):
        lib = ctypes.CDLL(path)
        self._out_sig = ctypes.c_uint64()
        self._out_se = ctypes.c_uint32()
        self._refs = (ctypes.byref(self._out_sig), ctypes.byref(self._out_se))
        for name in ('OracleSin', 'OracleCos', 'OracleExp', 'OraclePower'):
            fn = getattr(lib, name)
            fn.restype = None
            fn.argtypes = ([ctypes.c_uint64, ctypes.c_uint32] if name != 'OraclePower'
                           else [ctypes.c_uint32, ctypes.c_uint32]) + [ctypes.c_void_p, ctypes.c_void_p]
        self._sin, self._cos, self._exp, self._power = lib.OracleSin, lib.OracleCos, lib.OracleExp, lib.OraclePower
        self._caches = ({}, {}, {}, {})

    def _call(self, fn, cache, a, b):
        key = (a, b)
        r = cache.get(key)
        if r is None:
            fn(a, b, *self._refs)
            r = from_ext_bits(self._out_sig.value, self._out_se.value)
            if len(cache) > 200000: cache.clear()
            cache[key] = r
        return r

    def sin(self, x):
        """FSIN of an extended value."""
        return self._call(self._sin, self._caches[0], *to_ext_bits(x))

    def cos(self, x):
        return self._call(self._cos, self._caches[1], *to_ext_bits(x))

    def exp(self, x):
        return self._call(self._exp, self._caches[2], *to_ext_bits(x))

    def power(self, base, exponent):
        """Power of two float32 values (already stored), at extended precision."""
        return self._call(self._power, self._caches[3], to_f32_bits(base), to_f32_bits(exponent))

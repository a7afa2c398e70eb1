// The five vowel filters of the channel filter bank: ten-pole all-pole
// resonators whose first two resonances are the formants of a, e, i, o, u.
#pragma once

namespace extended {

inline constexpr int TAP_FILTER_SETS = 5;
inline constexpr int TAP_FILTER_ORDER = 10;

// Set k (selected by tapFilterSelect k) is row k - 1: c0 scales the input,
// c1 to c10 the previous ten outputs, newest first. The hex values are the
// float64 values the decimals in the comments read back to.
inline constexpr double TAP_FILTER_COEFFICIENTS[TAP_FILTER_SETS][TAP_FILTER_ORDER + 1] = {
    // a: 8.11044e-06 8.943665402 -36.83889529 92.01697887 -154.337906 181.6233289
    //    -151.8651235 89.09614114 -35.10298511 8.388101016 -0.923313471
    {0x1.1024262c39f1dp-17, 0x1.1e3281c8fe9d4p+3, -0x1.26b60ebbda8c3p+5, 0x1.701162e8ad7e0p+6,
     -0x1.34ad0203e63e9p+7, 0x1.6b3f24f7304dap+7, -0x1.2fbaf177a7009p+7, 0x1.646272d2b0669p+6,
     -0x1.18d2e9db7b665p+5, 0x1.0c6b52d26875cp+3, -0x1.d8bc8b13cd6ffp-1},
    // e: 4.36215e-06 8.90438318 -36.55179099 91.05750846 -152.422234 179.1170248
    //    -149.6496211 87.78352223 -34.60687431 8.282228154 -0.914150747
    {0x1.24bd2a96a2308p-18, 0x1.1cf0b4fea4e12p+3, -0x1.246a116502384p+5, 0x1.6c3ae37f6bc5fp+6,
     -0x1.30d82f0e0a84cp+7, 0x1.663beaacb1a45p+7, -0x1.2b4c9b2306954p+7, 0x1.5f2253a6c627fp+6,
     -0x1.14dae0eb11dc5p+5, 0x1.090803566e183p+3, -0x1.d40b9113f53b9p-1},
    // i: 3.33819e-06 8.893102966 -36.49532826 90.96543286 -152.4545478 179.4835618
    //    -150.315433 88.43409371 -34.98612086 8.407803364 -0.932568035
    {0x1.c00b55c40bc3ep-19, 0x1.1c944cabddc78p+3, -0x1.23f66ea9abe07p+5, 0x1.6bdc9a6e80bc3p+6,
     -0x1.30e8ba7d3ef00p+7, 0x1.66f7956989309p+7, -0x1.2ca1806f26289p+7, 0x1.61bc830fbf65bp+6,
     -0x1.17e393555cd3cp+5, 0x1.0d0cb9a3f2856p+3, -0x1.dd798eb73d6e7p-1},
    // o: 1.13572e-06 8.994734087 -37.2084849 93.22900521 -156.6929844 184.596544
    //    -154.3755513 90.49663749 -35.58964535 8.478996281 -0.929252233
    {0x1.30de1588cc169p-20, 0x1.1fd4dc947c349p+3, -0x1.29aafa2199adcp+5, 0x1.74ea80577e412p+6,
     -0x1.3962ced9ed46cp+7, 0x1.71316e3715400p+7, -0x1.34c048428ef0dp+7, 0x1.69fc8e89c611fp+6,
     -0x1.1cb797fb33e86p+5, 0x1.0f53f002399ecp+3, -0x1.dbc6f2dcf0a03p-1},
    // u: 4.09431e-07 8.997322763 -37.20218544 93.11385476 -156.2530937 183.7080141
    //    -153.2631681 89.59539726 -35.12454591 8.338655623 -0.910251753
    {0x1.b79f894c22be7p-22, 0x1.1fea116d54860p+3, -0x1.299e136664381p+5, 0x1.747496579ac69p+6,
     -0x1.3881957f58a5bp+7, 0x1.6f6a80d2f936cp+7, -0x1.3286bdf81db37p+7, 0x1.6661afd1bf4fep+6,
     -0x1.18ff11ed12679p+5, 0x1.0ad644512c873p+3, -0x1.d20c848c85f9ap-1},
};

}  // namespace extended

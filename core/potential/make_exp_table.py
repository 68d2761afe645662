"""Writes exp_table.h, the constants of the exponential (exponential.h).

    python core/potential/make_exp_table.py > core/potential/exp_table.h

Every constant is computed with mpmath at 200 bits and rounded once to the
nearest double, so the header can be regenerated and compared
(tests/test_exponential.py does).
"""

from __future__ import annotations

import struct
import sys

import mpmath

N = 128  # table entries: 2^(j/N), j = 0 .. N-1
# k * ln2_n_hi must be exact for every k the reduction makes, |k| < 2^18
# (|x| < 746 with N = 128): ln2_n_hi keeps 53 - 18 = 35 significant bits.
HI_BITS = 35


def bits(x: float) -> int:
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def hexf(x: float) -> str:
    return float.hex(x)


def constants():
    mpmath.mp.prec = 200
    ln2_n = mpmath.log(2) / N
    # ln2_n rounded to HI_BITS significant bits, and the rest to a double.
    e = int(mpmath.floor(mpmath.log(ln2_n, 2)))
    scale = mpmath.mpf(2) ** (HI_BITS - 1 - e)
    hi = float(mpmath.nint(ln2_n * scale) / scale)
    lo = float(ln2_n - mpmath.mpf(hi))
    inv = float(N / mpmath.log(2))
    table = []
    for j in range(N):
        t = mpmath.mpf(2) ** (mpmath.mpf(j) / N)
        t_hi = float(t)
        tail = float((t - mpmath.mpf(t_hi)) / mpmath.mpf(t_hi))
        table.append((bits(t_hi) - (j << 45), tail))
    coeffs = [float(1 / mpmath.factorial(k)) for k in range(2, 6)]
    return inv, hi, lo, table, coeffs


def header() -> str:
    inv, hi, lo, table, coeffs = constants()
    out = [
        "// Constants of the exponential (exponential.h), written by",
        "// make_exp_table.py: each computed at 200 bits and rounded once to the",
        "// nearest double.  Do not edit; regenerate.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "namespace eam_exp {",
        "",
        f"constexpr int table_bits = {N.bit_length() - 1};",
        f"constexpr int table_size = {N};",
        f"constexpr double inv_ln2_n = {hexf(inv)};  // N / ln 2",
        f"constexpr double ln2_n_hi = {hexf(hi)};  // ln 2 / N, {HI_BITS} significant bits",
        f"constexpr double ln2_n_lo = {hexf(lo)};  // ln 2 / N - ln2_n_hi",
        "// 1/2!, 1/3!, 1/4!, 1/5!",
        "constexpr double c2 = " + hexf(coeffs[0]) + ";",
        "constexpr double c3 = " + hexf(coeffs[1]) + ";",
        "constexpr double c4 = " + hexf(coeffs[2]) + ";",
        "constexpr double c5 = " + hexf(coeffs[3]) + ";",
        "",
        "// scale_bits[j]: the bits of T_j = 2^(j/N) rounded to a double, minus",
        "// j << 45, so that adding k << 45 (k = N e + j) gives the bits of T_j 2^e.",
        "alignas(64) inline constexpr uint64_t scale_bits[table_size] = {",
    ]
    for j in range(0, N, 4):
        out.append("    " + " ".join(f"0x{t:016x}u," for t, _ in table[j:j + 4]))
    out += [
        "};",
        "",
        "// tail[j]: (2^(j/N) - T_j) / T_j, the relative rounding error of T_j.",
        "alignas(64) inline constexpr double tail[table_size] = {",
    ]
    for j in range(0, N, 4):
        out.append("    " + " ".join(f"{hexf(c)}," for _, c in table[j:j + 4]))
    out += ["};", "", "}  // namespace eam_exp", ""]
    return "\n".join(out)


if __name__ == "__main__":
    sys.stdout.write(header())

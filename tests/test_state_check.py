"""States outside the data model: eam_check_state in-process, and the
process stop (exit status 4, message on stderr, nothing written) when
eamh2cu_ or force_eam_ is called natively on them."""

from __future__ import annotations

import json
import math
import re

import numpy as np
import pytest

import reference
from helpers import run_python, write_potpar

INVALID_STATUS = 4


def base_state(images=False):
    """A valid state: 6 Cu and 2 H atoms and one unlisted atom (9), or with
    images, 4 Cu atoms and 2 H atoms of 3 images each (atoms 5-7 and 8-10)."""
    if images:
        natoms, iat, ncucl, nh, nimrp, nimpo = 10, [1, 2, 3, 4, 5, 8], 4, 2, 1, 3
    else:
        natoms, iat, ncucl, nh, nimrp, nimpo = 9, [1, 2, 3, 4, 5, 6, 7, 8], 6, 2, 1, 1
    ra = (np.arange(3 * natoms, dtype=float) * 0.731) % 7.0 + 0.05 * np.arange(3 * natoms)
    return dict(box=[8.0, 8.5, 9.0], ra=ra, iatclass=iat, ncucl=ncucl, ncuq=0, nh=nh, nimrp=nimrp, nimpo=nimpo,
                natoms=natoms, ncoo=3 * natoms)


def mutate(images=False, **changes):
    s = base_state(images)
    s["ra"] = s["ra"].copy()
    for key, value in changes.items():
        if key.startswith("ra_"):
            s["ra"][int(key[3:])] = value
        elif key.startswith("iat_"):
            s["iatclass"] = list(s["iatclass"])
            s["iatclass"][int(key[4:])] = value
        elif key.startswith("pl_"):
            s["box"] = list(s["box"])
            s["box"][int(key[3:])] = value
        else:
            s[key] = value
    return s


def load(core, s):
    p = reference.standard_params()
    core.set_params(p)
    core.set_shifts(reference.shifts(p))
    core.set_state(s["box"], s["ra"], s["iatclass"], s["ncucl"], s["ncuq"], s["nh"], s["nimrp"], s["nimpo"],
                   s["natoms"], s["ncoo"])


INT32_MIN = -(2**31)


def from_bits(bits):
    """The double of the given bit pattern."""
    return np.array([bits], dtype=np.uint64).view(np.float64)[0]

# name -> (state, words the message must contain)
INVALID = {
    "natoms_above_500": (mutate(natoms=501), ["natoms", "501"]),
    "natoms_negative": (mutate(natoms=-1), ["natoms", "-1"]),
    "ncoo_above_1500": (mutate(ncoo=1501), ["ncoo", "1501"]),
    "ncoo_negative": (mutate(ncoo=-1), ["ncoo", "-1"]),
    "ncucl_negative": (mutate(ncucl=-1), ["ncucl", "-1"]),
    "ncuq_negative": (mutate(ncuq=-2), ["ncuq", "-2"]),
    "nh_negative": (mutate(nh=-1), ["nh", "-1"]),
    "groups_above_500": (mutate(ncuq=493), ["500"]),
    "cu_atom_zero": (mutate(iat_2=0), ["iatclass", "0"]),
    "cu_atom_negative": (mutate(iat_0=-4), ["iatclass", "-4"]),
    "cu_atom_above_natoms": (mutate(iat_5=10), ["iatclass", "10"]),
    "h_entry_zero": (mutate(iat_6=0), ["iatclass"]),
    "h_entry_above_natoms": (mutate(iat_7=10), ["iatclass", "10"]),
    "h_image_above_natoms": (mutate(images=True, iat_5=9), ["iatclass"]),
    "h_images_past_natoms_by_one": (mutate(images=True, natoms=9, ncoo=27), ["iatclass"]),
    "ncoo_below_3_largest": (mutate(ncoo=23), ["ncoo", "23"]),
    "ncoo_below_3_largest_image": (mutate(images=True, ncoo=29), ["ncoo", "29"]),
    "images_overflow": (mutate(images=True, nimrp=65536, nimpo=65536), ["nimrp", "nimpo"]),
    "images_overflow_negative": (mutate(images=True, nimrp=-65536, nimpo=65536), ["nimrp", "nimpo"]),
    "images_overflow_min": (mutate(images=True, nimrp=-1, nimpo=INT32_MIN), ["nimrp", "nimpo"]),
    "images_zero_with_h": (mutate(images=True, nimrp=0), ["nimrp", "nimpo", "0", "nh", "2"]),
    "images_negative_with_h": (mutate(nimrp=-1, nimpo=3), ["nimrp", "nimpo", "-3", "nh"]),
    "images_zero_with_one_h": (mutate(iatclass=[1, 2, 3, 4, 5, 6, 7], nh=1, nimpo=0), ["nimpo", "0", "nh", "1"]),
    "box_negative": (mutate(pl_1=-1.0), ["pl"]),
    "box_nan": (mutate(pl_0=math.nan), ["pl"]),
    "box_minus_inf": (mutate(pl_2=-math.inf), ["pl"]),
    "coordinate_nan": (mutate(ra_4=math.nan), ["ra"]),
    "coordinate_inf_h": (mutate(ra_20=math.inf), ["ra"]),
    "coordinate_minus_inf_image": (mutate(images=True, ra_26=-math.inf), ["ra"]),
    "coordinate_signalling_nan": (mutate(ra_13=from_bits(0x7FF0000000000001)), ["ra"]),
    "coordinate_nan_of_all_ones": (mutate(ra_23=from_bits(0xFFFFFFFFFFFFFFFF)), ["ra"]),
}

VALID = {
    "base": base_state(),
    "base_images": base_state(images=True),
    "nan_coordinate_of_unlisted_atom": mutate(ra_25=math.nan),
    "inf_coordinate_of_unlisted_atom": mutate(ra_24=-math.inf),
    "open_box": mutate(pl_0=0.0, pl_1=0.0, pl_2=0.0),
    "open_box_infinite": mutate(pl_0=math.inf, pl_1=0.0, pl_2=math.inf),
    "nothing_listed": mutate(ncucl=0, nh=0, natoms=0, ncoo=0),
    "limits_exactly": mutate(natoms=500, ncoo=1500),
    "more_coordinates_than_atoms": mutate(ncoo=29),
    "second_group_is_not_read": mutate(iatclass=[1, 2, 3, 4, 0, 999, -5, 7, 8], ncucl=4, ncuq=3, nh=2),
    "images_product_large": mutate(nimrp=46340, nimpo=46340, nh=0),
    "images_zero_without_h": mutate(nimrp=0, nh=0),
    "images_negative_without_h": mutate(nimrp=-2, nimpo=5, nh=0),
}


def check_words(message, words):
    assert message.strip()
    for w in words:
        assert re.search(rf"(?<![\w-]){re.escape(w)}(?!\w)", message), (w, message)


@pytest.mark.parametrize("name", sorted(INVALID))
def test_check_rejects(core, name):
    s, words = INVALID[name]
    load(core, s)
    before = core.block_bytes()
    status, msg = core.check_state()
    assert status == 1
    check_words(msg, words)
    assert core.block_bytes() == before


@pytest.mark.parametrize("name", sorted(VALID))
def test_check_accepts(core, name):
    load(core, VALID[name])
    before = core.block_bytes()
    status, msg = core.check_state()
    assert status == 0, msg
    assert core.block_bytes() == before


def test_valid_states_evaluate(core):
    # The valid table evaluates (no stop) and agrees with the reference.
    p = reference.standard_params()
    sh = reference.shifts(p)
    for name, s in VALID.items():
        if name == "images_product_large":
            continue  # two billion empty image loops: a check-only case
        load(core, s)
        utot, fa = core.eamh2cu()
        u_ref, f_ref = reference.energy_forces(p, sh, s["box"], s["ra"], s["iatclass"], s["ncucl"], s["ncuq"],
                                               s["nh"], s["nimrp"], s["nimpo"], s["natoms"], s["ncoo"])
        assert utot == pytest.approx(u_ref, rel=1e-12, abs=1e-12), name
        np.testing.assert_allclose(fa, f_ref, rtol=1e-12, atol=1e-11, err_msg=name)


def test_h_atoms_without_images_are_refused_by_name(core):
    # The H atoms would otherwise take no part, and the Cu-only energy
    # would come back as the result.
    load(core, mutate(images=True, nimrp=0))
    assert core.check_state() == (
        1, "eam.nimrp * nimpo = 0 * 3 = 0 images per H atom is below 1 with counters.nh = 2 H atoms listed")
    load(core, mutate(nimrp=-7, nimpo=1))
    assert core.check_state() == (
        1, "eam.nimrp * nimpo = -7 * 1 = -7 images per H atom is below 1 with counters.nh = 2 H atoms listed")


@pytest.mark.parametrize("value, shown", [(-1.0, "-1"), (math.nan, "nan"), (-math.inf, "-inf"), (-5e-324, "-4.9406564584124654e-324")])
def test_box_length_refused_by_name(core, value, shown):
    load(core, mutate(pl_1=value))
    assert core.check_state() == (1, f"eam.pl[1] = {shown} (box length along y) must be >= 0 (0 or inf: an open axis)")


def test_check_message_fits_its_buffer(core):
    import ctypes

    load(core, INVALID["natoms_above_500"][0])
    buf = ctypes.create_string_buffer(b"\xff" * 64, 64)
    assert core.lib().eam_check_state(buf, 6) == 1
    raw = buf.raw
    assert b"\0" in raw[:6]
    assert raw[6:] == b"\xff" * 58


STOP_IN_EAMH2CU = """
import json
import sys
import native
import reference
import numpy as np
s = json.loads({state!r})
p = reference.standard_params()
native.set_params(p)
native.set_shifts(reference.shifts(p))
native.set_state(s["box"], np.array(s["ra"]), s["iatclass"], s["ncucl"], s["ncuq"], s["nh"], s["nimrp"],
                 s["nimpo"], s["natoms"], s["ncoo"])
native.view(native.eam_block().fa)[:] = 17.0
native.eam_block().utot = 17.0
status, msg = native.check_state()
sys.stderr.write("check " + msg + "\\n")
sys.stderr.write("digest " + native.block_digest() + "\\n")
sys.stderr.flush()
hook = native.install_digest_hook()
native.eamh2cu_unchecked()
print("eamh2cu returned")
"""


def split_stderr(err):
    lines = err.splitlines()
    checks = [l[6:] for l in lines if l.startswith("check ")]
    digests = [l[7:] for l in lines if l.startswith("digest ")]
    rest = [l for l in lines if not l.startswith(("check ", "digest "))]
    return checks, digests, "\n".join(rest)


def serialisable(s):
    """The state as JSON text (NaN and infinities included)."""
    return json.dumps({k: (list(map(float, v)) if k == "ra" else v) for k, v in s.items()})


@pytest.mark.parametrize("name", sorted(INVALID))
def test_eamh2cu_stops_on_invalid_state(name):
    s, words = INVALID[name]
    rc, out, err = run_python(STOP_IN_EAMH2CU.format(state=serialisable(s)))
    assert rc == INVALID_STATUS, (rc, out, err)
    assert out == ""
    checks, digests, message = split_stderr(err)
    # the hook ran just before the stop and saw the blocks as they were
    assert len(digests) == 2 and digests[0] == digests[1], err
    check_words(message, words)
    assert checks[0].strip() in message


STOP_IN_DRIVER = """
import sys
import numpy as np
import native
native.fill_blocks(0x42)
sys.stderr.write("digest " + native.block_digest() + "\\n")
sys.stderr.flush()
hook = native.install_digest_hook()
ndim = {ndim}
r = np.linspace(0.1, 9.0, max(ndim, 3))
native.force_eam_unchecked((9.0, 9.0, 9.0), r, ndim)
print("force_eam returned")
"""


@pytest.mark.parametrize("ndim", [5, 1501, 0, -3, 3])
def test_driver_stops_on_invalid_ndim(tmp_path, ndim):
    write_potpar(tmp_path)
    rc, out, err = run_python(STOP_IN_DRIVER.format(ndim=ndim), cwd=tmp_path)
    assert rc == INVALID_STATUS, (rc, out, err)
    assert out == ""
    _, digests, message = split_stderr(err)
    assert len(digests) == 2 and digests[0] == digests[1], err
    check_words(message, ["ndim", str(ndim)])


def test_check_state_leaves_a_valid_state_evaluable_in_a_subprocess():
    # Control for the stop tests: the same snippet on a valid state returns.
    rc, out, err = run_python(STOP_IN_EAMH2CU.format(state=serialisable(base_state())))
    assert rc == 0, err
    assert out == "eamh2cu returned\n"

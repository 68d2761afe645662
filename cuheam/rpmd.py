r"""Ring-polymer molecular dynamics (RPMD) of quantum H atoms on classical Cu.

Units: lengths in angstrom, time in femtoseconds, energies in eV, masses in
atomic mass units (amu), temperatures in kelvin; velocities in A/fs, forces
in eV/A.  With these units

    hbar  = 0.6582119569... eV fs              (HBAR)
    k_B   = 8.617333262...e-5 eV/K              (KB)
    1 amu A^2/fs^2 = 103.6426965... eV          (MVV2E)

so a kinetic energy is ``0.5 * m * v**2 * MVV2E`` and an acceleration is
``f / (m * MVV2E)``.  All three follow from the exact SI values of h, e and
k_B and the CODATA 2018 atomic mass unit.

The model
---------
Every H atom is a ring polymer of P beads q_1 .. q_P (positions (nH, P, 3));
every Cu atom is a single classical particle X.  The ``eam`` module, through
:class:`cuheam.RingPolymer`, gives the energy U(X, q) in which every term that
involves an H bead carries the weight 1/P, so U is the bead-averaged
potential (for P = 1 the classical energy), and it gives the forces

    F_cu  = -dU/dX          the physical force on a Cu atom,
    F_j   = -dU/dq_j        the module's image force, 1/P of the force
                            -dV/dq_j that the potential exerts at bead j.

The path-integral partition function of this mixed system at temperature T
(beta = 1/(k_B T)) is

    Z ~ int dX dq exp(-beta U(X, q) - beta_P sum_j 1/2 m w_P^2 |q_j - q_{j+1}|^2)

with beta_P = beta / P and w_P = P k_B T / hbar.  RPMD runs classical
dynamics at the bead temperature P T with the ring-polymer Hamiltonian

    H_P = sum_Cu Pi^2 / (2 P M)
          + sum_H sum_j [ p_j^2 / (2 m) + 1/2 m w_P^2 |q_j - q_{j+1}|^2 ]
          + P U(X, q),

whose Boltzmann factor exp(-beta_P H_P) reproduces Z.  A Cu atom enters as a
collapsed ring of P beads: its momentum Pi = P M V is P times the physical one,
so its equation of motion is M dV/dt = -dU/dX = F_cu, ordinary velocity
Verlet with the module's Cu forces, and its velocities follow the physical
temperature T.  A bead has the physical mass m and moves as

    m dv_j/dt = -m w_P^2 (2 q_j - q_{j-1} - q_{j+1}) - P dU/dq_j
              = spring force + P * F_j.

So the external force on a bead is **P times the module's image force**
(= -dV(q_j)/dq_j, the physical force at that bead), and the centroid
q_c = (1/P) sum_j q_j moves with the mass m under sum_j F_j, the bead-averaged
physical force.  For P = 1 every factor is 1 and the scheme is plain velocity
Verlet.

The quantity reported as ``conserved`` is H_P / P, in eV:

    E = sum_Cu 1/2 M V^2 + (1/P) sum_j 1/2 m v_j^2
        + (1/P) sum_j 1/2 m w_P^2 |q_j - q_{j+1}|^2 + U

plus, with a thermostat, the energy the thermostat has taken out, so that it
stays constant in NVT runs too (the convention of i-PI's ``conserved``).  For
P = 1 it is the classical total energy.

Propagation
-----------
One step of length dt (``OBABO``; without thermostat the O parts are absent):

1. O (dt/2): PILE-L thermostat.
2. B (dt/2): v_cu += dt/2 F_cu / M;  v_j += dt/2 P F_j / m.
3. A (dt):   X += dt V; each ring polymer evolves as a free ring polymer, exactly:
   in its normal modes q~_k = sum_j C_jk q_j (C orthogonal, below) the spring
   energy is sum_k 1/2 m w_k^2 q~_k^2 with w_k = 2 w_P sin(k pi / P), and each
   mode k > 0 is rotated by the harmonic propagator of frequency w_k, while the
   centroid mode drifts: q~_0 += dt v~_0.
4. Forces at the new positions.
5. B (dt/2), 6. O (dt/2).

Normal modes: C_j0 = 1/sqrt(P); C_jk = sqrt(2/P) cos(2 pi j k / P) for
1 <= k < P/2; C_j,P/2 = (-1)^j / sqrt(P) for even P; C_jk = sqrt(2/P)
sin(2 pi j k / P) for P/2 < k < P, j = 0 .. P-1.

PILE-L (Ceriotti, Parrinello, Markland and Manolopoulos, J. Chem. Phys. 133,
124104 (2010)): a Langevin step on every normal-mode velocity,
v~_k <- c1 v~_k + c2 sqrt(P k_B T / m) xi with c1 = exp(-gamma_k dt/2),
c2 = sqrt(1 - c1^2), gamma_0 = 1/tau for the centroid and gamma_k = 2 lambda w_k
for the internal modes (lambda = 1 damps each free mode critically).  The beads
are thermostatted at P T; the Cu atoms get the same Langevin step at T with
gamma = 1/tau.

Estimators of the quantum kinetic energy of the H atoms (eV, summed over H):

    primitive:        K_pr = 3 nH P k_B T / 2 - (1/P) sum_j 1/2 m w_P^2 |q_j - q_{j+1}|^2
    centroid virial:  K_cv = 3 nH k_B T / 2 - 1/2 sum_j (q_j - q_c) . F_j

(F_j the module's image forces; with the physical bead force P F_j the
centroid-virial term reads -(1/(2P)) sum_j (q_j - q_c) . (-dV/dq_j).)  Both have
the same mean; the centroid-virial one has a variance that does not grow
with P.

The ring polymers are never folded back into the box: springs and estimators
use the bead positions as they evolve.  :class:`cuheam.RingPolymer` handles
periodicity when it hands the coordinates to the module.
"""

from __future__ import annotations

import math

import numpy as np

__all__ = [
    "HBAR", "KB", "MVV2E", "MASS_CU", "MASS_H",
    "RPMD", "normal_mode_matrix", "ring_frequencies", "sample_free_ring_polymer",
    "primitive_kinetic_energy", "centroid_virial_kinetic_energy", "spring_energy",
]

# Exact SI values (2019 redefinition) and the CODATA 2018 atomic mass unit.
_H_SI = 6.62607015e-34         # J s
_E_SI = 1.602176634e-19        # J per eV
_KB_SI = 1.380649e-23          # J/K
_AMU_SI = 1.66053906660e-27    # kg

HBAR = _H_SI / (2.0 * math.pi) / _E_SI * 1.0e15   # eV fs
KB = _KB_SI / _E_SI                                 # eV/K
MVV2E = _AMU_SI * 1.0e-20 / 1.0e-30 / _E_SI        # eV per amu A^2/fs^2

# Standard atomic weights (amu): the companion's one pair of masses (the
# setfl tables carry them too).
MASS_CU = 63.546
MASS_H = 1.008


def normal_mode_matrix(nbeads):
    """The orthogonal matrix C (P x P) of the ring's normal modes.

    Column k holds mode k over the beads j = 0 .. P-1 (see the module
    docstring); normal-mode coordinates are q~ = C^T q, and q = C q~.
    """
    p = int(nbeads)
    if p < 1:
        raise ValueError(f"number of beads must be >= 1, got {nbeads}")
    j = np.arange(p)[:, None]
    c = np.empty((p, p))
    c[:, 0] = 1.0 / math.sqrt(p)
    for k in range(1, p):
        if 2 * k < p:
            c[:, k] = math.sqrt(2.0 / p) * np.cos(2.0 * math.pi * j[:, 0] * k / p)
        elif 2 * k == p:
            c[:, k] = (-1.0) ** j[:, 0] / math.sqrt(p)
        else:
            c[:, k] = math.sqrt(2.0 / p) * np.sin(2.0 * math.pi * j[:, 0] * k / p)
    return c


def ring_frequencies(nbeads, temperature):
    """Free ring-polymer frequencies w_k = 2 w_P sin(k pi / P) in 1/fs, with
    w_P = P k_B T / hbar; w_0 = 0 (the centroid)."""
    p = int(nbeads)
    if p < 1:
        raise ValueError(f"number of beads must be >= 1, got {nbeads}")
    if p == 1:
        return np.zeros(1)
    wp = p * KB * float(temperature) / HBAR
    return 2.0 * wp * np.sin(np.arange(p) * math.pi / p)


def sample_free_ring_polymer(centroids, nbeads, temperature, masses=MASS_H, seed=None):
    """Bead positions (nH, P, 3) drawn from the free ring polymer at temperature T.

    Each internal normal mode k > 0 gets a Gaussian amplitude of variance
    P k_B T / (m w_k^2), the Boltzmann distribution of the springs at the bead
    temperature P T; the centroid of every ring is the given one.  A good
    starting configuration: the rings have their thermal size from step 0.
    """
    c = np.array(centroids, dtype=float).reshape(-1, 3)
    p = int(nbeads)
    m = _as_masses(masses, c.shape[0], "masses")
    rng = seed if isinstance(seed, np.random.Generator) else np.random.default_rng(seed)
    beads = np.repeat(c[:, None, :], p, axis=1)
    if p == 1:
        return beads
    w = ring_frequencies(p, temperature)
    sigma = np.sqrt(p * KB * float(temperature) / (m[:, None] * MVV2E * w[None, 1:] ** 2))
    modes = np.zeros((c.shape[0], p, 3))
    modes[:, 1:, :] = sigma[:, :, None] * rng.standard_normal((c.shape[0], p - 1, 3))
    return beads + normal_mode_matrix(p) @ modes


def _as_masses(value, count, name):
    m = np.array(value, dtype=float)
    if m.ndim == 0:
        m = np.full(count, float(m))
    if m.shape != (count,):
        raise ValueError(f"{name} must be one mass or {count} masses, got shape {m.shape}")
    if not np.all(np.isfinite(m)) or np.any(m <= 0.0):
        raise ValueError(f"{name} must be finite and > 0 (amu), got {m.tolist()}")
    return m


def spring_energy(beads, masses, temperature):
    """(1/P) sum over H and beads of 1/2 m w_P^2 |q_j - q_{j+1}|^2, in eV.

    ``beads`` (nH, P, 3) in A, ``masses`` (nH,) in amu.  This is the spring
    term of the conserved energy H_P / P.
    """
    beads = np.asarray(beads, dtype=float)
    p = beads.shape[1]
    if p == 1:
        return 0.0
    wp = p * KB * float(temperature) / HBAR
    d = beads - np.roll(beads, -1, axis=1)
    per_h = np.sum(d * d, axis=(1, 2))
    return float(np.sum(0.5 * np.asarray(masses, dtype=float) * wp * wp * per_h) * MVV2E / p)


def primitive_kinetic_energy(beads, masses, temperature):
    """Primitive estimator of the H kinetic energy (eV, summed over H):
    3 nH P k_B T / 2 - (1/P) sum_j 1/2 m w_P^2 |q_j - q_{j+1}|^2."""
    beads = np.asarray(beads, dtype=float)
    nh, p = beads.shape[0], beads.shape[1]
    return 1.5 * nh * p * KB * float(temperature) - spring_energy(beads, masses, temperature)


def centroid_virial_kinetic_energy(beads, image_forces, temperature):
    """Centroid-virial estimator of the H kinetic energy (eV, summed over H):
    3 nH k_B T / 2 - 1/2 sum_j (q_j - q_c) . F_j, with F_j the module's image
    forces (1/P of the physical bead forces)."""
    beads = np.asarray(beads, dtype=float)
    f = np.asarray(image_forces, dtype=float)
    nh = beads.shape[0]
    dq = beads - beads.mean(axis=1, keepdims=True)
    return 1.5 * nh * KB * float(temperature) - 0.5 * float(np.sum(dq * f))


class RPMD:
    """Ring-polymer MD: classical Cu by velocity Verlet, H ring polymers by
    exact free ring-polymer propagation plus the external forces.

    Parameters
    ----------
    forces : callable
        ``forces(cu_positions, h_beads) -> (energy, cu_forces, image_forces)``
        with the module's conventions (a :class:`cuheam.RingPolymer` is one):
        energy U in eV, Cu forces -dU/dX (nCu, 3), image forces -dU/dq_j
        (nH, P, 3) carrying the weight 1/P.
    cu_positions : (nCu, 3) array, A
    h_beads : (nH, P, 3) array, A
    timestep : float, fs
    temperature : float, K
        Sets the ring-polymer spring frequency w_P = P k_B T / hbar and, with
        a thermostat, the target.  May be omitted only for P = 1 without a
        thermostat.
    cu_mass, h_mass : float or array, amu
    cu_velocities, h_velocities : arrays, A/fs, optional (zero if omitted)
    thermostat : None or "pile_l"
    tau : float, fs
        Friction time of the centroid (and of the Cu atoms) for PILE-L.
    pile_lambda : float
        Scale of the internal-mode friction, gamma_k = 2 pile_lambda w_k.
    seed : int or numpy Generator, optional
        Random numbers for the thermostat and :meth:`thermalize`.
    """

    def __init__(self, forces, cu_positions, h_beads, timestep, temperature=None, *, cu_mass=MASS_CU,
                 h_mass=MASS_H, cu_velocities=None, h_velocities=None, thermostat=None, tau=100.0,
                 pile_lambda=1.0, seed=None):
        self._forces = forces
        x = np.array(cu_positions, dtype=float)
        if x.size == 0:
            x = x.reshape(0, 3)
        if x.ndim != 2 or x.shape[1] != 3:
            raise ValueError(f"cu_positions must have shape (nCu, 3), got {x.shape}")
        self._x = x
        q = np.array(h_beads, dtype=float)
        if q.ndim != 3 or q.shape[2] != 3 or q.shape[1] < 1:
            raise ValueError(f"h_beads must have shape (nH, P, 3) with P >= 1, got {q.shape}")
        self._q = q
        ncu, (nh, p) = self._x.shape[0], q.shape[:2]
        self._p = p
        self._mcu = _as_masses(cu_mass, ncu, "cu_mass")
        self._mh = _as_masses(h_mass, nh, "h_mass")
        self._dt = float(timestep)
        if not math.isfinite(self._dt) or self._dt <= 0.0:
            raise ValueError(f"timestep must be finite and > 0 (fs), got {timestep!r}")
        if thermostat not in (None, "pile_l"):
            raise ValueError(f"thermostat must be None or 'pile_l', got {thermostat!r}")
        self._thermostat = thermostat
        if temperature is None:
            if p > 1 or thermostat is not None:
                raise ValueError("temperature (K) is required for P > 1 or with a thermostat")
            self._temp = None
        else:
            self._temp = float(temperature)
            if not math.isfinite(self._temp) or self._temp <= 0.0:
                raise ValueError(f"temperature must be finite and > 0 (K), got {temperature!r}")
        self._vcu = self._velocities(cu_velocities, self._x.shape, "cu_velocities")
        self._vh = self._velocities(h_velocities, q.shape, "h_velocities")
        self._rng = seed if isinstance(seed, np.random.Generator) else np.random.default_rng(seed)
        self._tau = float(tau)
        if thermostat is not None and (not math.isfinite(self._tau) or self._tau <= 0.0):
            raise ValueError(f"tau must be finite and > 0 (fs), got {tau!r}")
        self._lambda = float(pile_lambda)

        # Accelerations are f / (m * MVV2E) in A/fs^2.
        self._mvcu = (self._mcu * MVV2E)[:, None]
        self._mvh = (self._mh * MVV2E)[:, None, None]
        self._setup_propagator()
        self._time = 0.0
        self._nsteps = 0
        self._ethermo = 0.0
        self._evaluate()

    @staticmethod
    def _velocities(value, shape, name):
        if value is None:
            return np.zeros(shape)
        v = np.array(value, dtype=float)
        if v.shape != shape:
            raise ValueError(f"{name} must have shape {shape}, got {v.shape}")
        return v

    def _setup_propagator(self):
        p, dt = self._p, self._dt
        if p == 1:
            self._c = self._ct = None
            self._omega = np.zeros(1)
            return
        self._c = normal_mode_matrix(p)
        self._ct = np.ascontiguousarray(self._c.T)
        w = ring_frequencies(p, self._temp)
        self._omega = w
        wt = w[1:] * dt
        # Exact propagator of each free mode, applied to (q~, v~):
        #   q~' = cos q~ + (sin / w) v~,   v~' = -w sin q~ + cos v~
        self._pc = np.concatenate([[1.0], np.cos(wt)])[None, :, None]
        self._ps = np.concatenate([[dt], np.sin(wt) / w[1:]])[None, :, None]
        self._pw = np.concatenate([[0.0], -w[1:] * np.sin(wt)])[None, :, None]

    # -- pieces of a step ----------------------------------------------------

    def _evaluate(self):
        energy, fcu, fh = self._forces(self._x, self._q)
        fcu = np.asarray(fcu, dtype=float).reshape(self._x.shape)
        fh = np.asarray(fh, dtype=float)
        if fh.shape != self._q.shape:
            raise ValueError(f"force provider returned image forces of shape {fh.shape}, expected {self._q.shape}")
        self._epot = float(energy)
        self._fcu = fcu
        self._fh = fh

    def _kick(self, half_dt):
        # Cu: the physical force; beads: P times the module's image force.
        self._vcu += half_dt * self._fcu / self._mvcu
        self._vh += half_dt * (self._fh * self._p) / self._mvh

    def _drift(self):
        dt = self._dt
        self._x += dt * self._vcu
        if self._p == 1:
            # A one-bead ring has no springs: a plain drift.
            self._q += dt * self._vh
            return
        c, ct = self._c, self._ct
        qn = ct @ self._q
        vn = ct @ self._vh
        qn, vn = self._pc * qn + self._ps * vn, self._pw * qn + self._pc * vn
        self._q = c @ qn
        self._vh = c @ vn

    def _kinetic_parts(self):
        kcu = 0.5 * float(np.sum(self._mvcu * self._vcu * self._vcu))
        kh = 0.5 * float(np.sum(self._mvh * self._vh * self._vh)) / self._p
        return kcu, kh

    def _thermostat_half(self):
        half = 0.5 * self._dt
        before = sum(self._kinetic_parts())
        kt = KB * self._temp
        # Cu at T, friction 1/tau.
        c1 = math.exp(-half / self._tau)
        c2 = math.sqrt(1.0 - c1 * c1)
        sigma = np.sqrt(kt / self._mvcu)
        self._vcu = c1 * self._vcu + c2 * sigma * self._rng.standard_normal(self._vcu.shape)
        # Beads at P T, mode by mode.
        gamma = np.concatenate([[1.0 / self._tau], 2.0 * self._lambda * self._omega[1:]])
        c1 = np.exp(-gamma * half)[None, :, None]
        c2 = np.sqrt(1.0 - c1 * c1)
        sigma = np.sqrt(self._p * kt / self._mvh)
        vn = self._vh if self._p == 1 else self._ct @ self._vh
        vn = c1 * vn + c2 * sigma * self._rng.standard_normal(vn.shape)
        self._vh = vn if self._p == 1 else self._c @ vn
        self._ethermo += before - sum(self._kinetic_parts())

    # -- public --------------------------------------------------------------

    def step(self, nsteps=1):
        """Advance by ``nsteps`` steps of length ``timestep``."""
        half = 0.5 * self._dt
        for _ in range(int(nsteps)):
            if self._thermostat:
                self._thermostat_half()
            self._kick(half)
            self._drift()
            self._evaluate()
            self._kick(half)
            if self._thermostat:
                self._thermostat_half()
            self._nsteps += 1
            self._time = self._nsteps * self._dt

    def run(self, nsteps, observer=None, interval=1):
        """Run ``nsteps`` steps; call ``observer(self)`` before the first and
        after every ``interval``-th step."""
        if observer is not None:
            observer(self)
        for n in range(1, int(nsteps) + 1):
            self.step()
            if observer is not None and n % interval == 0:
                observer(self)

    def thermalize(self, seed=None):
        """Draw Maxwell-Boltzmann velocities: Cu at T, every bead at P T."""
        if self._temp is None:
            raise ValueError("thermalize needs a temperature")
        rng = self._rng if seed is None else np.random.default_rng(seed)
        kt = KB * self._temp
        self._vcu = np.sqrt(kt / self._mvcu) * rng.standard_normal(self._x.shape)
        self._vh = np.sqrt(self._p * kt / self._mvh) * rng.standard_normal(self._q.shape)

    # state
    @property
    def nbeads(self):
        return self._p

    @property
    def time(self):
        """Elapsed time in fs."""
        return self._time

    @property
    def nsteps(self):
        return self._nsteps

    @property
    def timestep(self):
        return self._dt

    @property
    def temperature(self):
        return self._temp

    @property
    def cu_positions(self):
        return self._x.copy()

    @property
    def cu_velocities(self):
        return self._vcu.copy()

    @property
    def h_beads(self):
        return self._q.copy()

    @property
    def h_velocities(self):
        return self._vh.copy()

    @property
    def cu_forces(self):
        return self._fcu.copy()

    @property
    def image_forces(self):
        """The module's image forces -dU/dq_j (1/P of the physical bead forces)."""
        return self._fh.copy()

    @property
    def cu_masses(self):
        return self._mcu.copy()

    @property
    def h_masses(self):
        return self._mh.copy()

    def centroids(self):
        """Centroid of every H ring polymer, (nH, 3)."""
        return self._q.mean(axis=1)

    def centroid_velocities(self):
        return self._vh.mean(axis=1)

    # energies (eV)
    @property
    def potential_energy(self):
        """U, the module's bead-averaged potential energy."""
        return self._epot

    @property
    def cu_kinetic_energy(self):
        return self._kinetic_parts()[0]

    @property
    def bead_kinetic_energy(self):
        """(1/P) sum_j 1/2 m v_j^2 over all H beads."""
        return self._kinetic_parts()[1]

    @property
    def spring_energy(self):
        if self._p == 1:
            return 0.0
        return spring_energy(self._q, self._mh, self._temp)

    @property
    def kinetic_primitive(self):
        """Primitive estimator of the H kinetic energy."""
        if self._temp is None:
            return self.bead_kinetic_energy
        return primitive_kinetic_energy(self._q, self._mh, self._temp)

    @property
    def kinetic_virial(self):
        """Centroid-virial estimator of the H kinetic energy."""
        if self._temp is None:
            return self.bead_kinetic_energy
        return centroid_virial_kinetic_energy(self._q, self._fh, self._temp)

    @property
    def thermostat_energy(self):
        """Energy the thermostat has taken out of the system so far."""
        return self._ethermo

    @property
    def conserved(self):
        """H_P / P plus the thermostat's energy; constant up to integration error."""
        kcu, kh = self._kinetic_parts()
        return kcu + kh + self.spring_energy + self._epot + self._ethermo

    def energies(self):
        """All energies of the current state, in eV, as a dict."""
        kcu, kh = self._kinetic_parts()
        return {
            "time": self._time,
            "potential": self._epot,
            "cu_kinetic": kcu,
            "bead_kinetic": kh,
            "spring": self.spring_energy,
            "kinetic_primitive": self.kinetic_primitive,
            "kinetic_virial": self.kinetic_virial,
            "thermostat": self._ethermo,
            "conserved": kcu + kh + self.spring_energy + self._epot + self._ethermo,
        }

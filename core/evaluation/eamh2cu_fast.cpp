// Energy and forces of the configuration in the state blocks, the fast way
// (the exported eamh2cu_ runs it: entry_points.cpp).
//
// The model and its energy are those of eamh2cu_reference.cpp:
//
//   rho(Cu i)  = sum_j f_Cu(r_ij) + fact sum_{m,h} f_H(r_i,hm)
//   rho(h_m)   = sum_i f_Cu(r_i,hm) + sum_{h'} f_H(r_hm,h'm)
//   utot = sum_{i<j} phi_CuCu + fact sum_m [sum_{i,h} phi_HCu + sum_{h<h'} phi_HH]
//        + sum_i F_Cu(rho_i) + fact sum_{m,h} F_H(rho_hm)
//
// and so are its results, bit for bit.  The work is arranged differently,
// in these phases (evaluate, at the end of the file, lists them):
//
//   reset               utot, fa and the densities to zero, as the reference.
//   list atoms          the listed atoms in visiting order, with coordinates.
//   screen              of the N(N-1)/2 listed pairs only a few percent lie
//                       inside the cutoff; a vectorised single-precision pass
//                       rejects the others with a lower bound of the
//                       minimum-image distance, min(|d|, ||d| - L|) per axis,
//                       minus a margin that covers every rounding difference
//                       from the exact geometry (derivation below), first
//                       for whole blocks of atoms against blocks of rows,
//                       then pair by pair within the blocks in reach.  No
//                       pair that the exact test would keep, and no
//                       colliding pair, is ever rejected.  The survivors go
//                       straight to the pair storage of their kind.
//   keep pairs          exact geometry of the survivors with the reference's
//                       operations: d = x_j - x_i; where |d| > L/2,
//                       d (1 - L/|d|); sum2 = ((0 + dx^2) + dy^2) + dz^2.
//                       All pairs are measured and checked in visiting order
//                       before anything is accumulated, so a collision is
//                       reported for the reference's first pair, before any
//                       energy or force exists.  Pairs inside the cutoff are
//                       kept, per kind (Cu-Cu, Cu-H image, H-H), in visiting
//                       order.
//   evaluate functions  pair and density functions per kind, vectorised where
//                       the arithmetic allows (sqrt, division, products and
//                       sums are exact per lane, and so is the vector form
//                       of the library's exponential).  Each density is
//                       evaluated once, value and derivative together: its
//                       derivative formula does not depend on indic, so the
//                       bits are those of the reference's second sweep.  Two
//                       of the reference's six exponentials per pair, and its
//                       whole second geometry pass, are saved.
//   first sweep         phi, rho and the pair forces, in the reference's
//                       visiting order.
//   embedding           the step both evaluations share.
//   second sweep        the embedding forces, in visiting order.
//   total               utot = embed + phi.
//   virial              only in the evaluation with the virial
//                       (eamh2cu_virial_): the same phases compiled a second
//                       time (with_virial), in which the second sweep keeps
//                       the embedding part of each pair's (1/r) dE/dr; with
//                       the pair part of the first sweep it gives g d_a d_b
//                       per pair, summed by a vector kernel.  eamh2cu_ runs
//                       the copy without it.
//
// Screen, keep pairs and evaluate functions run per chunk of rows, each chunk
// a task of the worker pool (thread_pool.h): see run_chunk.  The sweeps, and
// with them every sum, stay on the calling thread; with several threads it
// runs the first sweep behind the workers, chunk by chunk in visiting order,
// while they evaluate the later chunks (pairs_and_first_sweep).
//
// Rejected pairs contribute nothing in the reference either; every term is
// formed by the functions of potential_functions.h or the same expressions
// with the same grouping, so every sum receives the same terms in the same
// order.
//
// The vector kernels (screen, exact geometry, square roots, function blocks,
// virial sums) are in fast_kernels.cpp, each written once and compiled for
// two targets.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "evaluation/evaluation.h"
#include "evaluation/fast_kernels.h"
#include "evaluation/thread_pool.h"
#include "evaluation/visiting_order.h"
#include "evaluation/virial_sum.h"
#include "potential/coefficients.h"
#include "potential/potential_functions.h"
#include "state/combig.h"
#include "state/comparam.h"

#define EAM_ALWAYS_INLINE inline __attribute__((always_inline))

using namespace eam_functions;
using eam_fast::Kernels;
using eam_fast::Screen;

namespace {

// ---------------------------------------------------------------------------
// Limits of the work storage.
// ---------------------------------------------------------------------------

// Largest number of listed pairs: every pair of distinct atom numbers once.
// Every state that force_eam makes lists C(N, 2) pairs, N <= maxatoms.
constexpr int max_pairs = maxatoms * (maxatoms - 1) / 2;
// Largest number of H images (nh * P).
constexpr int max_images = 4 * maxatoms;
constexpr int max_listed = maxatoms + max_images;
// Slack after the arrays that the kernels may touch past their end.
constexpr int pad = eam_fast::kernel_pad;
// Pairs per call of the function kernels.
constexpr int block = eam_fast::kernel_block;
// Blocks of the screen.
constexpr int screen_block = eam_fast::screen_block;
// Chunks of rows (run_chunk) at most.
constexpr int max_chunks = 32;
constexpr int max_blocks = (max_listed + screen_block - 1) / screen_block;

// ---------------------------------------------------------------------------
// Work storage: one instance for the process, written afresh by every call.
// Each group is written by the phase named in its comment and read only by
// later phases of the same call, so nothing of it survives a call in any way
// that matters: every element read was written earlier in the same call.
// ---------------------------------------------------------------------------

struct Workspace {
    // list_atoms: the listed atoms in visiting order, the classical Cu group
    // in class-list order, then the H images in the order of both sweeps
    // (image index m outer, H atom h inner).  Atom numbers, coordinates, and
    // single-precision coordinates relative to the smallest coordinate on
    // each axis (written by prepare_screen, for the screen only).
    int32_t atom[max_listed];
    alignas(64) double x[max_listed + pad];
    alignas(64) double y[max_listed + pad];
    alignas(64) double z[max_listed + pad];
    alignas(64) float xf[max_listed + pad];
    alignas(64) float yf[max_listed + pad];
    alignas(64) float zf[max_listed + pad];
    // prepare_screen: per axis, the smallest and largest single-precision
    // coordinate of each block of the screen (fast_kernels.h).
    alignas(64) float block_lo[3][max_blocks + pad];
    alignas(64) float block_hi[3][max_blocks + pad];

    // run_chunk: the pairs, one region per kind (Cu-Cu, Cu-H image, H-H),
    // each in visiting order (with gaps between chunks): j0, the second
    // atom's number - 1; dx, dy, dz, the separation r_j - r_i; r, sum2 (the
    // distance once the functions have taken the square root).  The screen
    // writes its candidates there with the raw separation x_j - x_i, the
    // exact geometry applies the minimum-image shift in place and adds sum2,
    // and keep moves the pairs inside the cutoff together (in place: a pair
    // only ever moves towards the start).  Each row's pairs of a kind are
    // [row_*_begin, row_*_end), first its candidates, then its kept pairs.
    int32_t pair_j0[max_pairs + pad];
    alignas(64) double pair_dx[max_pairs + pad];
    alignas(64) double pair_dy[max_pairs + pad];
    alignas(64) double pair_dz[max_pairs + pad];
    alignas(64) double pair_r[max_pairs + pad];
    int32_t row_cc_end[maxatoms];
    int32_t row_ch_end[maxatoms];
    int32_t row_hh_end[max_images];
    int32_t row_cc_begin[maxatoms];
    int32_t row_ch_begin[maxatoms];
    int32_t row_hh_begin[max_images];

    // run_chunk, functions: phi and dphi, the pair function and (1/r) dphi/dr;
    // rij, the density that j's kind gives i, and rji, that i's kind gives j
    // (Cu-H only); dij and dji, the (1/r) derivatives of the two, with the
    // image weight applied as the second sweep uses them.
    alignas(64) double pair_phi[max_pairs + pad];
    alignas(64) double pair_dphi[max_pairs + pad];
    alignas(64) double pair_rij[max_pairs + pad];
    alignas(64) double pair_rji[max_pairs + pad];
    alignas(64) double pair_dij[max_pairs + pad];
    alignas(64) double pair_dji[max_pairs + pad];

    // pairs_and_first_sweep: the estimated cost of the rows before each row.
    int64_t row_cost[max_listed + 1];

    // rho: density at each atom (reset, first_sweep); dfdrho: dF/drho times
    // the atom's weight (the embedding step).  Indexed by atom number - 1.
    double rho[maxatoms];
    double dfdrho[maxatoms];

    // second_sweep, with the virial only: the embedding part of each pair's
    // (1/r) dE/dr, F'_i dij + F'_j dji, by kept pair.  Last, after all that
    // eamh2cu_ uses.
    alignas(64) double pair_gemb[max_pairs + pad];
};

Workspace ws;

// The loop structure of one call.
struct Layout {
    int ncucl;      // classical Cu atoms
    int nh;         // H atoms
    int nimg;       // H images, nh * P
    int mloop;      // image indices the loops run over: P, or none without H atoms
    int nlist;      // listed atoms, ncucl + nimg
    double fact;    // the image weight 1/P
    int cc_base;    // where the Cu-Cu region starts in the pair arrays
    int ch_base;    // the Cu-H image region
    int hh_base;    // the H-H region
};

// The kernels in use (eam_select_kernels chooses them).
Kernels& kernels = eam_fast::in_use;

// ---------------------------------------------------------------------------
// The phases, in the order evaluate runs them, all inlined into it: the
// evaluation with the virial compiles them a second time, and without the
// attribute the compiler would make calls of the phases that both copies
// use, which eamh2cu_ would pay for.
// ---------------------------------------------------------------------------

// The loop structure of the state blocks; false when the work storage cannot
// hold it (only possible with hand-made class lists whose H image ranges
// overlap), and the reference evaluation must take the call.
EAM_ALWAYS_INLINE bool plan(Layout* lay) {
    const ListedAtoms atoms = listed_atoms(eam_, counters_);
    const int ncucl = atoms.ncucl;
    const int nh = atoms.nh;
    const int np = atoms.np;  // images per H atom
    const int64_t nimg = np > 0 ? static_cast<int64_t>(np) * nh : 0;
    // Pairs the two sweeps visit, by kind: Cu-Cu, Cu-H image, H-H of one image index.
    const int64_t n_cc = static_cast<int64_t>(ncucl) * (ncucl - 1) / 2;
    const int64_t n_ch = static_cast<int64_t>(ncucl) * nimg;
    const int64_t n_hh = np > 0 ? static_cast<int64_t>(np) * nh * (nh - 1) / 2 : 0;
    if (n_cc + n_ch + n_hh > max_pairs || nimg > max_images) return false;
    lay->ncucl = ncucl;
    lay->nh = nh;
    lay->nimg = static_cast<int>(nimg);
    lay->mloop = atoms.mloop;
    lay->nlist = ncucl + lay->nimg;
    lay->fact = atoms.fact;
    lay->cc_base = 0;
    lay->ch_base = static_cast<int>(n_cc);
    lay->hh_base = static_cast<int>(n_cc + n_ch);
    return true;
}

// Reset: no energy, no force, no density.
EAM_ALWAYS_INLINE void reset() {
    eam_block& e = eam_;
    e.utot = 0.0;
    for (int k = 0; k < e.ncoo; ++k) e.fa[k] = 0.0;
    for (int k = 0; k < e.natoms; ++k) ws.rho[k] = 0.0;
}

// List atoms: numbers and coordinates in visiting order.
EAM_ALWAYS_INLINE void list_atoms(const Layout& lay) {
    const eam_block& e = eam_;
    int n = 0;
    for_each_listed_atom(listed_atoms(e, counters_), [&](int a) { ws.atom[n++] = a; });
    for (int k = 0; k < lay.nlist; ++k) {
        const int a3 = 3 * (ws.atom[k] - 1);
        ws.x[k] = e.ra[a3];
        ws.y[k] = e.ra[a3 + 1];
        ws.z[k] = e.ra[a3 + 2];
    }
}

// The screen's limit and single-precision coordinates (the bound is derived
// in fast_kernels.h).
EAM_ALWAYS_INLINE Screen prepare_screen(const Layout& lay) {
    const eam_block& e = eam_;
    const double rcut2 = eamdblexp_.rcut2;
    const double* coord[3] = {ws.x, ws.y, ws.z};
    float* coordf[3] = {ws.xf, ws.yf, ws.zf};
    double lo[3], margin = 0.0;
    bool usable = rcut2 <= 1e12;
    for (int ax = 0; ax < 3; ++ax) {
        const double* c = coord[ax];
        double low = lay.nlist > 0 ? c[0] : 0.0;
        double high = low;
        for (int k = 0; k < lay.nlist; ++k) {
            low = c[k] < low ? c[k] : low;
            high = c[k] > high ? c[k] : high;
        }
        const double spread = high - low;  // the largest c[k] - low, as rounded below
        const double len = eam_fast::screened_length(e.pl[ax]);
        usable = usable && spread <= 1e6 && len <= 1e6;
        margin += 1e-6 * (spread + len) + 1e-15;
        lo[ax] = low;
    }
    Screen s{};
    s.active = usable;
    if (!usable) return s;
    for (int ax = 0; ax < 3; ++ax)
        for (int k = 0; k < lay.nlist; ++k) coordf[ax][k] = static_cast<float>(coord[ax][k] - lo[ax]);
    // The bounding box of each block; unbounded where a coordinate is not a
    // finite number (then v - v is not 0).
    const int nblocks = (lay.nlist + screen_block - 1) / screen_block;
    for (int b = 0; b < nblocks; ++b) {
        const int k0 = b * screen_block;
        const int k1 = k0 + screen_block < lay.nlist ? k0 + screen_block : lay.nlist;
        float nonzero = 0.0f;
        for (int ax = 0; ax < 3; ++ax) {
            const float* c = coordf[ax];
            float low = c[k0], high = c[k0];
            for (int k = k0 + 1; k < k1; ++k) {
                low = c[k] < low ? c[k] : low;
                high = c[k] > high ? c[k] : high;
            }
            for (int k = k0; k < k1; ++k) nonzero = nonzero + (c[k] - c[k]);
            ws.block_lo[ax][b] = low;
            ws.block_hi[ax][b] = high;
        }
        if (nonzero != 0.0f || nonzero != nonzero)
            for (int ax = 0; ax < 3; ++ax) {
                ws.block_lo[ax][b] = -HUGE_VALF;
                ws.block_hi[ax][b] = HUGE_VALF;
            }
    }
    for (int ax = 0; ax < 3; ++ax) {
        s.lo[ax] = ws.block_lo[ax];
        s.hi[ax] = ws.block_hi[ax];
    }
    const double rc2 = rcut2 > 1e-200 ? rcut2 : 1e-200;
    const double reach = (std::sqrt(rc2) * (1.0 + 1e-12) + margin) * (1.0 + 1e-6);
    const double limit = reach * reach;
    float lf = static_cast<float>(limit);
    if (static_cast<double>(lf) < limit) lf = std::nextafter(lf, HUGE_VALF);
    s.limit = lf;
    s.lx = static_cast<float>(eam_fast::screened_length(e.pl[0]));
    s.ly = static_cast<float>(eam_fast::screened_length(e.pl[1]));
    s.lz = static_cast<float>(eam_fast::screened_length(e.pl[2]));
    return s;
}

// The blocks of the screen within reach of one block of rows, from that
// block to the end of the list (fast_kernels.h): every partner of a row of
// the block lies in one of them or out of reach.
struct RowBlocks {
    int block = -1;  // the block of rows, -1 before the first
    int npass = 0;
    int32_t pass[max_blocks + pad];
};

// Makes rb hold the blocks within reach of list atom k's block.
EAM_ALWAYS_INLINE void row_blocks(const Screen& s, const Layout& lay, int k, RowBlocks* rb) {
    const int b = k / screen_block;
    if (!s.active || b == rb->block) return;
    rb->block = b;
    rb->npass = kernels.screen_blocks(s, b, b, (lay.nlist + screen_block - 1) / screen_block, rb->pass);
}

// Appends the candidates row_cand[c0, c1) of list atom k (indices counted
// from list position `first`) to a kind region from `count` on: the second
// atom's number - 1 and the raw separation x_j - x_i (in double precision, as
// the reference forms it); returns the new count.
EAM_ALWAYS_INLINE int write_candidates(int k, int first, const int32_t* row_cand, int c0, int c1, int count) {
    const double xi = ws.x[k], yi = ws.y[k], zi = ws.z[k];
    for (int c = c0; c < c1; ++c, ++count) {
        const int l = first + row_cand[c];
        ws.pair_j0[count] = ws.atom[l] - 1;
        ws.pair_dx[count] = ws.x[l] - xi;
        ws.pair_dy[count] = ws.y[l] - yi;
        ws.pair_dz[count] = ws.z[l] - zi;
    }
    return count;
}

// The screened partners of list atom k among the list atoms [first, first + n)
// into row_cand (indices counted from `first`), in order; returns how many.
EAM_ALWAYS_INLINE int screen_partners(const Screen& s, const RowBlocks& rb, int k, int first, int n,
                                      int32_t* row_cand) {
    if (s.active)
        return kernels.screen(ws.xf, ws.yf, ws.zf, first, n, ws.xf[k], ws.yf[k], ws.zf[k], s, rb.pass, rb.npass,
                              row_cand);
    for (int l = 0; l < n; ++l) row_cand[l] = l;
    return n;
}

// Checks the candidates [begin, end) of one row and kind in order, and moves
// those inside the cutoff to the kind region from `npairs` on (npairs <=
// begin).  Returns the region's new end, or -1 at a collision, which then
// goes into *hit; i is the row's atom number.
EAM_ALWAYS_INLINE int keep_row(int32_t i, int begin, int end, double rcut2, int npairs, Collision* hit) {
    for (int c = begin; c < end; ++c) {
        const double sum2 = ws.pair_r[c];
        if (sum2 <= 0.0) {
            *hit = Collision{i, ws.pair_j0[c] + 1};
            return -1;
        }
        if (!(sum2 < rcut2)) continue;
        // Nothing moves until a candidate has been left out (rare: the
        // screen's reach exceeds the cutoff by a hair).
        if (npairs != c) {
            ws.pair_j0[npairs] = ws.pair_j0[c];
            ws.pair_dx[npairs] = ws.pair_dx[c];
            ws.pair_dy[npairs] = ws.pair_dy[c];
            ws.pair_dz[npairs] = ws.pair_dz[c];
            ws.pair_r[npairs] = sum2;
        }
        ++npairs;
    }
    return npairs;
}

// Pair and density functions of the pairs [begin, end) of one kind region.
// `dc_ji` is null when the pair's two densities are the same function
// (Cu-Cu, H-H).  `weight_dij` (Cu-H: the image weight fact, else 0) is applied
// to the derivative of the density at i, as the second sweep uses it: for
// Cu-H the density of the H image at the Cu atom carries the weight (fact *
// drhoh_r, as the reference forms it).
EAM_ALWAYS_INLINE void evaluate_region(int begin, int end, const PairCoeffs& pc, const DensityCoeffs& dc_ij,
                                       const DensityCoeffs* dc_ji, double weight_dij) {
    kernels.sqrt(end - begin, ws.pair_r + begin);
    for (int p = begin; p < end; p += block) {
        const int n = end - p < block ? end - p : block;
        kernels.pair_block(n, ws.pair_r + p, pc, ws.pair_phi + p, ws.pair_dphi + p);
        kernels.density_block(n, ws.pair_r + p, dc_ij, ws.pair_rij + p, ws.pair_dij + p);
        if (dc_ji != nullptr) kernels.density_block(n, ws.pair_r + p, *dc_ji, ws.pair_rji + p, ws.pair_dji + p);
    }
    if (weight_dij != 0.0)
        for (int q = begin; q < end; ++q) ws.pair_dij[q] = weight_dij * ws.pair_dij[q];
}

// Rows, chunks and the worker pool.  Row u < ncucl is Cu row u (its Cu
// partners, then the H images); row ncucl + r, r = m nh + h, is the H-H row
// of image index m and H atom h.  The rows are cut into chunks of about equal
// cost (row_costs), and each chunk, a task of the worker pool, runs screen,
// exact geometry, keep and the pair and density functions for its rows
// alone, so that its candidates never leave the thread that made them.
// Chunk c writes its candidates, and then its kept pairs, of each kind from
// the number of listed pairs of that kind before it within the kind's
// region: no chunk can reach the next one, and the regions may have gaps
// between chunks.  The rows record where their pairs begin and end, so the
// sweeps visit them in visiting order whatever the chunks; and every entry
// is formed by the same operations whichever thread forms it, so the results
// are the same bits for every thread count.  With one thread (or below
// parallel_listed listed pairs) there is one chunk, and every region is
// contiguous.
constexpr int64_t parallel_listed = 16384;
struct Chunks {
    const Layout* lay;
    Screen screen;
    Coefficients c;
    double rcut2;
    int n;
    int row[max_chunks + 1];      // chunk c: rows [row[c], row[c + 1])
    int base[max_chunks][3];      // where its kept pairs of each kind start
    int end[max_chunks][3];       // and end (written by the chunk)
    Collision hit[max_chunks];    // its first collision, if any
};
Chunks chunks;

// Pair and density functions of the kept pairs [begin[kind], end[kind]) of
// each kind.
EAM_ALWAYS_INLINE void evaluate_kinds(const Coefficients& c, double fact, const int* begin, const int* end) {
    evaluate_region(begin[0], end[0], c.phi_cucu, c.rho_cu, nullptr, 0.0);
    evaluate_region(begin[1], end[1], c.phi_hcu, c.rho_h, &c.rho_cu, fact);
    evaluate_region(begin[2], end[2], c.phi_hh, c.rho_h, nullptr, 0.0);
}

// One chunk: screen and exact geometry of its rows, then, in visiting order,
// collisions and the pairs inside the cutoff (stopping at the first
// collision), then the functions of its kept pairs.
EAM_ALWAYS_INLINE void chunk_body(Chunks& ch, int t) {
    const Layout& lay = *ch.lay;
    int32_t row_cand[max_listed + pad];  // the screened partners of one row
    RowBlocks rb;                        // the blocks within reach of its block
    int fill[3] = {ch.base[t][0], ch.base[t][1], ch.base[t][2]};
    for (int u = ch.row[t]; u < ch.row[t + 1]; ++u) {
        row_blocks(ch.screen, lay, u, &rb);
        if (u < lay.ncucl) {
            // The Cu partners [u + 1, ncucl) and the H images after them in
            // one screen: the first ncc candidates are the Cu-Cu ones.
            const int first = u + 1;
            const int ncand = screen_partners(ch.screen, rb, u, first, lay.nlist - first, row_cand);
            const int split = lay.ncucl - first;
            int ncc = ncand;
            while (ncc > 0 && row_cand[ncc - 1] >= split) --ncc;
            ws.row_cc_begin[u] = fill[0];
            fill[0] = ws.row_cc_end[u] = write_candidates(u, first, row_cand, 0, ncc, fill[0]);
            ws.row_ch_begin[u] = fill[1];
            fill[1] = ws.row_ch_end[u] = write_candidates(u, first, row_cand, ncc, ncand, fill[1]);
        } else {
            const int r = u - lay.ncucl;
            const int ncand = screen_partners(ch.screen, rb, u, u + 1, lay.nh - r % lay.nh - 1, row_cand);
            ws.row_hh_begin[r] = fill[2];
            fill[2] = ws.row_hh_end[r] = write_candidates(u, u + 1, row_cand, 0, ncand, fill[2]);
        }
    }
    bool all_inside = true;
    for (int kind = 0; kind < 3; ++kind) {
        const int b = ch.base[t][kind];
        all_inside = kernels.exact_geometry(fill[kind] - b, ws.pair_dx + b, ws.pair_dy + b, ws.pair_dz + b,
                                            ws.pair_r + b, eam_.pl, ch.rcut2) &&
                     all_inside;
    }
    ch.hit[t] = Collision{};
    if (all_inside) {
        // No collision and no candidate outside the cutoff (the usual case):
        // the candidates are the kept pairs, where they are.
        for (int kind = 0; kind < 3; ++kind) ch.end[t][kind] = fill[kind];
        evaluate_kinds(ch.c, lay.fact, ch.base[t], ch.end[t]);
        return;
    }
    int cc = ch.base[t][0], chh = ch.base[t][1], hh = ch.base[t][2];
    Collision hit;
    for (int u = ch.row[t]; u < ch.row[t + 1] && !hit.found(); ++u) {
        const int32_t i = ws.atom[u];
        if (u < lay.ncucl) {
            const int cc_end = ws.row_cc_end[u], ch_begin = ws.row_ch_begin[u], ch_end = ws.row_ch_end[u];
            const int cc_begin = ws.row_cc_begin[u];
            ws.row_cc_begin[u] = cc;
            cc = ws.row_cc_end[u] = keep_row(i, cc_begin, cc_end, ch.rcut2, cc, &hit);
            if (cc < 0) break;
            ws.row_ch_begin[u] = chh;
            chh = ws.row_ch_end[u] = keep_row(i, ch_begin, ch_end, ch.rcut2, chh, &hit);
            if (chh < 0) break;
        } else {
            const int r = u - lay.ncucl;
            const int hh_begin = ws.row_hh_begin[r], hh_end = ws.row_hh_end[r];
            ws.row_hh_begin[r] = hh;
            hh = ws.row_hh_end[r] = keep_row(i, hh_begin, hh_end, ch.rcut2, hh, &hit);
            if (hh < 0) break;
        }
    }
    ch.hit[t] = hit;
    if (hit.found()) return;
    ch.end[t][0] = cc;
    ch.end[t][1] = chh;
    ch.end[t][2] = hh;
    evaluate_kinds(ch.c, lay.fact, ch.base[t], ch.end[t]);
}

// Whether chunk t of the current call has run (pairs_and_first_sweep).
std::atomic<int> chunk_done[max_chunks];

void run_chunk(void* ctx, int t) {
    chunk_body(*static_cast<Chunks*>(ctx), t);
    chunk_done[t].store(1, std::memory_order_release);
}

// Listed pairs of row u, by kind (Cu-Cu, Cu-H image, H-H).
EAM_ALWAYS_INLINE void listed_in_row(const Layout& lay, int u, int64_t* n) {
    if (u < lay.ncucl) {
        n[0] = lay.ncucl - u - 1;
        n[1] = lay.nimg;
        n[2] = 0;
    } else {
        n[0] = n[1] = 0;
        n[2] = lay.nh - (u - lay.ncucl) % lay.nh - 1;
    }
}

// The rows of the last call that ended its chunks without a collision: their
// kept pairs per row (ws.row_*_begin, _end) tell the cost of the rows of a
// call with the same rows, as in consecutive steps of a simulation.
struct History {
    int rows = -1;  // -1: none
    int ncucl = 0;
};
History history;

// Cost estimates of a chunk's work, in arbitrary units: per kept pair of a
// row (screen, geometry, functions) and per row.
constexpr int64_t cost_chunk_pair = 14, cost_row = 20;

// Fills ws.row_cost[u], the estimated cost of rows [0, u), from the last
// call's kept pairs; false when the last call had other rows.  Only the
// chunks' bounds depend on it, never a result.
EAM_ALWAYS_INLINE bool row_costs(const Layout& lay) {
    const int rows = lay.ncucl + lay.nimg;
    if (history.rows != rows || history.ncucl != lay.ncucl) return false;
    ws.row_cost[0] = 0;
    for (int u = 0; u < rows; ++u) {
        int64_t kept;
        if (u < lay.ncucl)
            kept = static_cast<int64_t>(ws.row_cc_end[u] - ws.row_cc_begin[u]) + (ws.row_ch_end[u] - ws.row_ch_begin[u]);
        else
            kept = ws.row_hh_end[u - lay.ncucl] - ws.row_hh_begin[u - lay.ncucl];
        ws.row_cost[u + 1] = ws.row_cost[u] + cost_chunk_pair * kept + cost_row;
    }
    return true;
}

// Screen, keep and evaluate functions: every listed pair, in chunks of rows
// on as many threads as eam_set_num_threads allows; and the first sweep,
// whose phi goes into *phi.  False at the first collision in visiting order,
// which goes into *hit (the state is then that of the reset: no term is
// left accumulated).
EAM_ALWAYS_INLINE double first_sweep_rows(const Layout& lay, int u0, int u1, double phi);

EAM_ALWAYS_INLINE bool pairs_and_first_sweep(const Layout& lay, const Screen& s, Collision* hit, double* phi_out) {
    Chunks& ch = chunks;
    ch.lay = &lay;
    ch.screen = s;
    ch.c = coefficients(eamdblexp_, cutoff_values_);
    ch.rcut2 = eamdblexp_.rcut2;
    const int rows = lay.ncucl + lay.nimg;
    const int64_t listed = static_cast<int64_t>(lay.ncucl) * (lay.ncucl - 1) / 2 +
                           static_cast<int64_t>(lay.ncucl) * lay.nimg +
                           (lay.nimg > 0 ? static_cast<int64_t>(lay.mloop) * lay.nh * (lay.nh - 1) / 2 : 0);
    const int threads = listed >= parallel_listed ? eam_pool::num_threads() : 1;
    const int want = threads > 1 ? (4 * threads < max_chunks ? 4 * threads : max_chunks) : 1;
    // Cut the rows into `want` chunks of about equal cost (row_costs).
    const bool known = threads > 1 && row_costs(lay);
    const int64_t total = known ? ws.row_cost[rows] : listed;
    const int region[3] = {lay.cc_base, lay.ch_base, lay.hh_base};
    int64_t kind_acc[3] = {0, 0, 0};
    ch.n = 0;
    ch.row[0] = 0;
    for (int k = 0; k < 3; ++k) ch.base[0][k] = region[k];
    for (int u = 0; u < rows; ++u) {
        int64_t n[3];
        listed_in_row(lay, u, n);
        for (int k = 0; k < 3; ++k) kind_acc[k] += n[k];
        // The cost of rows [0, u].
        const int64_t acc = known ? ws.row_cost[u + 1] : kind_acc[0] + kind_acc[1] + kind_acc[2];
        if (ch.n + 1 < want && acc * want >= (ch.n + 1) * total && u + 1 < rows) {
            ++ch.n;
            ch.row[ch.n] = u + 1;
            for (int k = 0; k < 3; ++k) ch.base[ch.n][k] = region[k] + static_cast<int>(kind_acc[k]);
        }
    }
    ++ch.n;
    ch.row[ch.n] = rows;
    history.rows = -1;  // the rows' pair counts are being overwritten
    // The workers run the chunks, claimed in order, and the calling thread
    // runs the first sweep behind them, chunk by chunk in visiting order, as
    // soon as each is done (running chunks itself while it waits; with one
    // thread it runs each chunk and then sweeps it).  A collision stops the
    // sweep at its chunk; the sums it had begun are then set back to the
    // reset's zeros.
    for (int t = 0; t < ch.n; ++t) chunk_done[t].store(0, std::memory_order_relaxed);
    eam_pool::start(ch.n, threads, run_chunk, &ch);
    double phi = 0.0;
    bool collided = false;
    for (int t = 0; t < ch.n; ++t) {
        while (chunk_done[t].load(std::memory_order_acquire) == 0)
            if (!eam_pool::help()) eam_pool::cpu_relax();
        if (ch.hit[t].found()) {
            *hit = ch.hit[t];
            collided = true;
            break;
        }
        phi = first_sweep_rows(lay, ch.row[t], ch.row[t + 1], phi);
    }
    eam_pool::finish();
    if (collided) {
        reset();
        return false;
    }
    history = History{rows, lay.ncucl};
    *phi_out = phi;
    return true;
}

// One row of the first sweep: the pairs [q, end) of one kind, all with the
// first atom i0 (atom number - 1).  For each pair, with weights w_phi on the
// pair term and w_rho_i on the density that j gives i:
//   phi   += w_phi phi(r)
//   rho_i += w_rho_i rho_ij          (density of j's kind at i)
//   rho_j += rho_ji                  (density of i's kind at j)
//   f_i   += w_phi (1/r) dphi/dr dr, f_j -= the same  (dr = r_j - r_i)
// Returns the new phi.  The sums of atom i are kept in registers: within a row
// i is never the second atom of a pair (that pair would have collided), so
// they receive the same terms in the same order as in the reference.
EAM_ALWAYS_INLINE double first_sweep_row(int i0, int q, int end, double phi, double w_phi, double w_rho_i,
                                         const double* rho_ji) {
    double* fa = eam_.fa;
    double* rho = ws.rho;
    double rho_i = rho[i0];
    double fx = fa[3 * i0], fy = fa[3 * i0 + 1], fz = fa[3 * i0 + 2];
    for (; q < end; ++q) {
        const int j0 = ws.pair_j0[q];
        const int j3 = 3 * j0;
        phi = phi + w_phi * ws.pair_phi[q];
        rho_i = rho_i + w_rho_i * ws.pair_rij[q];
        rho[j0] = rho[j0] + rho_ji[q];
        const double g = w_phi * ws.pair_dphi[q];
        const double f_x = g * ws.pair_dx[q];
        const double f_y = g * ws.pair_dy[q];
        const double f_z = g * ws.pair_dz[q];
        fx = fx + f_x;
        fa[j3] = fa[j3] - f_x;
        fy = fy + f_y;
        fa[j3 + 1] = fa[j3 + 1] - f_y;
        fz = fz + f_z;
        fa[j3 + 2] = fa[j3 + 2] - f_z;
    }
    rho[i0] = rho_i;
    fa[3 * i0] = fx;
    fa[3 * i0 + 1] = fy;
    fa[3 * i0 + 2] = fz;
    return phi;
}

// First sweep of the rows [u0, u1): pair energies, pair forces, densities.
// Returns phi, the sum of the weighted pair energies, continued from the
// phi of the rows before.
EAM_ALWAYS_INLINE double first_sweep_rows(const Layout& lay, int u0, int u1, double phi) {
    const double fact = lay.fact;
    for (int k = u0; k < u1 && k < lay.ncucl; ++k) {
        const int i0 = ws.atom[k] - 1;
        // Cu-Cu: full pair term; both atoms get f_Cu(r).
        phi = first_sweep_row(i0, ws.row_cc_begin[k], ws.row_cc_end[k], phi, 1.0, 1.0, ws.pair_rij);
        // Cu-H image: weighted pair term; the Cu atom gets fact f_H(r), the
        // image the full f_Cu(r).
        phi = first_sweep_row(i0, ws.row_ch_begin[k], ws.row_ch_end[k], phi, fact, fact, ws.pair_rji);
    }
    // H-H: images of the same index only; weighted pair term, full densities.
    for (int r = (u0 > lay.ncucl ? u0 : lay.ncucl) - lay.ncucl; r < u1 - lay.ncucl; ++r) {
        phi = first_sweep_row(ws.atom[lay.ncucl + r] - 1, ws.row_hh_begin[r], ws.row_hh_end[r], phi, fact, 1.0,
                              ws.pair_rij);
    }
    return phi;
}

// One row of the second sweep: the pairs [q, end) with the first atom i0.
// dij, dji: the weighted (1/r) derivatives of the density that j's kind gives
// i and that i's kind gives j (the same array when the two are one function).
// The energy F_i(rho_i) + F_j(rho_j) changes with r through rho_i and rho_j:
//   f_i += [F'_i dij + F'_j dji] dr, f_j -= the same,
// with F' already weighted (dfdrho).  With the virial, the embedding part of
// the pair's (1/r) dE/dr, F'_i dij + F'_j dji, is kept for the virial phase.
template <bool with_virial>
EAM_ALWAYS_INLINE void second_sweep_row(int i0, int q, int end, const double* dij, const double* dji) {
    double* fa = eam_.fa;
    const double* dfdrho = ws.dfdrho;
    const double dfi = dfdrho[i0];
    double fx = fa[3 * i0], fy = fa[3 * i0 + 1], fz = fa[3 * i0 + 2];
    for (; q < end; ++q) {
        const int j0 = ws.pair_j0[q];
        const int j3 = 3 * j0;
        const double gi = dfi * dij[q];
        const double gj = dfdrho[j0] * dji[q];
        const double fix = gi * ws.pair_dx[q], fjx = gj * ws.pair_dx[q];
        const double fiy = gi * ws.pair_dy[q], fjy = gj * ws.pair_dy[q];
        const double fiz = gi * ws.pair_dz[q], fjz = gj * ws.pair_dz[q];
        fx = (fx + fix) + fjx;
        fa[j3] = (fa[j3] - fix) - fjx;
        fy = (fy + fiy) + fjy;
        fa[j3 + 1] = (fa[j3 + 1] - fiy) - fjy;
        fz = (fz + fiz) + fjz;
        fa[j3 + 2] = (fa[j3 + 2] - fiz) - fjz;
        if constexpr (with_virial) ws.pair_gemb[q] = gi + gj;
    }
    fa[3 * i0] = fx;
    fa[3 * i0 + 1] = fy;
    fa[3 * i0 + 2] = fz;
}

// Second sweep: embedding forces, in the visiting order of the first.
template <bool with_virial>
EAM_ALWAYS_INLINE void second_sweep(const Layout& lay) {
    for (int k = 0; k < lay.ncucl; ++k) {
        const int i0 = ws.atom[k] - 1;
        second_sweep_row<with_virial>(i0, ws.row_cc_begin[k], ws.row_cc_end[k], ws.pair_dij, ws.pair_dij);
        second_sweep_row<with_virial>(i0, ws.row_ch_begin[k], ws.row_ch_end[k], ws.pair_dij, ws.pair_dji);
    }
    for (int r = 0; r < lay.nimg; ++r) {
        second_sweep_row<with_virial>(ws.atom[lay.ncucl + r] - 1, ws.row_hh_begin[r], ws.row_hh_end[r], ws.pair_dij,
                                      ws.pair_dij);
    }
}

// Virial (the evaluation with the virial only): for every kept pair, its
// whole (1/r) dE/dr, g = w_phi (1/r) dphi/dr + the embedding part of the
// second sweep, with w_phi the pair term's weight of the first sweep (1 for
// Cu-Cu, fact otherwise); g d_a d_b summed over the three kind regions in
// turn, in the kernel's lanes, which are then added in lane order.
EAM_ALWAYS_INLINE VirialSum virial_sums(const Layout& lay) {
    eam_fast::VirialLanes lanes{};
    const double w_phi[3] = {1.0, lay.fact, lay.fact};
    // Pair p of a kind (counted over the chunks in order) goes to lane p mod
    // virial_lanes, as if the kind's pairs were one contiguous region.
    for (int kind = 0; kind < 3; ++kind) {
        int counted = 0;
        for (int t = 0; t < chunks.n; ++t) {
            const int b = chunks.base[t][kind];
            const int n = chunks.end[t][kind] - b;
            kernels.virial(n, ws.pair_dx + b, ws.pair_dy + b, ws.pair_dz + b, ws.pair_dphi + b, ws.pair_gemb + b,
                           w_phi[kind], counted % eam_fast::virial_lanes, &lanes);
            counted += n;
        }
    }
    double sum[6];
    for (int c = 0; c < 6; ++c) {
        double t = lanes.s[c][0];
        for (int l = 1; l < eam_fast::virial_lanes; ++l) t = t + lanes.s[c][l];
        sum[c] = t;
    }
    return VirialSum{sum[0], sum[1], sum[2], sum[3], sum[4], sum[5]};
}

// The whole evaluation, phase by phase; with the virial, its six sums into
// vir.  False when the work storage cannot hold the state's loop structure
// (plan), before anything is written; otherwise true, with the collision, if
// any, in *hit (the evaluation then ends after the reset, before any term is
// accumulated).
template <bool with_virial>
bool evaluate([[maybe_unused]] VirialSum* vir, Collision* hit) {
    Layout lay;
    if (!plan(&lay)) return false;
    reset();
    list_atoms(lay);
    const Screen screen = prepare_screen(lay);
    double phi;
    if (!pairs_and_first_sweep(lay, screen, hit, &phi)) return true;
    const double embed = eam_embedding_step(ws.rho, ws.dfdrho, lay.mloop, lay.fact);
    second_sweep<with_virial>(lay);
    eam_.utot = embed + phi;
    if constexpr (with_virial) *vir = virial_sums(lay);
    return true;
}

}  // namespace

Collision eam_evaluate_fast() {
    Collision hit;
    if (!evaluate<false>(nullptr, &hit)) return eam_evaluate_reference();
    return hit;
}

Collision eam_evaluate_fast_virial(double* virial) {
    VirialSum vir;
    Collision hit;
    if (!evaluate<true>(&vir, &hit)) return eam_evaluate_reference_virial(virial);
    if (!hit.found()) vir.write(virial);
    return hit;
}

Collision eam_evaluate() { return eam_evaluate_fast(); }

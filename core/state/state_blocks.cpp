// The one instance of each state block.  Static storage: every field is zero
// when the shared object is loaded, and lives until the process ends.
#include <cstddef>

#include "state/state_blocks.h"

extern "C" {
#define EAM_BLOCK(block) block##_block block##_;
#include "state/blocks.def"
}

// The layout is the interface: native callers and the Python views address
// the same bytes.  These are the offsets of every field, in field order, and
// last the size of each block (padded to the 8-byte alignment of the reals);
// the structs made from blocks.def must reproduce them exactly.
namespace {

constexpr std::size_t eam_layout[] = {0, 24, 32, 12032, 24032, 26032, 26036, 26040, 26044, 26048, 26056};
constexpr std::size_t counters_layout[] = {0, 4, 8, 12};
constexpr std::size_t eamdblexp_layout[] = {
    0,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  96,  104, 112, 120, 128, 136, 144, 152,
    160, 168, 176, 184, 192, 200, 208, 216, 224, 232, 240, 248, 256, 264, 268, 272, 280, 288, 296, 304};
constexpr std::size_t cutoff_values_layout[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80};

template <std::size_t N, std::size_t M>
constexpr bool same_layout(const std::size_t (&made)[N], const std::size_t (&expected)[M]) {
    if (N != M) return false;
    for (std::size_t k = 0; k < N; ++k)
        if (made[k] != expected[k]) return false;
    return true;
}

#define EAM_BLOCK(block) constexpr std::size_t block##_made[] = {
#define EAM_SCALAR(block, field, type) offsetof(block##_block, field),
#define EAM_ARRAY(block, field, type, extent) offsetof(block##_block, field),
#define EAM_END_BLOCK(block)                                                   \
    sizeof(block##_block)};                                                    \
    static_assert(same_layout(block##_made, block##_layout), #block " layout");
#include "state/blocks.def"

}  // namespace

// Attribute tables of the state blocks, made from state/blocks.def.
//
// Reals are NPY_DOUBLE (8 bytes), integers NPY_INT (signed 32-bit), the
// widths of the structs in state/state_blocks.h; a rank-1 field has its extent in
// dims[0], a scalar -1 there.  Every entry holds its field's address from
// the start: the blocks are static, so there is nothing to bind at import.
#include "block_tables.h"

#include <cstdint>
#include <cstdio>

#include "state/state_blocks.h"

static_assert(NPY_SIZEOF_INT == 4, "the blocks' integers are 32-bit");

namespace {

// NumPy type number of a field's C type (no other type may stand in a block).
template <class T>
struct npy_type;
template <>
struct npy_type<double> {
    static constexpr int value = NPY_DOUBLE;
};
template <>
struct npy_type<int32_t> {
    static constexpr int value = NPY_INT;
};

}  // namespace

// The addresses are link-time constants: the tables are filled in when the
// shared object is loaded, before any code runs.
#define EAM_BLOCK(block) FortranDataDef f2py_##block##_def[] = {
#define EAM_SCALAR(block, field, type) \
    {#field, 0, {{-1}}, npy_type<type>::value, reinterpret_cast<char*>(&block##_.field), nullptr, nullptr},
#define EAM_ARRAY(block, field, type, extent) \
    {#field, 1, {{extent}}, npy_type<type>::value, reinterpret_cast<char*>(&block##_.field), nullptr, nullptr},
#define EAM_END_BLOCK(block) {nullptr, 0, {{0}}, 0, nullptr, nullptr, nullptr}};
#include "state/blocks.def"

const StateBlockTable state_block_tables[] = {
#define EAM_BLOCK(block) {#block, f2py_##block##_def},
#include "state/blocks.def"
};

std::string state_block_doc_lines() {
    std::string lines;
    for (const StateBlockTable& block : state_block_tables) {
        lines += "  /";
        lines += block.name;
        lines += "/ ";
        for (const FortranDataDef* field = block.defs; field->name != nullptr; ++field) {
            if (field != block.defs) lines += ',';
            lines += field->name;
            if (field->rank == 1) {
                char extent[32];
                std::snprintf(extent, sizeof extent, "(%ld)", static_cast<long>(field->dims.d[0]));
                lines += extent;
            }
        }
        lines += '\n';
    }
    return lines;
}

/*
 * Sizes a matrix's values, mask and row flags together and copies single rows across all three, so
 * they stay in step.
 */
#include "input/data_matrix.hpp"

#include <algorithm>

namespace darvolune {

void ValueMatrix::resize(int r, int c) {
    rows = r;
    cols = c;
    const std::size_t cells = static_cast<std::size_t>(r) * static_cast<std::size_t>(c);
    // Old contents are lost; new cells hold 0.0, not the missing-value marker, though masked
    // missing.
    values.assign(cells, 0.0);
    mask.assign(cells, 0);
    complete.assign(static_cast<std::size_t>(r), 0);
}

// Both offsets use this matrix's cols, so source must be equally wide.
void ValueMatrix::copyRow(int to, const MatrixView& source, int from) {
    const std::size_t width = static_cast<std::size_t>(cols);
    std::copy_n(source.values + static_cast<std::size_t>(from) * width, width,
                values.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(to) * width));
    std::copy_n(source.mask + static_cast<std::size_t>(from) * width, width,
                mask.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(to) * width));
    complete[static_cast<std::size_t>(to)] = source.complete[from];
}

}  // namespace darvolune

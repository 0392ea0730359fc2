/*
 * Marks start out true for every line and are cleared in pairs, one left and one right line that
 * are equal. Equal lines at both ends are paired first, which shrinks the middle. The middle then
 * gets a table filled from its end and walked from its front, or a comparison by position when the
 * table would be too large.
 */
#include "core/LineDiff.h"

#include <algorithm>
#include <cstdint>

namespace vantor {

namespace {

// The table of the longest common subsequence is kept below this many cells (4 bytes each).
constexpr qsizetype kMaxCells = 4'000'000;

}  // namespace

TLineDiff DiffLines(const QStringList& left, const QStringList& right) {
    TLineDiff diff{std::vector<bool>(static_cast<size_t>(left.size()), true),
                   std::vector<bool>(static_cast<size_t>(right.size()), true)};
    // The common head and tail need no table.
    qsizetype head = 0;
    while (head < left.size() && head < right.size() && left[head] == right[head]) {
        diff.left[static_cast<size_t>(head)] = diff.right[static_cast<size_t>(head)] = false;
        ++head;
    }
    qsizetype tail = 0;
    // Stops at the head, so no line is paired twice: for "a", "a" against "a" the head takes one
    // line and the tail none.
    while (tail < left.size() - head && tail < right.size() - head &&
           left[left.size() - 1 - tail] == right[right.size() - 1 - tail]) {
        diff.left[static_cast<size_t>(left.size() - 1 - tail)] = false;
        diff.right[static_cast<size_t>(right.size() - 1 - tail)] = false;
        ++tail;
    }
    const qsizetype n = left.size() - head - tail;
    const qsizetype m = right.size() - head - tail;
    if (n == 0 || m == 0) return diff;
    if (n * m > kMaxCells) {
        for (qsizetype i = 0; i < std::min(n, m); ++i)
            if (left[head + i] == right[head + i])
                diff.left[static_cast<size_t>(head + i)] = diff.right[static_cast<size_t>(head + i)] = false;
        return diff;
    }
    // lcs[i][j]: the longest common subsequence of left's middle from i and right's middle from j.
    std::vector<std::uint32_t> lcs(static_cast<size_t>((n + 1) * (m + 1)), 0);
    // The extra last row and column stay 0, so looking one past either middle is valid.
    const auto at = [m](qsizetype i, qsizetype j) { return static_cast<size_t>(i * (m + 1) + j); };
    for (qsizetype i = n - 1; i >= 0; --i)
        for (qsizetype j = m - 1; j >= 0; --j)
            lcs[at(i, j)] = left[head + i] == right[head + j]
                                ? lcs[at(i + 1, j + 1)] + 1
                                : std::max(lcs[at(i + 1, j)], lcs[at(i, j + 1)]);
    // On a tie the left line is skipped: "x", "y" against "y", "x" pairs "y" and leaves both "x"
    // marked.
    for (qsizetype i = 0, j = 0; i < n && j < m;) {
        if (left[head + i] == right[head + j]) {
            diff.left[static_cast<size_t>(head + i++)] = false;
            diff.right[static_cast<size_t>(head + j++)] = false;
        } else if (lcs[at(i + 1, j)] >= lcs[at(i, j + 1)]) {
            ++i;
        } else {
            ++j;
        }
    }
    return diff;
}

}  // namespace vantor

#pragma once
// Which lines two texts do not share: the lines of each that are outside a longest common subsequence of
// their lines, as a side-by-side comparison marks them.
#include <QStringList>

#include <vector>

namespace vantor {

struct TLineDiff {
    std::vector<bool> left;   // per line of the left text: true when it differs
    std::vector<bool> right;  // the same for the right text
};

// Lines are compared whole. Past a bound on the work (texts of many thousands of differing lines) the middle
// part that differs is compared line by line at the same position instead.
TLineDiff DiffLines(const QStringList& left, const QStringList& right);

}  // namespace vantor

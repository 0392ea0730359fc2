/*
 * Computes how far apart two strings are: the number of single-byte inserts, deletes and
 * replacements that turn one into the other, ignoring case.
 */
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

#include "cli/Cli.h"

namespace vantor::cli {

std::size_t Distance(const std::string& a, const std::string& b) {
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    // After pass i, row[j] is the cost of turning a's first i bytes into b's first j: "ab" to "b"
    // ends at 1.
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min(
                {row[j] + 1, row[j - 1] + 1, diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace vantor::cli

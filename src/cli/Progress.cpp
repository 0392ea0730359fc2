/*
 * Draws a progress line on stderr that is rewritten in place, and stays silent when stderr is not
 * a terminal. Show draws it; Break ends it with a newline so that other text can follow, after
 * which the next Show starts afresh.
 */
#include "cli/Progress.h"

#include <unistd.h>

#include <cstdio>

namespace vantor::cli {

TProgress::TProgress(std::string label, std::size_t total)
    : label_(std::move(label)), total_(total), enabled_(isatty(STDERR_FILENO) == 1) {}

TProgress::~TProgress() {
    Break();
}

void TProgress::Show(std::size_t done, std::size_t failed) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // Limits redraws to one per 100 ms, but lets the first and the final state through.
    if (drawn_ && done < total_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    constexpr std::size_t kWidth = 30;
    // Rounds down: 5 of 20 fills 5 * 30 / 20 = 7 cells. A total of zero shows a full bar.
    const std::size_t filled = total_ ? done * kWidth / total_ : kWidth;
    std::string bar(filled, '#');
    bar.resize(kWidth, '.');
    // The rate over the whole run so far, and the time the rest takes at that rate.
    const double seconds = std::chrono::duration<double>(now - began_).count();
    std::string pace;
    if (done > 0 && seconds >= 1.0) {
        const double rate = static_cast<double>(done) / seconds;
        const auto left =
            static_cast<long long>(static_cast<double>(total_ > done ? total_ - done : 0) / rate);
        char text[64];
        std::snprintf(text, sizeof text, "  %.1f/s  %lld:%02lld left", rate, left / 60, left % 60);
        pace = text;
    }
    std::fprintf(stderr, "\r%s [%s] %zu/%zu  failed %zu%s\x1b[K", label_.c_str(), bar.c_str(), done, total_,
                 failed, pace.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void TProgress::Break() {
    if (!drawn_) return;
    std::fputc('\n', stderr);
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace vantor::cli

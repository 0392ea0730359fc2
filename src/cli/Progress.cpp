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
    if (drawn_ && done < total_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    constexpr std::size_t kWidth = 30;
    const std::size_t filled = total_ ? done * kWidth / total_ : kWidth;
    std::string bar(filled, '#');
    bar.resize(kWidth, '.');
    std::fprintf(stderr, "\r%s [%s] %zu/%zu  failed %zu\x1b[K", label_.c_str(), bar.c_str(), done, total_,
                 failed);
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

#pragma once
// A one-line progress bar on standard error, drawn only when standard error is a terminal.
#include <chrono>
#include <cstddef>
#include <string>

namespace vantor::cli {

class TProgress {
public:
    TProgress(std::string label, std::size_t total);  // draws when stderr is a terminal
    ~TProgress();                                     // ends the line it drew
    TProgress(const TProgress&) = delete;
    TProgress& operator=(const TProgress&) = delete;

    // Redraws at most ten times a second, and always for the last step.
    void Show(std::size_t done, std::size_t failed);
    // Leaves the bar's line, so that a message can be printed on a line of its own.
    void Break();

private:
    std::string label_;
    std::size_t total_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace vantor::cli

#pragma once
// A one-line progress bar on standard error, drawn only when standard error is a terminal: steps done of
// the total, failures, the rate and the time left.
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
    // A total that grew (more work became known): the bar goes on, it does not start again.
    void SetTotal(std::size_t total) { total_ = total; }
    bool Enabled() const { return enabled_; }
    // Leaves the bar's line, so that a message can be printed on a line of its own.
    void Break();

private:
    std::string label_;
    std::size_t total_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
    const std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
};

}  // namespace vantor::cli

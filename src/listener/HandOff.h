#pragma once
// The state shared by a listener thread that waits for a print and the GUI thread that prints.
#include <condition_variable>
#include <mutex>
#include <string>

namespace vantor {

class THandOff {
public:
    enum class State { Pending, Printing, Printed, Cancelled };

    explicit THandOff(std::string line) : line_(std::move(line)) {}
    const std::string& Line() const { return line_; }

    // GUI side.
    bool Begin();               // Pending -> Printing; false when cancelled or already run
    void Finish(bool printed);  // Printing -> Printed or Cancelled

    // Listener side.
    void Cancel();   // a pending print will not happen
    void Release();  // the waiter stops waiting, whatever the state; a pending print still happens
    State Wait();    // until printed, cancelled or released

private:
    const std::string line_;
    std::mutex mu_;
    std::condition_variable cv_;
    State state_ = State::Pending;
    bool released_ = false;
};

}  // namespace vantor

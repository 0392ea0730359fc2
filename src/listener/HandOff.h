#pragma once
// The state shared by the listener, which waits for a callback's line to be printed, and the GUI thread that
// prints it. Nobody blocks on it: when the print is done or will not happen, `settled` is called once.
#include <functional>
#include <mutex>
#include <string>

namespace vantor {

class THandOff {
public:
    enum class State { Pending, Printing, Printed, Cancelled };
    using TSettled = std::function<void(State)>;

    explicit THandOff(std::string line) : line_(std::move(line)) {}
    const std::string& Line() const { return line_; }
    // Set once, before the hand-off is given to the GUI side.
    void OnSettled(TSettled settled) { settled_ = std::move(settled); }

    // GUI side.
    bool Begin();               // Pending -> Printing; false when cancelled or already run
    void Finish(bool printed);  // Printing -> Printed or Cancelled

    // Listener side.
    void Cancel();  // a pending print will not happen
    // `settled` will not be called any more; once Detach returns it is not running either.
    void Detach();

private:
    void SettleLocked(State state, TSettled& taken);
    const std::string line_;
    std::mutex mu_;
    State state_ = State::Pending;
    TSettled settled_;
};

}  // namespace vantor

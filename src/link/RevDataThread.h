#pragma once
// TRevDataThread: reads the link's lines on a worker of its own and shows record frames through the GUI.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/Executor.h"
#include "core/GuiHandOff.h"
#include "link/TcpConnection.h"

namespace vantor {

// A record frame (action 201) read from one received line, decoded as UTF-8 (invalid bytes as U+FFFD).
// False for an empty line, a line that is not a JSON object and any other action; a missing text member
// reads as empty text.
bool ReadRecordFrame(std::string_view line, std::string& deviceKey, std::string& personGuid,
                     std::string& showTime);

class TRevDataThread {
public:
    struct THooks {
        QObject* context = nullptr;                    // the object on whose thread `show` runs
        std::function<void(const std::string&)> show;  // GUI thread: appends one line to Memo1
        // Reader thread, its very last step; `broke` is the failure's text when the read failed without a
        // stop request, else null.
        std::function<void(TRevDataThread& self, const std::string* broke)> ended;
        // Reader thread, for observers; may be empty: each line read.
        std::function<void(const std::string& line)> received;
    };

    // Reads `link`; starts at once.
    TRevDataThread(std::shared_ptr<TTcpConnection> link, THooks hooks);
    // Stops (stop flag, close unless it has ended), abandons a pending hand-off and waits for the thread.
    ~TRevDataThread();
    TRevDataThread(const TRevDataThread&) = delete;
    TRevDataThread& operator=(const TRevDataThread&) = delete;

    // Sets the stop flag; does not wait. The GUI thread closes the link after this to end a blocked read.
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    // The shown record is dropped and the thread goes on without waiting for the GUI.
    void Abandon() { handOff_.Abandon(); }

    // The last line read and the members of the last record frame; written by the thread only before a
    // hand-off, read by the GUI only during it.
    std::string buf;
    std::string deviceKey;
    std::string personGuid;
    std::string showTime;

private:
    std::optional<std::string> Execute();  // the thread body; the failure's text when the link broke
    void ShowRecord();                     // GUI thread

    std::shared_ptr<TTcpConnection> link_;
    THooks hooks_;
    TGuiHandOff handOff_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> ended_{false};
    TSerialExecutor thread_;  // last: starts once everything above exists, and is joined first
};

}  // namespace vantor

#include "link/RevDataThread.h"

#include "core/Fields.h"
#include "core/JsonText.h"
#include "core/PushLink.h"

namespace vantor {

bool ReadRecordFrame(std::string_view line, std::string& deviceKey, std::string& personGuid,
                     std::string& showTime) {
    if (line.empty()) return false;
    Json frame;
    std::string error;
    if (!ParseRepairedJson(line, frame, error) || !frame.is_object()) return false;
    if (ReadInt(frame, "action") != kRecordAction) return false;
    deviceKey = ReadText(frame, "deviceKey");
    personGuid = ReadText(frame, "personGuid");
    showTime = ReadText(frame, "showTime");
    return true;
}

TRevDataThread::TRevDataThread(std::shared_ptr<TTcpConnection> link, THooks hooks)
    : link_(std::move(link)), hooks_(std::move(hooks)), handOff_(hooks_.context) {
    // Stopping while the body runs ends a blocked read; a link that broke by itself is left to its owner.
    thread_.OnStop([this] {
        Terminate();
        if (!ended_) link_->Close();
    });
    thread_.Post([this] {
        const std::optional<std::string> broke = Execute();
        ended_ = true;
        hooks_.ended(*this, broke ? &*broke : nullptr);
    });
}

TRevDataThread::~TRevDataThread() {
    Terminate();
    Abandon();
    thread_.Abandon();
    // thread_ goes first and waits for the body to return.
}

std::optional<std::string> TRevDataThread::Execute() {
    while (!Terminated()) {
        try {
            buf = link_->ReadLn();
        } catch (const std::exception& e) {
            // Closed by the peer, by "disconnect" or by shutdown, a socket error or an over-long line.
            const bool broken = !Terminated();
            Terminate();
            if (!broken) return std::nullopt;
            return e.what();
        }
        if (buf.empty()) continue;
        if (hooks_.received) hooks_.received(buf);
        try {
            if (ReadRecordFrame(buf, deviceKey, personGuid, showTime)) handOff_.Run([this] { ShowRecord(); });
        } catch (const std::exception&) {
            // a bad frame never ends the link
        }
    }
    return std::nullopt;
}

void TRevDataThread::ShowRecord() {
    hooks_.show(deviceKey + " " + personGuid + " " + showTime);
}

}  // namespace vantor

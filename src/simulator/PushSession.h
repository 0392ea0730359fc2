#pragma once
// A console linked to the record-push server: the frames it is sent, written in order, and the lines it says,
// logged.
#include "simulator/SimCore.h"  // Asio first

#include <deque>
#include <memory>
#include <string>

namespace vantor::sim {

class TPushSession : public TClosable, public std::enable_shared_from_this<TPushSession> {
public:
    TPushSession(TCore& core, tcp::socket socket);
    ~TPushSession() override;

    bool Start();
    void Close() override;
    void Send(std::string frame);
    bool Open() const { return socket_.is_open(); }

private:
    void ReadLine();
    void WriteNext();
    void Shutdown();

    TCore& core_;
    tcp::socket socket_;
    std::string in_;  // read past the last line
    std::deque<std::string> out_;
};

}  // namespace vantor::sim

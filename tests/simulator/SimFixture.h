#pragma once
// Helpers shared by the simulator tests: pictures to upload, a print sink that collects the listener's lines
// on the test thread, options with short retry pauses, a console's record link and a script's request to the
// /sim/... paths.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QStringList>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <string>

#include "core/JsonText.h"
#include "listener/CallbackListener.h"
#include "simulator/Simulator.h"

namespace simtest {

// A small picture in the given format ("JPG", "BMP", "PNG"), different for each seed.
inline std::string Picture(const char* format, int seed) {
    QImage img(48 + seed, 36, QImage::Format_RGB32);
    img.fill(QColor::fromHsv((seed * 47) % 360, 200, 220));
    for (int x = 0; x < img.width(); x += 3) img.setPixelColor(x, (x * seed) % img.height(), Qt::black);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return out.toStdString();
}

// The listener's lines, printed on the test thread whenever it processes events (QTRY_* does).
class LineCollector : public QObject {
public:
    QStringList lines;
    vantor::TGuiHandOff gui{this};
    vantor::TPrintSink sink = vantor::TPrintSink::Queued(
        gui, [this](const vantor::TCallbackEntry& entry) { lines << QString::fromStdString(entry.line); });
    int count(const QString& fragment) const {
        int n = 0;
        for (const QString& l : lines) n += l.contains(fragment) ? 1 : 0;
        return n;
    }
};

inline vantor::sim::TSimOptions Options(const std::string& address) {
    using namespace std::chrono_literals;
    vantor::sim::TSimOptions o;
    o.address = address;
    o.heartbeatEverySeconds = 0;
    o.retryPauses = {50ms, 100ms};
    o.callbackTimeout = 2000ms;
    o.restartTime = 400ms;
    return o;
}

// Links a console to the record-push server at `address`:`port` as the console's TCP link does: it connects
// and says hello.
inline void LinkConsole(boost::asio::ip::tcp::socket& link, const std::string& address, unsigned short port) {
    link.connect({boost::asio::ip::make_address(address), port});
    boost::asio::write(
        link, boost::asio::buffer(std::string(R"({"action":101,"appId":"A","data":[{"deviceKey":"D"}]})") +
                                  "\r\n"));
}

// A reply as a script sees it: the status and the body's JSON (null when there is none).
struct TSimReply {
    int status = 0;  // 0: no reply
    vantor::Json json;
};

// `method` `target` ("/sim/faults?cut=1") to the terminal's HTTP port, on a connection of its own.
inline TSimReply SimRequest(const std::string& address, const std::string& method,
                            const std::string& target) {
    namespace http = boost::beast::http;
    boost::asio::io_context ioc;
    boost::beast::tcp_stream stream(ioc);
    boost::beast::error_code ec;
    stream.connect({boost::asio::ip::make_address(address), 8090}, ec);
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, address);
    req.prepare_payload();
    if (!ec) http::write(stream, req, ec);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    if (!ec) http::read(stream, buffer, res, ec);
    if (ec) return {};
    TSimReply reply{static_cast<int>(res.result_int()), nullptr};
    std::string error;
    if (!vantor::ParseJson(res.body(), reply.json, error)) reply.json = nullptr;
    return reply;
}

}  // namespace simtest

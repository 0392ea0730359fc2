#pragma once
// Helpers shared by the simulator tests: pictures to upload, a print sink that collects the listener's lines
// on the test thread, and options with short retry pauses.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <string>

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

}  // namespace simtest

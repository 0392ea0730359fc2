// Makes docs/activity.png: the console beside a simulated terminal in this process, a few buttons
// pressed, the activity panel open with one exchange selected, the window grabbed as drawn.
//
//   shot_activity OUTPUT.png
#include <QApplication>
#include <QCheckBox>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QTableView>
#include <QToolButton>
#include <cstdio>

#include "app/ActivityView.h"
#include "app/FaceOpenDemo.h"
#include "simulator/Simulator.h"

namespace {

// Turns the event loop for `ms` milliseconds instead of sleeping: timers, queued calls and
// painting on this thread get no further unless events are processed.
void RunFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Looks a control up by object name and type. A missing one ends the run in qFatal, so callers use
// the result without a null check.
template <class T = QAbstractButton>
T* Find(const QWidget& window, const char* name) {
    T* w = window.findChild<T*>(QLatin1String(name));
    if (!w) qFatal("no control %s", name);
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    // Drawn offscreen on a desktop-sized screen (the platform's own is 800 x 800).
    QTemporaryDir dir;
    // `dir` is declared before the application and so is destroyed after it; the file stays in
    // place for as long as the platform plugin could read it.
    const QString screen = dir.filePath("screen.json");
    QFile config(screen);
    if (!config.open(QIODevice::WriteOnly)) return 1;
    config.write(R"({"screens":[{"name":"desktop","x":0,"y":0,"width":1920,"height":1200,"logicalDpi":96,)"
                 R"("logicalBaseDpi":96,"dpr":1}]})");
    // Closing writes out what is still buffered, so the plugin finds the whole file.
    config.close();
    // This has to be set before QApplication is constructed, because the constructor picks and
    // loads the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screen.toLocal8Bit());
    QApplication app(argc, argv);
    // Checked only now because QApplication takes argc by reference and removes the options it
    // handles itself; what remains is this program's own.
    if (argc < 2) {
        std::fprintf(stderr, "usage: shot_activity OUTPUT.png\n");
        return 2;
    }
    vantor::sim::TSimOptions o;
    o.address = "127.0.0.105";
    o.seed = true;
    o.heartbeatEverySeconds = 0;
    // Declared before the window, so it is destroyed after it and the console never outlives its
    // terminal.
    vantor::sim::TSimulator terminal(o);
    std::string error;
    if (!terminal.Start(error)) {
        std::fprintf(stderr, "the simulated terminal did not start: %s\n", error.c_str());
        return 1;
    }

    TfrmFaceOpenDemo window;
    window.show();
    RunFor(200);
    Find(window, "BitBtn63")->click();  // before a connection: "请先创建连接"
    Find<QLineEdit>(window, "edtIP")->setText(QString::fromStdString(o.address));
    Find<QLineEdit>(window, "edtNewPass")->setText(QString::fromStdString(o.password));
    Find(window, "BitBtn48")->click();
    for (const char* button : {"BitBtn68", "BitBtn37", "BitBtn35", "BitBtn31", "BitBtn78"}) {
        Find(window, button)->click();
        RunFor(150);
    }
    RunFor(500);

    window.resize(1180, window.height());
    Find<QToolButton>(window, "btnActivity")->click();
    RunFor(300);
    Find<QCheckBox>(window, "chkActivityPretty")->click();
    auto* table = Find<QTableView>(window, "tblActivity");
    const int rows = table->model()->rowCount();
    // Each selectRow replaces the selection before it, so with several matches the last one stays
    // selected and fills the detail boxes.
    for (int row = 0; row < rows; ++row)
        if (table->model()->index(row, TActivityModel::Source).data().toString() ==
            QStringLiteral("设置参数"))
            table->selectRow(row);
    RunFor(300);
    if (!window.grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %d rows\n", argv[1], rows);
    return 0;
}

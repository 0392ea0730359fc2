// Start-up: the application object, then the one main window, then the message loop until it closes.
#include <QApplication>

#include "app/DemoMode.h"
#include "app/FaceOpenDemo.h"
#include "simulator/Simulator.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("FaceOpenDemo"));
    TfrmFaceOpenDemo window;
    frmFaceOpenDemo = &window;
    window.show();
    // --demo: a simulated terminal in this process, stopped before the window goes.
    const auto demo =
        QApplication::arguments().contains(QStringLiteral("--demo")) ? StartDemo(window) : nullptr;
    return app.exec();
}

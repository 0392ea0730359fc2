// Start-up: the application object, then the one main window, then the message loop until it closes.
#include <QApplication>

#include "app/FaceOpenDemo.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("FaceOpenDemo"));
    TfrmFaceOpenDemo window;
    frmFaceOpenDemo = &window;
    window.show();
    return app.exec();
}

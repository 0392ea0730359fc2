#include "app/DemoMode.h"

#include <QAbstractButton>
#include <QLineEdit>

#include "app/FaceOpenDemo.h"
#include "simulator/Simulator.h"

std::unique_ptr<vantor::sim::TSimulator> StartDemo(TfrmFaceOpenDemo& window) {
    vantor::sim::TSimOptions o;
    o.address = "127.0.0.1";
    o.seed = true;  // records with pictures for "查询记录" from the start
    o.recognizeEverySeconds = 30;
    o.heartbeatEverySeconds = 30;
    auto sim = std::make_unique<vantor::sim::TSimulator>(o);
    std::string error;
    if (!sim->Start(error)) {
        window.Print("演示模式：模拟终端无法启动：" + error);
        return nullptr;
    }
    const auto set = [&window](const char* box, const QString& text) {
        if (auto* edit = window.findChild<QLineEdit*>(QLatin1String(box))) edit->setText(text);
    };
    const QString password = QString::fromStdString(o.password);
    const QString listener =
        QStringLiteral("http://127.0.0.1:%1/").arg(window.IdHTTPServer1Settings.DefaultPort);
    set("edtIP", QStringLiteral("127.0.0.1"));
    set("edtOldPass", password);
    set("edtNewPass", password);
    set("edtUrl", listener + "attendance");
    set("edtHeartBeat", listener + "heartbeat");
    set("edtImgReg", listener + "imgreg");
    // The demo's terminal is on loopback, and so is its listener: nothing on the network reaches a demo.
    window.IdHTTPServer1Settings.Bindings = "127.0.0.1";
    if (!window.ListenerActive())
        if (auto* start = window.findChild<QAbstractButton*>(QStringLiteral("BitBtn46"))) start->click();
    window.Print(QStringLiteral("演示模式：模拟终端已在127.0.0.1启动（HTTP %1，FTP %2，密码%3），"
                                "设备IP、密码和回调地址已填好，按“创建连接”开始")
                     .arg(o.httpPort)
                     .arg(o.ftpPort)
                     .arg(password));
    return sim;
}

#include "app/DemoMode.h"

#include <QAbstractButton>
#include <QDir>
#include <QLineEdit>
#include <QStandardPaths>

#include "app/FaceOpenDemo.h"
#include "app/site/SiteService.h"
#include "simulator/Simulator.h"

std::unique_ptr<vantor::sim::TSimulator> StartDemo(TfrmFaceOpenDemo& window, bool siteGiven) {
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
    // Its heartbeats go to the listener from the start, as if "设置心跳回调" had been pressed, and the site
    // (a demo file of its own unless --site named one) knows it by name.
    vantor::sim::TEffects ignored;
    sim->Terminal(0).Handle({"POST",
                             "setDeviceHeartBeat",
                             {{"pass", o.password}, {"url", (listener + "heartbeat").toStdString()}}},
                            ignored);
    if (!siteGiven)
        window.SetSitePath(QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                               .filePath(QStringLiteral("faceopen-demo-site.sqlite")));
    vantor::TSiteTerminal demo;
    demo.name = QStringLiteral("演示终端");
    demo.address = QStringLiteral("127.0.0.1");
    demo.location = QStringLiteral("本机");
    demo.registered = true;
    window.Site().Run<vantor::TSiteResult>(
        [demo](vantor::TSiteStore& store, const vantor::TSiteResult& opened) {
            if (!opened) return opened;
            std::optional<vantor::TSiteTerminal> known;
            if (const vantor::TSiteResult found = store.FindByName(demo.name, known); !found || known)
                return found;
            return store.AddTerminal(demo);
        },
        [&window](vantor::TSiteResult added) {
            if (!added) window.Print("演示模式：" + added.text.toStdString());
        });
    if (!window.ListenerActive())
        if (auto* start = window.findChild<QAbstractButton*>(QStringLiteral("BitBtn46"))) start->click();
    sim->Heartbeat(0);  // the first at once: the site shows the terminal online from the start
    window.Print(QStringLiteral("演示模式：模拟终端已在127.0.0.1启动（HTTP %1，FTP %2，密码%3），"
                                "设备IP、密码和回调地址已填好，按“创建连接”开始")
                     .arg(o.httpPort)
                     .arg(o.ftpPort)
                     .arg(password));
    return sim;
}

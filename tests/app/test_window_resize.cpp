// A larger window lends its room to the log box and the record picture; a screen smaller than the page
// gets a window that fits and a page that scrolls.
#include <QtTest>

#include <QTemporaryDir>

#include "GuiTestBase.h"

using namespace testsupport;

namespace {

// Every group of the LAN page with its place, keyed by name.
QMap<QString, QRect> Groups(const TWindowFixture& f) {
    QMap<QString, QRect> places;
    for (QGroupBox* group : f.find<QWidget>("TabSheet2")->findChildren<QGroupBox*>())
        places[group->objectName()] = group->geometry();
    return places;
}

}  // namespace

class WindowResizeTest : public QObject {
    Q_OBJECT
private slots:
    // The laptop's screen is lower than the window would be: the window fits it and the page, still whole
    // and in its designed size, scrolls.
    void startsWithinTheScreen() {
        TWindowFixture f;
        const QRect available = f.window->screen()->availableGeometry();
        QCOMPARE(available.size(), QSize(1366, 728));
        QVERIFY2(available.contains(f.window->frameGeometry()),
                 qPrintable(QString("%1,%2 %3x%4")
                                .arg(f.window->frameGeometry().x())
                                .arg(f.window->frameGeometry().y())
                                .arg(f.window->frameGeometry().width())
                                .arg(f.window->frameGeometry().height())));
        QCOMPARE(f.find<QWidget>("PageControl1")->size(), QSize(988, 722));
        auto* scroll = f.find<QScrollArea>("scrPage");
        QVERIFY(scroll->verticalScrollBar()->isVisible());
        // the bottom edge of the lowest group comes into view by scrolling
        auto* lowest = f.find<QWidget>("GroupBox9");
        QVERIFY(lowest->visibleRegion().boundingRect().bottom() < lowest->height() - 1);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QCOMPARE(lowest->visibleRegion().boundingRect().bottom(), lowest->height() - 1);
    }

    void largerWindowGrowsLogAndPicture() {
        TWindowFixture f;
        // the room around the page: the status bar
        const int around = f.window->height() - f.find<QWidget>("scrPage")->height();
        const QSize start(988, 722 + around);
        f.window->resize(start);
        QTRY_COMPARE(f.find<QWidget>("PageControl1")->size(), QSize(988, 722));
        const QMap<QString, QRect> before = Groups(f);
        const QRect log = f.find<QWidget>("mmoOffline")->geometry();
        const QRect picture = f.find<QWidget>("imgRecImg")->geometry();
        QCOMPARE(log, QRect(5, 17, 287, 282));

        f.window->resize(start + QSize(300, 240));
        QTRY_COMPARE(f.find<QWidget>("PageControl1")->size(), QSize(988 + 300, 722 + 240));
        QCOMPARE(f.find<QWidget>("mmoOffline")->geometry(), log.adjusted(0, 0, 300, 160));
        QCOMPARE(f.find<QWidget>("imgRecImg")->geometry(), picture.adjusted(0, 0, 300, 80));
        const QMap<QString, QRect> after = Groups(f);
        QCOMPARE(after["GroupBox19"], before["GroupBox19"].adjusted(0, 0, 300, 80));
        QCOMPARE(after["GroupBox12"], before["GroupBox12"].adjusted(0, 80, 300, 240));
        for (const QString& name : before.keys())
            if (name != "GroupBox19" && name != "GroupBox12") QCOMPARE(after[name], before[name]);
        // the log box still meets the bottom and the right edge of the page as it did
        const QWidget* page = f.find<QWidget>("TabSheet2");
        QCOMPARE(page->height() - after["GroupBox12"].bottom(), 722 - before["GroupBox12"].bottom());
        QCOMPARE(page->width() - after["GroupBox12"].right(), 988 - before["GroupBox12"].right());
        QVERIFY(!f.find<QScrollArea>("scrPage")->verticalScrollBar()->isVisible());

        f.window->resize(start);
        QTRY_COMPARE(f.find<QWidget>("PageControl1")->size(), QSize(988, 722));
        QCOMPARE(Groups(f), before);
        QCOMPARE(f.find<QWidget>("mmoOffline")->geometry(), log);
    }

    // Smaller than the page: nothing moves or shrinks, the page scrolls to show the rest.
    void smallerWindowScrolls() {
        TWindowFixture f;
        const QMap<QString, QRect> before = Groups(f);
        f.window->resize(800, 500);
        auto* scroll = f.find<QScrollArea>("scrPage");
        QTRY_VERIFY(scroll->verticalScrollBar()->isVisible());
        QVERIFY(scroll->horizontalScrollBar()->isVisible());
        QCOMPARE(f.find<QWidget>("PageControl1")->size(), QSize(988, 722));
        QCOMPARE(Groups(f), before);
        auto* lastButton = f.find<QWidget>("BitBtn73");  // bottom of the page
        QVERIFY(lastButton->visibleRegion().isEmpty());
        scroll->ensureWidgetVisible(lastButton);
        QVERIFY(!lastButton->visibleRegion().isEmpty());
    }
};

// A laptop screen: 1366 x 768 less a 40-pixel task bar, set before the application starts.
int main(int argc, char* argv[]) {
    QTemporaryDir dir;
    const QString config = dir.filePath("screen.json");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 2;
    file.write(R"({"screens":[{"name":"laptop","x":0,"y":0,"width":1366,"height":728,"logicalDpi":96,)"
               R"("logicalBaseDpi":96,"dpr":1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    QApplication app(argc, argv);
    WindowResizeTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_window_resize.moc"

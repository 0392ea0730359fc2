// The site window's events tab in the real console: callbacks the listener kept are found by terminal,
// person, kind and time, newest first, a page at a time; a search goes to CSV whole; the chart counts the
// recognitions per hour; a recognition's picture comes from its terminal over FTP; "立即清理" deletes old
// events. Large sets are written straight into the store file before the window opens.
#include <QtTest>

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCategoryAxis>
#include <QValueAxis>
#include <QTemporaryDir>

#include <chrono>
#include <future>

#include "FtpFixture.h"
#include "GuiTestBase.h"
#include "app/site/EventCentre.h"
#include "app/site/SiteService.h"
#include "core/Csv.h"
#include "site/SiteStore.h"

using namespace testsupport;

namespace {

const std::string kListener = Loopback(220);
constexpr unsigned short kListenerPort = 19981;

constexpr qint64 kMinuteMs = 60000;

vantor::TSiteEvent Event(qint64 receivedMs, const QString& deviceKey, const QString& kind,
                         const QString& personId = {}, QList<QPair<QString, QString>> more = {}) {
    vantor::TSiteEvent e;
    e.receivedMs = receivedMs;
    e.peer = QStringLiteral("127.0.0.224:40000");
    e.kind = kind;
    e.address = deviceKey == "DK225" ? QStringLiteral("127.0.0.225") : QStringLiteral("127.0.0.224");
    e.deviceKey = deviceKey;
    e.personId = personId;
    e.params = {{"deviceKey", deviceKey}};
    if (!personId.isEmpty()) e.params.append({"personId", personId});
    e.params += more;
    return e;
}

void Store(const QString& path, const QList<vantor::TSiteEvent>& events) {
    vantor::TSiteStore store(path);
    QVERIFY2(store.Open(), qPrintable(path));
    const vantor::TSiteResult added = store.AddEvents(events);
    QVERIFY2(added, qPrintable(added.text));
}

// A recognition is answered once the window has printed it: the post runs beside the event loop.
long Post(const std::string& url, const std::string& body, const std::string& from = {}) {
    auto reply = std::async(std::launch::async, [url, body, from] { return PostForm(url, body, from); });
    if (!QTest::qWaitFor([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                         15000))
        return 0;
    return reply.get();
}

// Opens the site window on its events tab.
TEventCentre* OpenEvents(const TWindowFixture& f) {
    f.click("btnSite");
    auto* tabs = f.find<QTabWidget>("tabSite");
    tabs->setCurrentIndex(1);
    return f.window->EventCentre();
}

// Presses "查询" and waits for the first page and the chart.
bool Search(const TWindowFixture& f, TEventCentre* events) {
    QSignalSpy page(events, &TEventCentre::searched);
    QSignalSpy chart(events, &TEventCentre::charted);
    f.click("btnEventSearch");
    return (page.count() > 0 || page.wait(10000)) && (chart.count() > 0 || chart.wait(10000));
}

bool More(const TWindowFixture& f, TEventCentre* events) {
    QSignalSpy page(events, &TEventCentre::searched);
    f.click("btnEventMore");
    return page.wait(10000);
}

// Each row as "deviceKey kind personId", top first.
QStringList Rows(const TEventModel& model) {
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const vantor::TSiteEvent& e = model.Event(row);
        rows << QStringLiteral("%1 %2 %3").arg(e.deviceKey, e.kind, e.personId).trimmed();
    }
    return rows;
}

bool NewestFirst(const TEventModel& model) {
    for (int row = 1; row < model.rowCount(); ++row) {
        const vantor::TSiteEvent &a = model.Event(row - 1), &b = model.Event(row);
        if (a.receivedMs < b.receivedMs || (a.receivedMs == b.receivedMs && a.id <= b.id)) return false;
    }
    return true;
}

void SetRange(const TWindowFixture& f, qint64 fromMs, qint64 toMs) {
    f.find<QDateTimeEdit>("dtpEventFrom")->setDateTime(QDateTime::fromMSecsSinceEpoch(fromMs));
    f.find<QDateTimeEdit>("dtpEventTo")->setDateTime(QDateTime::fromMSecsSinceEpoch(toMs));
}

}  // namespace

class SiteEventsTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    int files = 0;

    QString NewSite() { return dir.filePath(QStringLiteral("site%1.sqlite").arg(++files)); }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);  // the retention setting stays out of the user's own
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        QVERIFY(dir.isValid());
    }

    // Heartbeats of two terminals and recognitions of two persons, posted to the listener, then found by
    // each of the boxes alone and together; the default range (the last 24 hours) holds them all.
    void searchPostedCallbacks() {
        TWindowFixture f;
        f.window->SetSitePath(NewSite());
        f.window->IdHTTPServer1Settings.DefaultPort = kListenerPort;
        f.window->IdHTTPServer1Settings.Bindings = kListener;
        f.click("BitBtn46");
        const std::string base = "http://" + kListener + ":" + std::to_string(kListenerPort);
        const std::pair<const char*, const char*> posts[] = {
            {"/heartbeat", "deviceKey=DK221&ip=127.0.0.221&personCount=1&faceCount=1"},
            {"/heartbeat", "deviceKey=DK222&ip=127.0.0.222&personCount=2&faceCount=2"},
            {"/attendance", "deviceKey=DK221&personId=P1&type=face&state=1&ip=127.0.0.221"},
            {"/attendance", "deviceKey=DK222&personId=P2&type=face&state=1&ip=127.0.0.222"},
            {"/imgreg", "deviceKey=DK222&personId=P2&ip=127.0.0.222"},
            {"/attendance", "deviceKey=DK221&personId=P2&type=card&state=2&ip=127.0.0.221"},
        };
        const std::string time = "&time=" + std::to_string(QDateTime::currentMSecsSinceEpoch());
        // Each from the address it names, as its terminal would post it.
        for (const auto& [path, body] : posts) {
            const std::string from = std::string(body).substr(std::string(body).find("ip=") + 3, 11);
            QCOMPARE(Post(base + path, body + time, from), 200L);
        }
        QVERIFY(f.window->Site().FlushWriter(5000));
        TEventCentre* events = OpenEvents(f);
        auto* terminals = f.find<QComboBox>("cboEventTerminal");
        QTRY_VERIFY(terminals->findText("DK221") >= 0 && terminals->findText("DK222") >= 0);

        struct TCase {
            const char* terminal;
            const char* person;
            const char* kind;
            QStringList rows;
        };
        const TCase cases[] = {
            {"全部",
             "",
             "全部",
             {"DK221 /attendance P2", "DK222 /imgreg P2", "DK222 /attendance P2", "DK221 /attendance P1",
              "DK222 /heartbeat", "DK221 /heartbeat"}},
            {"DK221", "", "全部", {"DK221 /attendance P2", "DK221 /attendance P1", "DK221 /heartbeat"}},
            {"全部", "P2", "全部", {"DK221 /attendance P2", "DK222 /imgreg P2", "DK222 /attendance P2"}},
            {"全部", "", "心跳", {"DK222 /heartbeat", "DK221 /heartbeat"}},
            {"DK222", "P2", "识别", {"DK222 /attendance P2"}},
            {"DK221", "P9", "全部", {}},
        };
        for (const TCase& c : cases) {
            f.choose("cboEventTerminal", QString::fromUtf8(c.terminal));
            f.type("edtEventPerson", QString::fromUtf8(c.person));
            f.choose("cboEventKind", QString::fromUtf8(c.kind));
            QVERIFY(Search(f, events));
            QCOMPARE(Rows(*events->Model()), c.rows);
        }
        // The table shows the kind in words and the parameters without the columns' own.
        f.choose("cboEventTerminal", "全部");
        f.type("edtEventPerson", "P1");
        f.choose("cboEventKind", "全部");
        QVERIFY(Search(f, events));
        const TEventModel& model = *events->Model();
        QCOMPARE(model.index(0, TEventModel::Kind).data().toString(), QString("识别"));
        QCOMPARE(model.index(0, TEventModel::Address).data().toString(), QString("127.0.0.221"));
        QCOMPARE(model.index(0, TEventModel::Params).data().toString(),
                 QString::fromStdString("type=face; state=1; ip=127.0.0.221; " + time.substr(1)));

        f.click("BitBtn46");
    }

    // 450 recognitions, one a minute from 10:00 two days ago, two of three from DK224: "更多" pages through
    // them newest first; a narrower range takes exactly its minutes (the shown second included); the CSV
    // has the whole search, not the page shown; the chart counts each hour of the range, empty ones too.
    void pagesCsvAndChart() {
        const QString path = NewSite();
        const qint64 base = QDateTime(QDate::currentDate().addDays(-2), QTime(10, 0)).toMSecsSinceEpoch();
        QList<vantor::TSiteEvent> all;
        for (int i = 0; i < 450; ++i)
            all << Event(base + i * kMinuteMs, i % 3 == 0 ? "DK225" : "DK224", "/attendance",
                         QStringLiteral("P%1").arg(i), {{"type", "face"}, {"note", "a,\"b\""}});
        Store(path, all);

        TWindowFixture f;
        f.window->SetSitePath(path);
        TEventCentre* events = OpenEvents(f);
        const TEventModel& model = *events->Model();
        SetRange(f, base, base + 9 * 60 * kMinuteMs - 1000);  // 10:00:00 to 18:59:59
        QVERIFY(Search(f, events));
        QCOMPARE(model.rowCount(), TEventCentre::kPageSize);
        QCOMPARE(model.Event(0).personId, QString("P449"));

        // The CSV of the search while one page is shown.
        const QString csvPath = dir.filePath("events");  // no suffix: ".csv" is added
        f.dialogs->saves << csvPath;
        QSignalSpy exported(events, &TEventCentre::exported);
        f.click("btnEventExport");
        QVERIFY(exported.wait(10000));
        QCOMPARE(exported.first().first().toBool(), true);
        QFile csv(csvPath + ".csv");
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray bytes = csv.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        const vantor::TCsvTable table = vantor::ReadCsv(bytes);
        QVERIFY2(table, qPrintable(table.error));
        QCOMPARE(table.records.size(), 451);
        QCOMPARE(table.records[0].fields, QStringList({"时间", "设备号", "地址", "类型", "人员", "参数"}));
        const QString lastTime =
            QDateTime::fromMSecsSinceEpoch(base + 449 * kMinuteMs).toString("yyyy-MM-dd HH:mm:ss");
        QCOMPARE(table.records[1].fields,
                 QStringList({lastTime, "DK224", "127.0.0.224", "识别", "P449", "type=face; note=a,\"b\""}));
        QCOMPARE(table.records[450].fields[4], QString("P0"));

        QVERIFY(More(f, events));
        QCOMPARE(model.rowCount(), 2 * TEventCentre::kPageSize);
        QVERIFY(f.find<QPushButton>("btnEventMore")->isEnabled());
        QVERIFY(More(f, events));
        QCOMPARE(model.rowCount(), 450);
        QVERIFY(!f.find<QPushButton>("btnEventMore")->isEnabled());
        QVERIFY(NewestFirst(model));
        QCOMPARE(model.Event(449).personId, QString("P0"));

        // 11:40:00 to 13:19:00, both shown seconds included: minutes 100 to 199.
        SetRange(f, base + 100 * kMinuteMs, base + 199 * kMinuteMs);
        QVERIFY(Search(f, events));
        QCOMPARE(model.rowCount(), 100);
        QCOMPARE(model.Event(0).personId, QString("P199"));
        QCOMPARE(model.Event(99).personId, QString("P100"));

        // DK224's recognitions per hour from 10:00 to 18:59:59: 40 an hour, 20 in the half hour at 17, none
        // at 18.
        QTRY_VERIFY(f.find<QComboBox>("cboEventTerminal")->findText("DK224") >= 0);
        f.choose("cboEventTerminal", "DK224");
        SetRange(f, base, base + 9 * 60 * kMinuteMs - 1000);
        QVERIFY(Search(f, events));
        QCOMPARE(model.rowCount(), TEventCentre::kPageSize);
        auto* chart = f.find<QChartView>("chtEventHours")->chart();
        QCOMPARE(chart->series().size(), 1);
        auto* bars = qobject_cast<QBarSeries*>(chart->series().first());
        QVERIFY(bars && bars->count() == 1);
        QList<qreal> counts;
        for (int i = 0; i < bars->barSets().first()->count(); ++i) counts << bars->barSets().first()->at(i);
        QCOMPARE(counts, QList<qreal>({40, 40, 40, 40, 40, 40, 40, 20, 0}));
        // Whole counts a round step apart, and hour labels few and short enough to read level on a
        // 1366 x 768 screen.
        auto* y = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
        QVERIFY(y);
        QCOMPARE(y->max(), 40.0);
        QCOMPARE(y->tickCount(), 5);
        auto* x = qobject_cast<QCategoryAxis*>(chart->axes(Qt::Horizontal).value(0));
        QVERIFY(x);
        QCOMPARE(x->categoriesLabels(), QStringList({"10时", "12时", "14时", "16时", "18时"}));
        QCOMPARE(x->labelsAngle(), 0);
        QWidget* window = f.find<QChartView>("chtEventHours")->window();
        window->showNormal();
        window->resize(1366, 768);
        QTRY_VERIFY(window->width() <= 1366);
        QTRY_VERIFY(chart->plotArea().width() > 0);
        const QFontMetrics metrics(x->labelsFont());
        for (const QString& label : x->categoriesLabels())
            QVERIFY2(metrics.horizontalAdvance(label) < chart->plotArea().width() / 9 * 2, qPrintable(label));
        // Room for every count label on its own line (a chart too short cuts them to "…").
        QVERIFY2(chart->plotArea().height() > y->tickCount() * QFontMetrics(y->labelsFont()).height() * 1.5,
                 qPrintable(QString::number(chart->plotArea().height())));

        // Over more than three days a bar a day: DK224's 300 recognitions fall on the day of `base`.
        const QDate first = QDateTime::fromMSecsSinceEpoch(base).date().addDays(-3);
        SetRange(f, first.startOfDay().toMSecsSinceEpoch(), base + 24 * 60 * kMinuteMs);
        QVERIFY(Search(f, events));
        QTRY_COMPARE(chart->title(), QString("每天识别次数"));
        bars = qobject_cast<QBarSeries*>(chart->series().first());
        counts.clear();
        for (int i = 0; i < bars->barSets().first()->count(); ++i) counts << bars->barSets().first()->at(i);
        QCOMPARE(counts, QList<qreal>({0, 0, 0, 300, 0}));
        x = qobject_cast<QCategoryAxis*>(chart->axes(Qt::Horizontal).value(0));
        QCOMPARE(x->categoriesLabels().first(), first.toString("M月d日"));
    }

    // A recognition's picture comes from its terminal's FTP service by the path it named; one without a
    // path shows its parameters and says so; a picture the terminal no longer has is a status text.
    void recognitionPicture() {
        FtpFixture ftp(Loopback(226));
        QImage red(32, 24, QImage::Format_RGB32);
        red.fill(Qt::red);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(red.save(&buffer, "JPG"));
        ftp.addFile("record/2024-05-01/7.jpg", jpeg);

        const QString path = NewSite();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QList<vantor::TSiteEvent> list{
            Event(now - 3000, "DK226", "/attendance", "P1",
                  {{"path", QString::fromStdString(ftp.url("record/2024-05-01/7.jpg"))}}),
            Event(now - 2000, "DK226", "/attendance", "P2", {{"type", "face"}}),
            Event(now - 1000, "DK226", "/attendance", "P3",
                  {{"path", QString::fromStdString(ftp.url("record/2024-05-01/8.jpg"))}})};
        for (vantor::TSiteEvent& e : list) e.address = QString::fromStdString(ftp.address());
        Store(path, list);

        TWindowFixture f;
        f.window->SetSitePath(path);
        TEventCentre* events = OpenEvents(f);
        QVERIFY(Search(f, events));
        QCOMPARE(Rows(*events->Model()),
                 QStringList({"DK226 /attendance P3", "DK226 /attendance P2", "DK226 /attendance P1"}));
        auto* table = f.find<QTableView>("tblEvents");
        auto* picture = f.find<QLabel>("imgEventPicture");
        auto* status = f.find<QLabel>("lblEventStatus");

        QSignalSpy done(events, &TEventCentre::pictureDone);
        table->selectRow(2);
        QVERIFY(done.wait(15000));
        QCOMPARE(done.takeFirst().first().toBool(), true);
        QVERIFY(!picture->pixmap().isNull());
        QVERIFY(f.find<QPlainTextEdit>("txtEventParams")->toPlainText().contains("personId = P1"));
        QVERIFY(ftp.waitForCommand("RETR"));
        QVERIFY(ftp.commands().contains("RETR 7.jpg"));

        table->selectRow(1);
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(done.takeFirst().first().toBool(), false);
        QVERIFY(picture->pixmap().isNull());
        QCOMPARE(status->text(), QString("这条识别记录没有图片路径"));
        QVERIFY(f.find<QPlainTextEdit>("txtEventParams")->toPlainText().contains("type = face"));

        table->selectRow(0);
        QVERIFY(done.wait(15000));
        QCOMPARE(done.takeFirst().first().toBool(), false);
        QVERIFY(picture->pixmap().isNull());
        QVERIFY2(!status->text().isEmpty() && !status->text().startsWith("正在"), qPrintable(status->text()));
    }

    // A recognition of nobody on the terminal's list reads "陌生人"; a person id stays as it is.
    void strangerInWords() {
        TEventModel model;
        model.Append({Event(1, "DK226", "/attendance", "stranger"), Event(2, "DK226", "/attendance", "P7")});
        QCOMPARE(model.index(0, TEventModel::Person).data().toString(), QString("陌生人"));
        QCOMPARE(model.index(1, TEventModel::Person).data().toString(), QString("P7"));
    }

    // "立即清理" deletes what is older than the days kept, nothing newer, and says how many went.
    void purgeOldEvents() {
        const QString path = NewSite();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 day = 24 * 60 * kMinuteMs;
        Store(path,
              {Event(now - 40 * day, "DK224", "/heartbeat"), Event(now - 31 * day, "DK224", "/heartbeat"),
               Event(now - 29 * day, "DK224", "/heartbeat"), Event(now - day, "DK224", "/heartbeat")});
        TWindowFixture f;
        f.window->SetSitePath(path);
        TEventCentre* events = OpenEvents(f);
        // Recognitions are what the tab shows first: heartbeats would flood it.
        QCOMPARE(f.find<QComboBox>("cboEventKind")->currentText(), QString("识别"));
        f.choose("cboEventKind", "全部");
        auto* days = f.find<QSpinBox>("spnRetentionDays");
        days->setValue(30);
        QCOMPARE(TSiteService::RetentionDays(), 30);

        f.dialogs->answers << false;  // asked first: "no" deletes nothing
        QSignalSpy purged(events, &TEventCentre::purged);
        f.click("btnEventPurge");
        QCOMPARE(f.dialogs->questions.size(), 1);
        f.dialogs->answers << true;
        f.click("btnEventPurge");
        QVERIFY(purged.wait(10000));
        QCOMPARE(purged.first().first().toLongLong(), 2);
        QCOMPARE(f.find<QLabel>("lblEventStatus")->text(), QString("已删除 2 条 30 天以前的事件"));

        SetRange(f, now - 50 * day, now);
        QVERIFY(Search(f, events));
        QCOMPARE(events->Model()->rowCount(), 2);
        QVERIFY(events->Model()->Event(1).receivedMs == now - 29 * day);
    }
};

QTEST_MAIN(SiteEventsTest)
#include "test_site_events.moc"

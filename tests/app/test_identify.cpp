// The identify-mode dialog: what it sends from its initial values and after the user's choices, the
// card / card-plus-face exclusion, closing without sending, and a fresh start on every opening.
#include <QtTest>

#include <memory>

#include "FakeServer.h"
#include "GuiTestBase.h"
#include "app/identify/IdentifyModel.h"

using namespace testsupport;

namespace {
const std::string kTerminal = Loopback(34);

// This order defines the positions in all the expected lists below: 0 is the face switch, 1 card,
// 4 card plus face, 7 ID card plus face, and 10 the score. Reordering it would invalidate each of
// those lists.
const QStringList kMembers = {"recModeFaceEnable",         "recModeCardEnable",       "recModeCardIntf",
                              "recModeCardHardware",       "recModeCardFaceEnable",   "recModeCardFaceIntf",
                              "recModeCardFaceHardware",   "recModeIdcardFaceEnable", "recModeIdcardFaceIntf",
                              "recModeIdcardFaceHardware", "recCardFaceValue"};

// The config object's members in the command's parameter order.
QList<int> SentValues(const FakeServer& terminal) {
    const QJsonObject config =
        QJsonDocument::fromJson(FormField(terminal.last().body, "config").toUtf8()).object();
    QList<int> values;
    // A missing member becomes -1, a value that none of the expected lists contains, so it shows
    // up as a difference at its own position.
    for (const QString& m : kMembers) values << (config.contains(m) ? config.value(m).toInt() : -1);
    return values;
}

// Returns the dialog found among the window's children, or null when none appeared. findChild()
// gives back one match, so an earlier dialog must be gone before this is called again. The wait
// for exposure lets the simulated input that follows reach a visible dialog.
TfrmIdentifyModel* OpenDialog(TWindowFixture& f) {
    f.click("BitBtn81");
    auto* dialog = f.window->findChild<TfrmIdentifyModel*>();
    if (dialog && !QTest::qWaitForWindowExposed(dialog)) qWarning("dialog not exposed");
    return dialog;
}

// Finds a control by object name and type and ends the test program if there is none, so callers
// can use the result without a null check.
template <class T>
T* In(TfrmIdentifyModel* dialog, const char* name) {
    T* w = dialog->findChild<T*>(name);
    if (!w) qFatal("no %s", name);
    return w;
}
}  // namespace

// Each test opens the dialog from the main window and holds it in a QPointer, which turns null
// once the dialog is destroyed. That is how the tests notice the closing without touching a dead
// object.
class IdentifyTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeServer> terminal;

private slots:
    void initTestCase() { terminal = std::make_unique<FakeServer>(kTerminal, 8090); }
    void cleanupTestCase() { terminal.reset(); }
    void init() { terminal->clear(); }

    void looks() {
        TWindowFixture f;
        QPointer<TfrmIdentifyModel> dialog = OpenDialog(f);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("设备模式"));
        QCOMPARE(dialog->size(), QSize(394, 497));
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QCOMPARE(QApplication::activeModalWidget(), dialog.data());
        // The test is on the union of the two hints, so either button alone would fail it.
        QVERIFY(!(dialog->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(In<QPushButton>(dialog, "btnSetting")->text(), QString("设置"));
        for (const char* title : {"刷脸", "刷卡", "卡+人脸双重认证", "人证对比"}) {
            bool found = false;
            // The four titles are looked for among all labels by their text, which leaves the
            // labels' object names free to change.
            for (QLabel* label : dialog->findChildren<QLabel*>()) found |= label->text() == title;
            QVERIFY2(found, title);
        }
        auto* spin = In<QSpinBox>(dialog, "edtrecCardFaceValue");
        QCOMPARE(spin->minimum(), 60);
        QCOMPARE(spin->maximum(), 100);
        for (const char* name : {"cbbrecModeCardIntf", "cbbrecModeIdcardFaceHardware"})
            QVERIFY(!In<QComboBox>(dialog, name)->isEditable());
        QStringList readers;
        auto* hardware = In<QComboBox>(dialog, "cbbrecModeIdcardFaceHardware");
        for (int i = 0; i < hardware->count(); ++i) readers << hardware->itemText(i);
        // The order matters as well as the names, because the position in this list determines the
        // number sent.
        QCOMPARE(readers, (QStringList{"新中新", "中控", "精伦", "华视"}));
        dialog->close();
    }

    // The user's clicks, then "设置": what the terminal receives, and the dialog is gone.
    void sends_data() {
        QTest::addColumn<QStringList>("clicks");  // switches clicked, in order
        QTest::addColumn<QList<int>>("expected");
        // A switch is sent as 2 when on and 1 when off. Initially face and card are on, card plus
        // face and ID card plus face are off, and the score is 60.
        QTest::newRow("initial values") << QStringList() << QList<int>{2, 2, 2, 1, 1, 2, 1, 1, 3, 2, 60};
        // Switching chk3 on moves position 4 from 1 to 2 and, through the exclusion, position 1
        // from 2 to 1.
        QTest::newRow("card+face on turns card off")
            << QStringList{"chk3"} << QList<int>{2, 1, 2, 1, 2, 2, 1, 1, 3, 2, 60};
        QTest::newRow("card back on turns card+face off")
            << QStringList{"chk3", "chk2"} << QList<int>{2, 2, 2, 1, 1, 2, 1, 1, 3, 2, 60};
        // Switching card plus face off again does not bring the card switch back, so positions 1
        // and 4 both end at 1.
        QTest::newRow("card off, card+face on and off: both off")
            << QStringList{"chk2", "chk3", "chk3"} << QList<int>{2, 1, 2, 1, 1, 2, 1, 1, 3, 2, 60};
        QTest::newRow("card off alone leaves card+face off")
            << QStringList{"chk2"} << QList<int>{2, 1, 2, 1, 1, 2, 1, 1, 3, 2, 60};
        QTest::newRow("face and id card are independent")
            << QStringList{"chk1", "chk4"} << QList<int>{1, 2, 2, 1, 1, 2, 1, 2, 3, 2, 60};
        // chk4 starts off, so two clicks return it to off, while one click each is enough for chk1
        // and chk2.
        QTest::newRow("everything off")
            << QStringList{"chk1", "chk2", "chk4", "chk4"} << QList<int>{1, 1, 2, 1, 1, 2, 1, 1, 3, 2, 60};
    }
    void sends() {
        QFETCH(QStringList, clicks);
        QFETCH(QList<int>, expected);
        TWindowFixture f;
        f.connectTo(kTerminal);
        QPointer<TfrmIdentifyModel> dialog = OpenDialog(f);
        QVERIFY(dialog);
        for (const QString& name : clicks)
            QTest::mouseClick(In<QAbstractButton>(dialog, qPrintable(name)), Qt::LeftButton);
        QTest::mouseClick(In<QPushButton>(dialog, "btnSetting"), Qt::LeftButton);
        // The dialog is destroyed by later event processing, not within the click, so the check
        // has to be repeated until the QPointer is null.
        QTRY_VERIFY(!dialog);
        QVERIFY(terminal->waitForRequests(1));
        QCOMPARE(QString::fromStdString(terminal->last().target), QString("/device/setIdentifyModel"));
        QCOMPARE(SentValues(*terminal), expected);
    }

    void choices() {
        TWindowFixture f;
        f.connectTo(kTerminal);
        QPointer<TfrmIdentifyModel> dialog = OpenDialog(f);
        // Home goes to the first item and each Down moves one further, so the starting choice does
        // not matter. For an unknown item findText() returns -1, no Down is pressed and the
        // comparison reports it.
        auto pick = [&](const char* name, const char* item) {
            auto* combo = In<QComboBox>(dialog, name);
            combo->setFocus();
            QTest::keyClick(combo, Qt::Key_Home);
            for (int i = 0; i < combo->findText(item); ++i) QTest::keyClick(combo, Qt::Key_Down);
            QCOMPARE(combo->currentText(), QString(item));
        };
        // The fourth reader in the list must arrive as 4 at position 9, so the number sent is the
        // index plus one.
        pick("cbbrecModeIdcardFaceHardware", "华视");
        pick("cbbrecModeIdcardFaceIntf", "TTL串口");
        pick("cbbrecModeCardIntf", "TTL串口");
        auto* spin = In<QSpinBox>(dialog, "edtrecCardFaceValue");
        spin->setFocus();
        QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
        // Ctrl+A selected the old value, so these digits replace it instead of being added to it.
        QTest::keyClicks(spin, "150");  // past the top: held at 100
        QVERIFY(spin->value() <= 100);
        // 55 lies below the minimum of 60 and is raised to it; one Up then gives the 61 expected
        // at the last position.
        spin->setValue(55);
        QCOMPARE(spin->value(), 60);
        QTest::keyClick(spin, Qt::Key_Up);
        QTest::mouseClick(In<QPushButton>(dialog, "btnSetting"), Qt::LeftButton);
        QVERIFY(terminal->waitForRequests(1));
        QCOMPARE(SentValues(*terminal), (QList<int>{2, 2, 1, 1, 1, 2, 1, 1, 1, 4, 61}));
    }

    // The outcome goes to the main window's log by the print rule; the dialog closes either way.
    void printed() {
        TWindowFixture f;
        f.connectTo(kTerminal);
        // Both replies are queued in advance and used in order, the success by the first pass and
        // the refusal by the second.
        terminal->push(JsonReply(R"({"success":true,"data":"mode set"})"));
        terminal->push(JsonReply(R"({"success":false,"msg":"busy"})"));
        for (int i = 0; i < 2; ++i) {
            QPointer<TfrmIdentifyModel> dialog = OpenDialog(f);
            QTest::mouseClick(In<QPushButton>(dialog, "btnSetting"), Qt::LeftButton);
            // The old dialog has to be gone before the next pass, or OpenDialog() could find it
            // instead of the new one.
            QTRY_VERIFY(!dialog);
            QVERIFY(f.waitLog(i + 1));
        }
        QCOMPARE(f.logLines(), (QStringList{"mode set", R"({"msg":"busy","success":false})"}));
    }

    // The close box sends and prints nothing; the next opening starts from the initial values again.
    void closeBoxAndReopen() {
        TWindowFixture f;
        f.connectTo(kTerminal);
        QPointer<TfrmIdentifyModel> dialog = OpenDialog(f);
        // Both changes differ from the initial values, so a dialog that was merely hidden and
        // shown again would be noticed below.
        QTest::mouseClick(In<QAbstractButton>(dialog, "chk4"), Qt::LeftButton);
        In<QSpinBox>(dialog, "edtrecCardFaceValue")->setValue(90);
        dialog->close();
        QTRY_VERIFY(!dialog);
        QVERIFY(f.logText().isEmpty());
        QCOMPARE(SentUpToMarker(f, *terminal), QStringList{kMarkerTarget});
        QCOMPARE(f.logLines().size(), 1);

        dialog = OpenDialog(f);
        QVERIFY(!In<QAbstractButton>(dialog, "chk4")->isChecked());
        QCOMPARE(In<QSpinBox>(dialog, "edtrecCardFaceValue")->value(), 60);
        // Values() lists the settings in the same order as kMembers, so this is the same row as
        // "initial values" in sends_data().
        QCOMPARE(dialog->Values(), (std::vector<int>{2, 2, 2, 1, 1, 2, 1, 1, 3, 2, 60}));
        // A single dialog among the children shows that the closed one was destroyed and does not
        // pile up in the window.
        QCOMPARE(f.window->findChildren<TfrmIdentifyModel*>().size(), 1);
        dialog->close();
    }

    // Without a connection the button prints the hint and the dialog still closes.
    void noClient() {
        TWindowFixture f;
        // connectTo() is left out on purpose, as the missing connection is the case under test.
        QPointer<TfrmIdentifyModel> dialog = OpenDialog(f);
        QTest::mouseClick(In<QPushButton>(dialog, "btnSetting"), Qt::LeftButton);
        QTRY_VERIFY(!dialog);
        // The hint is the whole log, so no second line about a failed command may follow it.
        QCOMPARE(f.logLines(), QStringList{"请先创建连接"});
    }
};

QTEST_MAIN(IdentifyTest)
#include "test_identify.moc"

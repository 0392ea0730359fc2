// The main window as the user first sees it: caption, frame, the one visible page, every control of the
// LAN page with its default and items, the unseen controls, the hidden cloud page.
#include <QtTest>

#include "GuiTestBase.h"
#include "app/widgets/MaskEdit.h"
#include "app/widgets/PictureBox.h"

using namespace testsupport;

namespace {

// What a control shows, in one comparable text.
QString Reading(QWidget* w) {
    // The order of these casts matters, as the first match decides. A mask box is read by its own
    // Text(), which keeps colons and blanks, so an untouched MaskEdit3 gives "  :  :  "; it has to
    // be tried before the plain line edit.
    if (auto* m = qobject_cast<TMaskEdit*>(w)) return m->Text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    // A check box is also a QAbstractButton, so it must come before that cast. Otherwise
    // chkRecDate would read as its caption and its state would never be compared.
    if (auto* c = qobject_cast<QCheckBox*>(w)) return c->isChecked() ? "checked" : "unchecked";
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return m->toPlainText();
    // QTimeEdit derives from QDateTimeEdit and must be tried first. DateTimePicker2 then reads
    // "23:59:59", while DateTimePicker1, which carries a date, falls to the next line and reads
    // "2028-03-15 00:00:00".
    if (auto* t = qobject_cast<QTimeEdit*>(w)) return t->time().toString("HH:mm:ss");
    if (auto* d = qobject_cast<QDateTimeEdit*>(w)) return d->dateTime().toString("yyyy-MM-dd HH:mm:ss");
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    // A control of another kind reads as its class name in angle brackets, so a row for it fails
    // with a message that tells which type needs a case here.
    return QString("<%1>").arg(w->metaObject()->className());
}

}  // namespace

// Compares a newly opened main window with fixed tables of texts, list items and places, then
// tries the keys, typing and clicks that could change what it shows. The table tests come in
// pairs: Qt runs defaults() once for each row of defaults_data(), and likewise for the others.
// Controls are looked up by object name through the fixture, and Reading() turns each into text.
// Expected texts are exact, down to blanks and full-width punctuation. Tests that type, click or
// move the focus build a window of their own, so what they change cannot reach the next test.
class WindowLayoutTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TWindowFixture> shared;  // one window for the table of defaults

private slots:
    // Only defaults() uses this window, and it only reads from it, so one window can serve the
    // whole table. A test that changes a control must not use it, or later rows would compare the
    // changed value.
    void initTestCase() { shared = std::make_unique<TWindowFixture>(); }
    void cleanupTestCase() { shared.reset(); }

    void frame() {
        TWindowFixture f;
        TfrmFaceOpenDemo& w = *f.window;
        QCOMPARE(w.windowTitle(), QString("局域网版人脸机调试工具"));
        QCOMPARE(f.find<QWidget>("PageControl1")->size(), QSize(988, 722));
        const Qt::WindowFlags flags = w.windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(flags & Qt::WindowSystemMenuHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        const QPoint screenCentre = w.screen()->availableGeometry().center();
        // The distance is the horizontal plus the vertical offset: 15 across and 20 down make 35
        // and pass, 25 and 20 make 45 and fail. geometry() leaves out the window frame, so a
        // window centred with its title bar can be a little off by this measure.
        QVERIFY2((w.geometry().center() - screenCentre).manhattanLength() <= 40,
                 qPrintable(QString("window centre %1,%2")
                                .arg(w.geometry().center().x())
                                .arg(w.geometry().center().y())));
        // Nothing starts: no client, listener and link timer off, empty logs.
        QVERIFY(!w.Vantor);
        QVERIFY(w.reData.empty());
        // The cast gives both sides of the comparison the same type, since a bare 9901 is an int.
        QCOMPARE(w.IdHTTPServer1Settings.DefaultPort, (unsigned short)9901);
        QVERIFY(!w.ListenerActive());
        QCOMPARE(QString::fromStdString(w.IdTCPClient1Settings.Host), QString("127.0.0.1"));
        QCOMPARE(w.IdTCPClient1Settings.Port, (unsigned short)9921);
        // Interval and state are separate checks: the timer is already set to two seconds but must
        // not be running until something starts it.
        QCOMPARE(w.tmrTcpLink->interval(), 2000);
        QVERIFY(!w.tmrTcpLink->isActive());
        QVERIFY(f.logText().isEmpty());
        QVERIFY(f.find<QPlainTextEdit>("Memo1")->toPlainText().isEmpty());
    }

    // Only the LAN page shows; there is no tab strip and no key reaches the cloud page.
    void onlyTheLanPage() {
        TWindowFixture f;
        auto* pages = f.find<QStackedWidget>("PageControl1");
        QCOMPARE(pages->currentWidget(), f.find<QWidget>("TabSheet2"));
        // findChildren() searches the whole window, so a tab bar nested at whatever depth would be
        // found, not just one belonging to PageControl1.
        QVERIFY(f.window->findChildren<QTabBar*>().isEmpty());
        QVERIFY(!f.find<QWidget>("TabSheet1")->isVisible());
        QCOMPARE(f.find<QWidget>("TabSheet1")->windowTitle(), QString("Ostrel设备测试"));
        QCOMPARE(f.find<QWidget>("TabSheet2")->windowTitle(), QString("局域网版人脸机调试工具"));
        f.find<QLineEdit>("edtIP")->setFocus();
        // Ctrl with Tab or a page key is a common way to change pages in a tabbed window. Each
        // combination goes once to the window and once to the control in focus, as either could be
        // the one to act on it.
        for (auto key : {Qt::Key_Tab, Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_Backtab}) {
            QTest::keyClick(f.window.get(), key, Qt::ControlModifier);
            QTest::keyClick(QApplication::focusWidget(), key, Qt::ControlModifier);
        }
        // Plain Tab moves the focus, so the focused control is asked for anew at each press. The
        // checks after the loop would show it if the walk had brought up the cloud page.
        for (int i = 0; i < 120; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(pages->currentWidget(), f.find<QWidget>("TabSheet2"));
        QVERIFY(!f.find<QWidget>("TabSheet1")->isVisible());
    }

    // Each row pairs an object name with the exact text Reading() must return: a title for a group
    // box, a caption for a button, the selected item for a list. Edit2, Edit3 and Edit4 have no
    // row here; passwordBoxesMask() checks their values by pattern instead.
    void defaults_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("expected");
        const QList<QPair<const char*, const char*>> rows = {
            // device address and connection
            {"GroupBox2", "设备IP"},
            {"edtIP", "192.168.1.185"},
            {"edtsubnetMask", "255.255.255.0"},
            {"edtgateway", "192.168.1.1"},
            {"edtDNS", "8.8.8.8"},
            {"cbbdhcp", "DHCP 模式"},
            {"BitBtn48", "创建连接"},
            {"BitBtn41", "设置IP"},
            {"BitBtn63", "重启设备"},
            {"BitBtn81", "识别模式"},
            {"BitBtn68", "设置时间"},
            {"BitBtn67", "设备重置"},
            // password
            {"GroupBox1", "设备密码"},
            {"edtOldPass", "12345678"},
            {"edtNewPass", "12345678"},
            {"BitBtn38", "设置密码"},
            // recognition parameters, the unseen four included
            {"GroupBox3", "设备参数"},
            {"edtcompanyName", "人脸识别"},
            {"cbbidentifyDistance", "0：无限制"},
            {"edtidentifyScores", "80"},
            {"edtsaveIdentifyTime", "0"},
            {"edtDelayTime", "500"},
            {"cbbmultiplayerDetection", "识别多人脸"},
            {"cbbTTSType", "2：播报名字"},
            {"edtTTSContent", "{name}"},
            {"cbbDisplayType", "1：显示名字"},
            {"edtDisplayContent", "{name}"},
            {"cbbwg", "输出卡号(WG26)"},
            {"cbbComType", "1：开门"},
            {"edtComContent", "#WG{idcardNum}#"},
            {"edtsloganContent", ""},
            {"edtintroContent", ""},
            {"cbbRecRank", "不带活体"},
            {"cbbStrangerType", "不识别"},
            {"cbbStrangerTimes", "3"},
            {"cbbttsModStrangerType", "1：不需要语音播报"},
            {"edtttsModStranger", "注意陌生人"},
            {"ComboBox1", "true"},
            {"cbbttsMod", "开启"},
            {"edtshowNameMod", "{name}"},
            {"cbbserialPortMod", "门禁"},
            {"BitBtn35", "设置参数"},
            // orientation, serial number, logo, big screen
            {"GroupBox6", "设置屏幕方向"},
            {"cbbScreenOrt", "横屏"},
            {"BitBtn40", "设置屏幕方向"},
            {"GroupBox5", "读取序列号"},
            {"edtSN", ""},
            {"BitBtn37", "读序列号"},
            {"BitBtn78", "远程开门"},
            {"GroupBox4", "修改Logo"},
            {"BitBtn45", "选择Logo图片"},
            {"BitBtn36", "修改Logo"},
            {"btnClearLogo", "清除Logo"},
            {"GroupBox8", "大屏显示模式及背景图配置"},
            {"cbbScreenMode", "传统模式"},
            {"BitBtn74", "设置模式"},
            {"BitBtn75", "选择背景图"},
            {"BitBtn76", "设置背景图"},
            {"Memo2", "Corvel"},
            {"BitBtn42", "设置大屏文字展示信息"},
            // callbacks
            {"GroupBox7", "设置回调Url"},
            {"edtUrl", "http://192.168.1.188:9901/attendance"},
            {"BitBtn39", "设置识别回调"},
            {"edtHeartBeat", "http://192.168.1.188:9901/heartbeat"},
            {"BitBtn64", "设备心跳回调"},
            {"edtImgReg", "http://192.168.1.188:9901/imgreg"},
            {"BitBtn65", "设备注册回调"},
            {"BitBtn46", "开启监听服务"},
            // records
            {"GroupBox11", "记录管理"},
            {"edtRecPerID", "10001"},
            {"edtPageLen", "20"},
            {"edtPage", "0"},
            {"chkRecDate", "unchecked"},
            {"dtpStart", "2017-09-19 14:20:56"},
            {"dtpEnd", "2017-09-19 14:21:35"},
            {"CheckBox1", "unchecked"},
            {"BitBtn43", "查询记录"},
            {"BitBtn77", "查询卡识别记录"},
            {"BitBtn44", "删除记录(时间段)"},
            {"BitBtn66", "      删除记录    （当前时间戳前）"},
            {"GroupBox19", "记录照片"},
            {"GroupBox12", "信息"},
            {"mmoOffline", ""},
            // persons, faces, time slots, validity
            {"GroupBox9", "人员管理"},
            {"edtPersonID", "10001"},
            {"edtname", "Velumi"},
            {"edtIdCadNum", ""},
            {"BitBtn29", "创建人员"},
            {"BitBtn79", "更新人员"},
            {"BitBtn30", "删除人员"},
            {"BitBtn31", "查询人员"},
            {"BitBtn62", "查询人脸"},
            {"BitBtn69", "清空人脸"},
            {"GroupBox10", "人脸照片"},
            {"edtFaceID", "10001"},
            {"BitBtn47", "选择照片"},
            {"BitBtn32", "创建人脸"},
            {"BitBtn34", "设备拍照"},
            {"BitBtn80", "更新人脸"},
            {"BitBtn33", "删除人脸"},
            {"GroupBox20", "时间段权限设置"},
            {"MaskEdit1", "00:00:00"},
            {"MaskEdit2", "23:59:59"},
            {"MaskEdit3", "  :  :  "},
            {"MaskEdit4", "  :  :  "},
            {"MaskEdit5", "  :  :  "},
            {"MaskEdit6", "  :  :  "},
            {"BitBtn70", "设置"},
            {"BitBtn71", "删除"},
            {"GroupBox21", "有效期权限设置"},
            {"DateTimePicker1", "2028-03-15 00:00:00"},
            {"DateTimePicker2", "23:59:59"},
            {"BitBtn72", "设置有效期"},
            {"BitBtn73", "删除有效期"},
            // the hidden cloud page
            {"GroupBox13", "应用"},
            {"Edit1", "v1"},
            {"Edit5", ""},
            {"BitBtn1", "鉴权"},
            {"GroupBox15", "设备"},
            {"edtDevTag", ""},
            {"edtDevName", ""},
            {"edtDevKey", ""},
            {"Edit7", ""},
            {"Button1", "Corvel设备认证"},
            {"BitBtn2", "设备创建"},
            {"BitBtn11", "设备启用"},
            {"BitBtn24", "设备禁用"},
            {"BitBtn27", "设备授权人员"},
            {"BitBtn57", "设备授权人员查询"},
            {"GroupBox16", "参数"},
            {"cbbttsModType", "1：不需要语音播报"},
            {"edtttsModContent", "{name}欢迎光临"},
            {"edtdisplayModContent", "{name}签到成功"},
            {"edtcomModContent", "{idNo}"},
            {"cbbpreviewModType", "1：正常（默认，RGB可视，红外不可视）"},
            {"edtlogoUrl", "http://"},
            {"edtrecScore", "80"},
            {"edtintro", "Corvel"},
            {"edtslogan", "欢迎您"},
            {"edtrecTimeWindow", "0"},
            {"edtrecStrangerTimesThreshold", "1"},
            {"BitBtn28", "查询设备配置"},
            {"Button2", "修改设备配置"},
            {"GroupBox17", "人员"},
            {"edtUserId", "100001"},
            {"edtUserName", "Velumi"},
            {"edtIDNum", ""},
            {"BitBtn25", "人员授权设备查询"},
            {"GroupBox18", "人脸照片"},
            {"edtUsrId", "100001"},
            {"edtPhotoID", "edtPhotoID"},
            {"edtPhotoType", "edtPhotoType"},
            {"BitBtn19", "调整照片大小"},
            {"BitBtn61", "选择照片"},
            {"GroupBox14", "信息"},
            {"Memo1", ""},
            {"BitBtn20", "测试发送记录"},
            {"BitBtn21", "开启WEB服务"},
            {"BitBtn22", "connect"},
            {"BitBtn23", "disconnect"},
            {"BitBtn26", "Create Clients"},
            {"Edit6", "10"},
        };
        // The control's name doubles as the row's tag, so a failure names the control and a single
        // row can be run by that name.
        for (const auto& [control, expected] : rows) QTest::newRow(control) << control << expected;
    }
    void defaults() {
        QFETCH(QString, control);
        QFETCH(QString, expected);
        // Looked up as a plain QWidget because the rows mix many control types; Reading() then
        // finds out which one it has.
        QCOMPARE(Reading(shared->find<QWidget>(control)), expected);
    }

    // Whole lists in their order on screen. Which item starts selected is a matter for
    // defaults_data(): cbbTTSType, for example, holds three items here and starts on the second.
    void items_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("cbbdhcp") << "cbbdhcp" << QStringList{"DHCP 模式", "手动配置模式"};
        QTest::newRow("cbbidentifyDistance")
            << "cbbidentifyDistance"
            << QStringList{"0：无限制",   "1：0.5 米以内", "2：1 米以内", "3：1.5 米以内",
                           "4：2 米以内", "5：3 米以内",   "6：4 米以内"};
        QTest::newRow("cbbmultiplayerDetection")
            << "cbbmultiplayerDetection" << QStringList{"识别多人脸", "识别最大人脸"};
        QTest::newRow("cbbTTSType") << "cbbTTSType"
                                    << QStringList{"1：不需要语音播报", "2：播报名字", "100：自定义"};
        QTest::newRow("cbbDisplayType") << "cbbDisplayType" << QStringList{"1：显示名字", "100：自定义"};
        QTest::newRow("cbbwg") << "cbbwg"
                               << QStringList{"输出卡号(WG26)", "输出人员ID(WG26)", "输出卡号(WG34)",
                                              "输出人员ID(WG34)"};
        QTest::newRow("cbbComType") << "cbbComType"
                                    << QStringList{"1：开门", "2：不输出", "3：输出人员 id",
                                                   "4：输出身份证/IC卡号", "100：自定义"};
        QTest::newRow("cbbRecRank") << "cbbRecRank" << QStringList{"不带活体", "活体识别"};
        QTest::newRow("cbbStrangerType") << "cbbStrangerType" << QStringList{"不识别", "识别"};
        QTest::newRow("cbbStrangerTimes")
            << "cbbStrangerTimes" << QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
        QTest::newRow("cbbttsModStrangerType")
            << "cbbttsModStrangerType" << QStringList{"1：不需要语音播报", "2：陌生人警报", "100：自定义"};
        QTest::newRow("ComboBox1") << "ComboBox1" << QStringList{"false", "true"};
        QTest::newRow("cbbttsMod") << "cbbttsMod" << QStringList{"开启", "关闭"};
        QTest::newRow("cbbserialPortMod")
            << "cbbserialPortMod" << QStringList{"门禁", "输出用户ID", "输出韦根信号"};
        QTest::newRow("cbbScreenOrt") << "cbbScreenOrt" << QStringList{"横屏", "竖屏"};
        QTest::newRow("cbbScreenMode") << "cbbScreenMode" << QStringList{"传统模式", "自定义模式"};
        // Nearly the list of cbbidentifyDistance, but not the same text: the first item adds （默认）
        // and the distances have no blank before 米. Copying one list over the other would break a
        // row.
        QTest::newRow("cbbrecDisModType")
            << "cbbrecDisModType"
            << QStringList{"0：无限制（默认）", "1：0.5米以内", "2：1米以内", "3：1.5米以内",
                           "4：2米以内",        "5：3米以内",   "6：4米以内"};
        QTest::newRow("cbbcomModType")
            << "cbbcomModType"
            << QStringList{"1：开门", "2：不输出", "3：输出phone", "4：输出idNo", "100：自定义"};
        QTest::newRow("cbbnameType") << "cbbnameType"
                                     << QStringList{"1：显示应用名称", "2：显示设备名称",
                                                    "3：显示应用名称+设备名称"};
    }
    void items() {
        QFETCH(QString, control);
        QFETCH(QStringList, items);
        TWindowFixture f;
        auto* combo = f.find<QComboBox>(control);
        // Copying the items out and comparing the two lists at once catches a missing, an added
        // and a swapped item alike, and the failure message can point at the first index that
        // differs.
        QStringList got;
        for (int i = 0; i < combo->count(); ++i) got << combo->itemText(i);
        QCOMPARE(got, items);
        QVERIFY2(!combo->isEditable(), "drop-down lists are pick-only");
    }

    // Every drop-down list of both pages is pick-only.
    void noFreeTyping() {
        TWindowFixture f;
        // Searching by type also reaches lists that have no row in items_data(), such as
        // cbbttsModType and cbbpreviewModType, and a list added later is covered without touching
        // this test.
        for (QComboBox* combo : f.window->findChildren<QComboBox*>())
            QVERIFY2(!combo->isEditable(), qPrintable(combo->objectName()));
    }

    void passwordBoxesMask() {
        TWindowFixture f;
        // Masking is checked box by box because it does not follow from the content: Edit3 and
        // Edit4 both hold 32 hexadecimal digits, yet only Edit4 hides them.
        for (const char* name : {"edtOldPass", "edtNewPass", "Edit4", "Edit5"})
            QCOMPARE(f.find<QLineEdit>(name)->echoMode(), QLineEdit::Password);
        QCOMPARE(f.find<QLineEdit>("edtIP")->echoMode(), QLineEdit::Normal);
        QCOMPARE(f.find<QLineEdit>("Edit3")->echoMode(), QLineEdit::Normal);
        // the hidden page's sample application values: 32 upper-case hexadecimal digits
        for (const char* name : {"Edit2", "Edit3", "Edit4"})
            QVERIFY(QRegularExpression("^[0-9A-F]{32}$").match(f.find<QLineEdit>(name)->text()).hasMatch());
        // BitBtn23 is "disconnect" and BitBtn22 "connect". In a new window there is nothing to
        // disconnect, so only the second can be pressed.
        QVERIFY(!f.find<QPushButton>("BitBtn23")->isEnabled());
        QVERIFY(f.find<QPushButton>("BitBtn22")->isEnabled());
    }

    // Below the bottom edge of their group box: present, readable, keyboard-reachable, never seen.
    void outsideControlsUnseen() {
        TWindowFixture f;
        const QStringList unseen = {"ComboBox1",        "cbbttsMod", "edtshowNameMod",
                                    "cbbserialPortMod", "Memo2",     "BitBtn42"};
        for (const QString& name : unseen) {
            QWidget* w = f.find<QWidget>(name);
            // isVisible() stays true for a shown widget even when its parent clips it away
            // entirely; visibleRegion() is what tells whether any pixel can be seen. The first
            // must therefore hold and the second be empty. The rectangle test works because
            // geometry() is given in the parent's coordinates, the same ones as the parent's
            // rect().
            QVERIFY2(w->isVisible(), qPrintable(name));
            QVERIFY2(!w->parentWidget()->rect().intersects(w->geometry()), qPrintable(name));
            QVERIFY2(w->visibleRegion().isEmpty(), qPrintable(name));
            // Being off screen must not take a control out of the Tab order.
            QVERIFY2(w->focusPolicy() & Qt::TabFocus, qPrintable(name));
        }
        // their labels lie out there with them
        QStringList outsideLabels;
        // These labels are found by position, not by name, so one that slips out of its group box
        // by mistake turns up as an extra text in the comparison below.
        for (const char* group : {"GroupBox3", "GroupBox8"})
            for (QLabel* label : f.find<QWidget>(group)->findChildren<QLabel*>())
                if (!label->parentWidget()->rect().intersects(label->geometry()))
                    outsideLabels << label->text();
        // Sorting makes the result independent of the order in which the labels were created; the
        // expected list is written in sorted order for the same reason.
        outsideLabels.sort();
        QCOMPARE(outsideLabels, (QStringList{"串口模式", "名字模式", "文字", "自动重启", "语音合成"}));

        auto* old = f.find<QCheckBox>("CheckBox1");
        // Unlike the controls above, this one is hidden outright and not just clipped, so
        // isVisible() itself is false.
        QVERIFY(!old->isVisible());
        QCOMPARE(old->text(), QString("V2.9以前版本"));

        // every other control of the LAN page is on screen
        for (QWidget* w : f.find<QWidget>("TabSheet2")->findChildren<QWidget*>()) {
            // Unnamed widgets and those whose names begin with "qt_" are inner parts that Qt
            // creates, such as scroll area viewports. Hidden widgets are passed over too, which
            // covers CheckBox1.
            if (w->objectName().isEmpty() || w->objectName().startsWith("qt_") || !w->isVisible()) continue;
            const bool outside = !w->parentWidget()->rect().intersects(w->geometry());
            if (unseen.contains(w->objectName()) || (qobject_cast<QLabel*>(w) && outside)) continue;
            // the start picker's own label lies under the check box that carries the same words
            if (qobject_cast<QLabel*>(w) && Reading(w) == "开始时间") continue;
            // The editor inside a date, time or number box belongs to that box, which is checked
            // in its own right.
            if (qobject_cast<QAbstractSpinBox*>(w->parentWidget())) continue;
            QVERIFY2(!w->visibleRegion().isEmpty(), qPrintable(w->objectName()));
        }
    }

    // Every label that shows on the LAN page has the width its text needs, measured on the window as
    // drawn; the "ms" after 开门延时 was cut off.
    void labelsShowTheirWholeText() {
        TWindowFixture f;
        // Drawing the window once makes Qt settle pending layout and style work, so the widths
        // measured below are the ones on screen.
        QVERIFY(!f.window->grab().isNull());
        QStringList clipped;
        for (QLabel* label : f.find<QWidget>("TabSheet2")->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->visibleRegion().isEmpty() || label->text().isEmpty()) continue;
            // Measured in the label's own font, which may differ from the window's, and compared
            // with contentsRect(), which leaves out frame and margins. A text that needs 21 pixels
            // in a 20 pixel rectangle is listed; one that fits exactly is not.
            const int needed = label->fontMetrics().horizontalAdvance(label->text());
            if (needed > label->contentsRect().width())
                clipped << QString("%1 \"%2\" needs %3, has %4")
                               .arg(label->objectName(), label->text())
                               .arg(needed)
                               .arg(label->contentsRect().width());
        }
        // Failing after the loop and not inside it lets one run report all the labels that are too
        // narrow.
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join("; ")));
        auto* ms = f.find<QLabel>("Label45");
        QCOMPARE(ms->text(), QString("ms"));
        QVERIFY(ms->fontMetrics().horizontalAdvance(ms->text()) <= ms->width());
    }

    void picturesAndLog() {
        TWindowFixture f;
        // Sizes are exact pixels. Each box must also start without a picture, so a default image
        // added to one of them would fail here.
        const QList<QPair<const char*, QSize>> boxes = {{"imgLogo", {105, 105}},
                                                        {"imgScreen", {167, 75}},
                                                        {"imgRecImg", {121, 88}},
                                                        {"imgFace", {131, 118}}};
        for (const auto& [name, size] : boxes) {
            auto* box = f.find<TPictureBox>(name);
            QCOMPARE(box->size(), size);
            QVERIFY(box->Empty());
        }
        QCOMPARE(f.find<QWidget>("BitBtn46")->size(), QSize(85, 43));
        auto* log = f.find<QPlainTextEdit>("mmoOffline");
        // Both bars are to show even while the log is empty, so its text area keeps its size when
        // lines arrive.
        QCOMPARE(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(f.find<QLabel>("Label1") != nullptr);
        // the label of the person id is drawn in red
        bool red = false;
        // Only direct children are searched, so a label with the same words in a group box nested
        // inside this one cannot decide the result. If no label matches, the flag stays false and
        // the test fails.
        for (QLabel* label :
             f.find<QWidget>("GroupBox9")->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
            if (label->text() == "人员ID")
                red = label->palette().color(QPalette::WindowText) == QColor(Qt::red);
        QVERIFY(red);
    }

    // Numbers are x, y, width and height within the group's own parent, so not all rows share one
    // origin: GroupBox13 and GroupBox2 overlap on paper but sit on different pages. Neighbours
    // depend on each other: GroupBox7 starts at 303 and is 160 high, which ends it at 463, just
    // where GroupBox9 begins. Making one taller means moving the next.
    void groupPlaces_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QRect>("place");
        QTest::newRow("GroupBox2") << "GroupBox2" << QRect(3, -1, 209, 219);
        QTest::newRow("GroupBox1") << "GroupBox1" << QRect(3, 219, 208, 82);
        QTest::newRow("GroupBox3") << "GroupBox3" << QRect(218, -1, 759, 155);
        QTest::newRow("GroupBox6") << "GroupBox6" << QRect(217, 155, 220, 63);
        QTest::newRow("GroupBox5") << "GroupBox5" << QRect(217, 219, 220, 82);
        QTest::newRow("GroupBox4") << "GroupBox4" << QRect(443, 155, 231, 147);
        QTest::newRow("GroupBox8") << "GroupBox8" << QRect(680, 155, 297, 147);
        QTest::newRow("GroupBox7") << "GroupBox7" << QRect(3, 303, 372, 160);
        QTest::newRow("GroupBox11") << "GroupBox11" << QRect(381, 303, 293, 160);
        QTest::newRow("GroupBox19") << "GroupBox19" << QRect(681, 303, 296, 105);
        QTest::newRow("GroupBox12") << "GroupBox12" << QRect(680, 408, 297, 304);
        QTest::newRow("GroupBox9") << "GroupBox9" << QRect(3, 463, 671, 249);
        QTest::newRow("GroupBox10") << "GroupBox10" << QRect(3, 101, 361, 142);
        QTest::newRow("GroupBox20") << "GroupBox20" << QRect(370, 11, 295, 144);
        QTest::newRow("GroupBox21") << "GroupBox21" << QRect(370, 155, 295, 88);
        QTest::newRow("GroupBox13") << "GroupBox13" << QRect(3, 0, 334, 169);
        QTest::newRow("GroupBox15") << "GroupBox15" << QRect(343, 0, 470, 225);
        QTest::newRow("GroupBox16") << "GroupBox16" << QRect(343, 231, 470, 362);
        QTest::newRow("GroupBox17") << "GroupBox17" << QRect(3, 175, 334, 206);
        QTest::newRow("GroupBox18") << "GroupBox18" << QRect(3, 387, 334, 206);
        QTest::newRow("GroupBox14") << "GroupBox14" << QRect(819, 0, 252, 593);
    }
    void groupPlaces() {
        QFETCH(QString, group);
        QFETCH(QRect, place);
        TWindowFixture f;
        QCOMPARE(f.find<QGroupBox>(group)->geometry(), place);
    }

    // The time boxes keep their colons and read blanks where nothing was typed; an hour of one digit
    // reads with a leading blank, and the box shows that reading once the user leaves it.
    void maskedTimeBoxes_data() {
        QTest::addColumn<QString>("typed");  // "" clears the box
        QTest::addColumn<QString>("reads");
        // Digits fill the places from the left and step over the fixed colons: 08, then 30, then
        // 00.
        QTest::newRow("two-digit hour") << "083000"
                                        << "08:30:00";
        QTest::newRow("empty") << ""
                               << "  :  :  ";
        // The mask has six places, so the first six of the eleven digits are kept and the rest
        // dropped.
        QTest::newRow("too long") << "12345678901"
                                  << "12:34:56";
        // The typed colon ends the hour after one digit. The 8 must end up in the second place
        // with a blank before it, not read as "8 ".
        QTest::newRow("one-digit hour") << "8:30:00"
                                        << " 8:30:00";
        QTest::newRow("one-digit hour, blank typed") << " 83000"
                                                     << " 8:30:00";
        QTest::newRow("one-digit hour only") << "8:"
                                             << " 8:  :  ";
        // Two digits fill the hour, and the places never reached read as blanks between the
        // colons.
        QTest::newRow("half-typed") << "12"
                                    << "12:  :  ";
    }
    void maskedTimeBoxes() {
        QFETCH(QString, typed);
        QFETCH(QString, reads);
        TWindowFixture f;
        auto* box = f.find<TMaskEdit>("MaskEdit3");
        f.type("MaskEdit3", typed);
        // Read while the box still has the focus: Text() must already give the final form,
        // whatever the box itself shows at that moment.
        QCOMPARE(box->Text(), reads);
        // Moving the focus elsewhere is what makes the box redraw its text. After "8:30:00" it
        // must show " 8:30:00", and the reading must be the same as before the move.
        f.find<QLineEdit>("edtPersonID")->setFocus();
        QCOMPARE(box->displayText(), reads);
        QCOMPARE(box->Text(), reads);
    }

    // A new window shows the defaults again, whatever the previous one was given.
    void nothingSurvivesTheWindow() {
        {
            // The inner block destroys this window before the next is built, so anything found in
            // the second must have outlived the first. Address, list choice and connection button
            // are all changed to give leftovers a chance to show.
            TWindowFixture f;
            f.type("edtIP", "10.0.0.9");
            f.choose("cbbScreenOrt", "竖屏");
            f.click("BitBtn48");
        }
        TWindowFixture f;
        QCOMPARE(f.find<QLineEdit>("edtIP")->text(), QString("192.168.1.185"));
        QCOMPARE(f.find<QComboBox>("cbbScreenOrt")->currentText(), QString("横屏"));
        QCOMPARE(f.find<QPushButton>("BitBtn48")->text(), QString("创建连接"));
        // The button pressed in the first window must leave no client behind in the new one.
        QVERIFY(!f.window->Vantor);
    }

    // The picture choosers offer the one filter of the open dialog.
    void openDialogFilter() {
        TWindowFixture f;
        f.click("BitBtn45");
        f.click("BitBtn75");
        // The fixture records the filter of each open dialog in order, so two equal entries prove
        // that both buttons asked and used the same one.
        QCOMPARE(f.dialogs->filters, (QStringList{"图片|*.jpg;*.jpeg;*.bmp", "图片|*.jpg;*.jpeg;*.bmp"}));
        // The bar parts the name from its patterns and semicolons part the patterns; Qt wants the
        // patterns in brackets after the name, with blanks between them.
        QCOMPARE(FileDialogFilter("图片|*.jpg;*.jpeg;*.bmp"), QString("图片 (*.jpg *.jpeg *.bmp)"));
        // No file was handed to either chooser, and leaving one without a file must not raise an
        // error message.
        QVERIFY(f.dialogs->errors.isEmpty());
    }
};

// Supplies main() with an application object, which widgets need. The class with Q_OBJECT is
// declared in a source file, not a header, so its generated moc code has to be included below it.
QTEST_MAIN(WindowLayoutTest)
#include "test_window_layout.moc"

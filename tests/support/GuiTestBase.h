#pragma once
// Drives the real main window under the offscreen platform: the test types into the real boxes and
// clicks the real buttons. Every dialog is answered by TFakeDialogs, so nothing modal ever blocks.
// Header-only: it needs the window library, which only the window tests link.
#include <QtTest>
#include <QtWidgets>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FakeServer.h"
#include "app/DialogService.h"
#include "app/FaceOpenDemo.h"

namespace testsupport {

// Remembers what the window asked and answers at once.
class TFakeDialogs : public TDialogService {
public:
    QStringList messages;           // ShowMessage texts
    QStringList errors;             // standard error box texts
    QStringList filters;            // the filter of each file dialog shown
    QStringList files;              // answers to the file dialogs, in order; none left means cancel
    QStringList saveFilters;        // the filter of each save dialog shown
    QStringList saves;              // answers to the save dialogs, in order; none left means cancel
    QStringList questions;          // Ask texts
    QList<bool> answers;            // answers to the questions, in order; none left means No
    QStringList folders;            // answers to the folder dialogs, in order; none left means cancel
    QStringList choiceQuestions;    // Choose texts
    QList<int> choices;             // answers to them, in order; none left means 取消 (-1)
    QStringList passwordQuestions;  // AskPassword texts
    QStringList passwords;          // answers to them, in order; none left means cancel
    int offeredForAll = 0;          // AskPassword calls that offered "同一密码用于所有选中终端"
    QList<bool> forAll;             // whether it is ticked, in order; none left means not

    void ShowMessage(QWidget*, const QString& text) override { messages << text; }
    void ShowError(QWidget*, const QString& text) override { errors << text; }
    bool Ask(QWidget*, const QString& text) override {
        questions << text;
        return !answers.isEmpty() && answers.takeFirst();
    }
    int Choose(QWidget*, const QString& text, const QStringList&) override {
        choiceQuestions << text;
        return choices.isEmpty() ? -1 : choices.takeFirst();
    }
    QString OpenFile(QWidget*, const QString& filter) override {
        filters << filter;
        return files.isEmpty() ? QString() : files.takeFirst();
    }
    QString SaveFile(QWidget*, const QString& filter) override {
        saveFilters << filter;
        return saves.isEmpty() ? QString() : saves.takeFirst();
    }
    QString ChooseFolder(QWidget*, const QString&) override {
        return folders.isEmpty() ? QString() : folders.takeFirst();
    }
    std::optional<QString> AskPassword(QWidget*, const QString& text, bool* all) override {
        passwordQuestions << text;
        if (all) {
            ++offeredForAll;
            *all = !forAll.isEmpty() && forAll.takeFirst();
        }
        if (passwords.isEmpty()) return std::nullopt;
        return passwords.takeFirst();
    }
};

// Decodes an application/x-www-form-urlencoded body into its pairs, in order.
inline std::vector<std::pair<QString, QString>> FormFields(const std::string& body) {
    std::vector<std::pair<QString, QString>> fields;
    if (body.empty()) return fields;
    for (const QByteArray& pair : QByteArray::fromStdString(body).split('&')) {
        const int eq = pair.indexOf('=');
        auto decode = [](QByteArray s) { return QUrl::fromPercentEncoding(s.replace('+', ' ')); };
        fields.emplace_back(decode(pair.left(eq)), eq < 0 ? QString() : decode(pair.mid(eq + 1)));
    }
    return fields;
}

inline QString FormField(const std::string& body, const QString& name) {
    for (const auto& [n, v] : FormFields(body))
        if (n == name) return v;
    return {};
}

inline QStringList FormNames(const std::string& body) {
    QStringList names;
    for (const auto& field : FormFields(body)) names << field.first;
    return names;
}

class TWindowFixture {
public:
    TFakeDialogs* dialogs;  // owned by the dialog service while the fixture lives
    std::unique_ptr<TfrmFaceOpenDemo> window;

    TWindowFixture() : dialogs(new TFakeDialogs) {
        previous_ = SetDialogs(std::unique_ptr<TDialogService>(dialogs));
        window = std::make_unique<TfrmFaceOpenDemo>();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) qWarning("the window was not exposed");
    }
    ~TWindowFixture() {
        window.reset();
        SetDialogs(std::move(previous_));
    }
    TWindowFixture(const TWindowFixture&) = delete;
    TWindowFixture& operator=(const TWindowFixture&) = delete;

    template <class T = QWidget>
    T* find(const QString& name) const {
        T* w = window->findChild<T*>(name);
        if (!w) qFatal("no control %s", qPrintable(name));
        return w;
    }

    void click(const QString& button) const {
        QTest::mouseClick(find<QAbstractButton>(button), Qt::LeftButton);
    }

    // Replaces the box's text by typing, as a person would.
    void type(const QString& box, const QString& text) const {
        auto* edit = find<QLineEdit>(box);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        TypeInto(edit, text);
    }

    // Key presses carrying each character, CJK included (QTest::keyClicks knows ASCII only).
    static void TypeInto(QWidget* widget, const QString& text) {
        for (const QChar ch : text) {
            if (ch.unicode() < 128)
                QTest::keyClick(widget, ch.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    }

    // Picks an item of a drop-down list with the keyboard.
    void choose(const QString& list, const QString& item) const {
        auto* combo = find<QComboBox>(list);
        const int index = combo->findText(item);
        if (index < 0) qFatal("%s has no item %s", qPrintable(list), qPrintable(item));
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Home);
        for (int i = 0; i < index; ++i) QTest::keyClick(combo, Qt::Key_Down);
    }

    QString logText() const {
        window->FlushLog();  // entries of a burst still held back
        return find<QPlainTextEdit>("mmoOffline")->toPlainText();
    }
    QStringList logLines() const {
        const QString text = logText();
        return text.isEmpty() ? QStringList() : text.split('\n');
    }
    // Waits until the log holds at least `count` lines.
    bool waitLog(int count, int timeoutMs = 10000) const {
        return QTest::qWaitFor([&] { return logLines().size() >= count; }, timeoutMs);
    }
    // Waits until no command runs or waits.
    bool waitIdle(int timeoutMs = 10000) const {
        return QTest::qWaitFor(
            [&] {
                return !window->Vantor ||
                       (window->Vantor->Running().isEmpty() && window->Vantor->Waiting() == 0);
            },
            timeoutMs);
    }

    // Points the window at a terminal and presses "创建连接".
    void connectTo(const std::string& address) const {
        type("edtIP", QString::fromStdString(address));
        click("BitBtn48");
    }

private:
    std::unique_ptr<TDialogService> previous_;
};

// Holds the window's client inside a job of the test's own until released, so that commands pressed
// meanwhile can only wait. Declared after the window's fixture it also releases on the way out, so a
// failed check never leaves the window's close waiting for the worker.
class THeldWorker {
public:
    explicit THeldWorker(const TWindowFixture& f, const QString& name = QStringLiteral("held")) {
        f.window->Submit(name, [release = release_](TVantor&) -> TCommandRunner::TGuiStep {
            while (!*release) QThread::msleep(5);
            return {};
        });
    }
    ~THeldWorker() { release(); }
    THeldWorker(const THeldWorker&) = delete;
    THeldWorker& operator=(const THeldWorker&) = delete;
    void release() { *release_ = true; }

private:
    std::shared_ptr<std::atomic<bool>> release_ = std::make_shared<std::atomic<bool>>(false);
};

// The request of "远程开门", the command that proves nothing went out before it.
inline const QString kMarkerTarget = QStringLiteral("/device/openDoorControl");

// After a step that must send nothing: presses "远程开门", which has to go out, and returns the targets the
// terminal saw once it has been answered. The client runs its commands one at a time in the order they
// were queued, so anything the step had queued would stand before the marker.
inline QStringList SentUpToMarker(const TWindowFixture& f, const FakeServer& terminal) {
    auto targets = [&terminal] {
        QStringList out;
        for (const RecordedRequest& r : terminal.requests()) out << QString::fromStdString(r.target);
        return out;
    };
    f.click("BitBtn78");
    // A marker that never arrives shows as its absence from the list.
    if (QTest::qWaitFor([&] { return targets().contains(kMarkerTarget); }, 10000) && !f.waitIdle())
        qWarning("the marker's answer never reached the window");
    return targets();
}

}  // namespace testsupport

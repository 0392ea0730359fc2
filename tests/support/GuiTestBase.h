#pragma once
// Drives the real main window under the offscreen platform: the test types into the real boxes and
// clicks the real buttons. Every dialog is answered by TFakeDialogs, so nothing modal ever blocks.
// Header-only: it needs the window library, which only the window tests link.
#include <QtTest>
#include <QtWidgets>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/DialogService.h"
#include "app/FaceOpenDemo.h"

namespace testsupport {

// Remembers what the window asked and answers at once.
class TFakeDialogs : public TDialogService {
public:
    QStringList messages;  // ShowMessage texts
    QStringList errors;    // standard error box texts
    QStringList filters;   // the filter of each file dialog shown
    QStringList files;     // answers to the file dialogs, in order; none left means cancel

    void ShowMessage(QWidget*, const QString& text) override { messages << text; }
    void ShowError(QWidget*, const QString& text) override { errors << text; }
    QString OpenFile(QWidget*, const QString& filter) override {
        filters << filter;
        return files.isEmpty() ? QString() : files.takeFirst();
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

}  // namespace testsupport

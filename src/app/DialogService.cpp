/*
 * Puts the console's modal boxes and file choosers behind one replaceable service object. Callers
 * reach it through Dialogs(), which hands out whatever Current() holds; SetDialogs swaps that
 * object, so a test's subclass can answer in place of a real window. The file dialogs pass their
 * filters through FileDialogFilter on the way to Qt. Apart from the service, LoadQtChinese
 * installs a translator that answers only for the contexts of Qt's own dialogs and controls.
 */
#include "app/DialogService.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>
#include <QPushButton>
#include <QTranslator>

namespace {
// Returns the owning pointer by reference, so SetDialogs can replace what it holds. It is built on
// first use with the real dialogs, so Dialogs() has something to dereference even if SetDialogs
// was never called.
std::unique_ptr<TDialogService>& Current() {
    static std::unique_ptr<TDialogService> service = std::make_unique<TDialogService>();
    return service;
}

QString Title() {
    const QString name = QApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("FaceOpenDemo") : name;
}
}  // namespace

void TDialogService::ShowMessage(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, Title(), text, QMessageBox::Ok, parent);
    box.exec();
}

void TDialogService::ShowError(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Critical, Title(), text, QMessageBox::Ok, parent);
    box.exec();
}

QString TDialogService::OpenFile(QWidget* parent, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), FileDialogFilter(filter));
}

bool TDialogService::Ask(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, QApplication::applicationName(), text) == QMessageBox::Yes;
}

int TDialogService::Choose(QWidget* parent, const QString& text, const QStringList& choices) {
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(), text, QMessageBox::NoButton,
                    parent);
    // Holds the choice buttons in the caller's order, whatever order the platform lays them out
    // in. The cancel button stays out of the list, which is what makes its index -1.
    QList<QAbstractButton*> buttons;
    for (const QString& choice : choices) buttons << box.addButton(choice, QMessageBox::AcceptRole);
    QAbstractButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    // With no choices the list has no front; then only the cancel button is shown.
    if (!buttons.isEmpty()) box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
    // Esc and the close box count as this button, so they also end in -1.
    box.setEscapeButton(cancel);
    box.exec();
    // For choices {A, B}, pressing B gives 1, and the cancel button, not being in the list, gives
    // -1.
    return static_cast<int>(buttons.indexOf(box.clickedButton()));
}

QString TDialogService::SaveFile(QWidget* parent, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, QString(), QString(), FileDialogFilter(filter));
}

QString TDialogService::ChooseFolder(QWidget* parent, const QString& title) {
    return QFileDialog::getExistingDirectory(parent, title);
}

std::optional<QString> TDialogService::AskPassword(QWidget* parent, const QString& text, bool* forAll) {
    // QInputDialog::getText has no place for a tick box, so this case builds its own dialog. The
    // controls are children of the dialog on the stack and go with it.
    if (forAll) {
        QDialog dialog(parent);
        dialog.setWindowTitle(QApplication::applicationName());
        auto* label = new QLabel(text, &dialog);
        auto* edit = new QLineEdit(&dialog);
        edit->setEchoMode(QLineEdit::Password);
        auto* all = new QCheckBox(QStringLiteral("同一密码用于所有选中终端"), &dialog);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        auto* layout = new QVBoxLayout(&dialog);
        for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(edit),
                           static_cast<QWidget*>(all), static_cast<QWidget*>(buttons)})
            layout->addWidget(w);
        // Cancelling leaves *forAll as the caller set it.
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        *forAll = all->isChecked();
        return edit->text();
    }
    // Tells a cancelled box from an empty password that was confirmed: getText gives an empty
    // string for both, but only the first becomes nullopt.
    bool ok = false;
    const QString password = QInputDialog::getText(parent, QApplication::applicationName(), text,
                                                   QLineEdit::Password, QString(), &ok);
    if (!ok) return std::nullopt;
    return password;
}

TDialogService& Dialogs() {
    return *Current();
}

// The old service is moved out first and its ownership goes to the caller, who can pass it back
// later to restore it. A null `service` puts the real dialogs back, so Current() is not left
// empty. References taken earlier from Dialogs() still mean the old service and last only as long
// as the returned pointer is kept.
std::unique_ptr<TDialogService> SetDialogs(std::unique_ptr<TDialogService> service) {
    auto previous = std::move(Current());
    Current() = service ? std::move(service) : std::make_unique<TDialogService>();
    return previous;
}

QString FileDialogFilter(const QString& filter) {
    const QStringList parts = filter.split('|');
    QStringList entries;
    // Takes the parts in pairs, description then patterns: "A|*.x;*.y|B|*.z" splits into four
    // parts and gives "A (*.x *.y);;B (*.z)". A last part without a partner is dropped, so text
    // with no '|' gives an empty filter.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        entries << QStringLiteral("%1 (%2)").arg(parts[i],
                                                 parts[i + 1].split(';', Qt::SkipEmptyParts).join(' '));
    return entries.join(QStringLiteral(";;"));
}

namespace {

// Qt's catalogue for its dialogs and their controls only: the texts of errors (files, sockets) that the
// console prints stay as Qt gives them.
class TQtDialogCatalogue : public QTranslator {
public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        static const QStringList kContexts = {
            "QFileDialog",  "QFileSystemModel",   "QPlatformTheme",   "QMessageBox", "QDialogButtonBox",
            "QLineEdit",    "QWidgetTextControl", "QAbstractSpinBox", "QScrollBar",  "QInputDialog",
            "QColorDialog", "QFontDialog",        "QDockWidget",      "QShortcut"};
        // A null string tells Qt that this translator has no answer, so it goes on to the next one
        // or to the source text. That keeps error texts from other contexts untranslated.
        if (!kContexts.contains(QLatin1String(context))) return {};
        return QTranslator::translate(context, sourceText, disambiguation, n);
    }
};

}  // namespace

// The application is the catalogue's parent because installing a translator does not hand over
// ownership, and it must live as long as it is installed. If loading or installing fails, it is
// deleted at once.
bool LoadQtChinese(QCoreApplication& app) {
    auto* catalogue = new TQtDialogCatalogue(&app);
    if (catalogue->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(catalogue))
        return true;
    delete catalogue;
    return false;
}

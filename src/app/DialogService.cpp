#include "app/DialogService.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace {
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

QString TDialogService::SaveFile(QWidget* parent, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, QString(), QString(), FileDialogFilter(filter));
}

TDialogService& Dialogs() {
    return *Current();
}

std::unique_ptr<TDialogService> SetDialogs(std::unique_ptr<TDialogService> service) {
    auto previous = std::move(Current());
    Current() = service ? std::move(service) : std::make_unique<TDialogService>();
    return previous;
}

QString FileDialogFilter(const QString& filter) {
    const QStringList parts = filter.split('|');
    QStringList entries;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        entries << QStringLiteral("%1 (%2)").arg(parts[i],
                                                 parts[i + 1].split(';', Qt::SkipEmptyParts).join(' '));
    return entries.join(QStringLiteral(";;"));
}

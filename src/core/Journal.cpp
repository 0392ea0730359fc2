#include "core/Journal.h"

#include "core/ActivityText.h"

namespace vantor {

bool TJournal::Open(const QString& path, QString& error) {
    const std::lock_guard lock(mu_);
    if (file_.isOpen()) file_.close();
    file_.setFileName(path);
    // Unbuffered: each line reaches the system as soon as it is written.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        error = QStringLiteral("无法打开记录文件 %1：%2").arg(path, file_.errorString());
        return false;
    }
    return true;
}

bool TJournal::IsOpen() const {
    const std::lock_guard lock(mu_);
    return file_.isOpen();
}

bool TJournal::Write(const TActivity& activity, QString& error) {
    // The line is made outside the lock; only the write is serialised.
    const QByteArray line = ActivityJsonLine(activity) + '\n';
    const std::lock_guard lock(mu_);
    if (!file_.isOpen()) return true;
    if (file_.write(line) != line.size()) {
        error = QStringLiteral("无法写入记录文件 %1：%2").arg(file_.fileName(), file_.errorString());
        file_.close();
        return false;
    }
    return true;
}

void TJournal::Close() {
    const std::lock_guard lock(mu_);
    file_.close();
}

}  // namespace vantor

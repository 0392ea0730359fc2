#pragma once
// The cloud page as the window keeps it between clicks: the input boxes, the fields token and taskId, and
// what the user saw (Memo1, Edit5, message boxes, error boxes).
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

#include "cloudpage/CloudPage.h"

namespace pagetest {

using namespace vantor::cloudpage;

struct Page {
    TCloudPageSettings settings;
    TPageInputs in{"v1", "APP", "KEY", "SECRET", "", ""};
    QStringList memo;
    QString edit5;
    QStringList boxes;
    QStringList errors;

    void apply(const TClickResult& r) {
        for (const auto& line : r.memoLines) memo << QString::fromStdString(line);
        if (r.token) {
            in.token = *r.token;
            edit5 = QString::fromStdString(*r.token);
        }
        if (r.taskId) in.taskId = *r.taskId;
        if (!r.message.empty()) boxes << QString::fromStdString(r.message);
        if (!r.error.empty()) errors << QString::fromStdString(r.error);
    }
    void click(TCloudButton id) { apply(Click(id, in, settings)); }
    bool silent() const { return memo.isEmpty() && boxes.isEmpty() && errors.isEmpty(); }
};

// Name=value pairs of a form body, decoded (plus as space, %XX as byte).
inline std::vector<std::pair<QByteArray, QByteArray>> FormPairs(const std::string& body) {
    const auto decode = [](QByteArray s) { return QByteArray::fromPercentEncoding(s.replace('+', ' ')); };
    std::vector<std::pair<QByteArray, QByteArray>> out;
    if (body.empty()) return out;
    for (const QByteArray& pair : QByteArray::fromStdString(body).split('&')) {
        const qsizetype eq = pair.indexOf('=');
        out.emplace_back(decode(pair.left(eq)), eq < 0 ? QByteArray() : decode(pair.mid(eq + 1)));
    }
    return out;
}

inline QByteArrayList FormNames(const std::string& body) {
    QByteArrayList names;
    for (const auto& [n, v] : FormPairs(body)) names << n;
    return names;
}

inline QByteArray FormValue(const std::string& body, const QByteArray& name) {
    for (const auto& [n, v] : FormPairs(body))
        if (n == name) return v;
    return {};
}

}  // namespace pagetest

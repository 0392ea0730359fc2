#include "link/TestRecord.h"

#include <QDateTime>
#include <QLocale>

#include "core/Fields.h"
#include "core/JsonText.h"

namespace vantor {

namespace {

// Qt's long time form names the time zone ("t"); the date-time text we send has none.
QString TimeFormatWithoutZone(QString format) {
    QString out;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'') quoted = !quoted;
        if (!quoted && c == u't') continue;
        out += c;
    }
    return out.simplified();
}

}  // namespace

std::string DefaultDateTimeText() {
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    const QString date = locale.toString(now.date(), QLocale::ShortFormat);
    const QString time =
        locale.toString(now.time(), TimeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)));
    return (date + u' ' + time).toStdString();
}

bool PostTestRecord(THttpClient& http, const std::string& url, const std::string& deviceKey,
                    const std::string& personGuid, const std::string& showTime) {
    try {
        TFieldList fields;
        fields.Set("deviceKey", deviceKey);
        fields.Set("personGuid", personGuid);
        fields.Set("showTime", showTime);
        std::string reply, error;
        if (!http.Request(THttpVerb::Post, url, FormBody(fields), reply, error)) return false;
        const std::string text = SanitizeUtf8(reply);
        if (text.empty()) return false;
        Json parsed;
        return ParseJson(text, parsed, error);  // nothing of it is used
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace vantor

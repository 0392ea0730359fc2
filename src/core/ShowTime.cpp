/*
 * Renders a zone-less date-time in a Qt locale's own style: the value is split into calendar
 * fields, then date and time are formatted separately and joined. The time pattern loses its zone
 * fields before Qt sees it, because a QTime has no zone to print. RegionalDateTimeText takes the
 * same path with the default QLocale.
 */
#include "core/ShowTime.h"

#include <QDate>
#include <QLocale>
#include <QTime>

namespace vantor {

namespace {

// Drops the zone fields ("t", "tt", ...) outside quoted text, with the blank that separated each from its
// neighbour.
QString WithoutZone(const QString& format) {
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\'') quoted = !quoted;
        if (quoted || c != u't') {
            out += c;
            continue;
        }
        while (i + 1 < format.size() && format[i + 1] == u't') ++i;
        // One neighbouring blank goes with the field: "HH:mm:ss t" becomes "HH:mm:ss", and "t
        // HH:mm" becomes "HH:mm".
        if (out.endsWith(u' '))
            out.chop(1);
        else if (i + 1 < format.size() && format[i + 1] == u' ')
            ++i;
    }
    return out.trimmed();
}

}  // namespace

std::string LocaleDateTimeText(const QLocale& locale, TDateTime t) {
    const DateTimeParts p = SplitDateTime(t);
    const QDate date(p.year, static_cast<int>(p.month), static_cast<int>(p.day));
    const QTime time(p.hour, p.minute, p.second, p.msec);
    const QString text = locale.toString(date, locale.dateFormat(QLocale::ShortFormat)) + u' ' +
                         locale.toString(time, WithoutZone(locale.timeFormat(QLocale::LongFormat)));
    return text.toStdString();
}

std::string RegionalDateTimeText(TDateTime t) {
    return LocaleDateTimeText(QLocale(), t);
}

}  // namespace vantor

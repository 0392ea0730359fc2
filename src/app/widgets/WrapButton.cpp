/*
 * Has the style draw the push button without its caption, then draws the caption itself, wrapped,
 * inside the style's contents area.
 */
#include "app/widgets/WrapButton.h"

#include <QFontMetrics>
#include <QRegularExpression>
#include <QStyleOptionButton>
#include <QStylePainter>

TWrapButton::TWrapButton(QWidget* parent) : QPushButton(parent) {}

void TWrapButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Cleared in the option only; text() keeps the caption, and the style would otherwise draw it
    // under the wrapped one.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);

    const QRect area =
        style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).adjusted(2, 0, -2, 0);
    // A caption too wide for one line breaks at its blanks first, then wherever it has to.
    QString caption = text().simplified();
    // Each run of blanks becomes a line break, so "a b c" takes three lines even where two words
    // would fit on one.
    if (fontMetrics().horizontalAdvance(caption) > area.width())
        caption = text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).join('\n');
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, caption);
}

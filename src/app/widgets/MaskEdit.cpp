#include "app/widgets/MaskEdit.h"

TMaskEdit::TMaskEdit(QWidget* parent) : QLineEdit(parent) {
    setInputMask(QStringLiteral("09:99:99; "));
    setMaxLength(8);
}

QString TMaskEdit::Text() const {
    QString text = displayText();
    // Typing "8:" fills the hour's first place and skips the second; the optional digit is the first one,
    // so the blank belongs in front.
    if (text.size() >= 2 && text[0].isDigit() && text[1] == u' ') {
        text[1] = text[0];
        text[0] = u' ';
    }
    return text;
}

void TMaskEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    const QString reading = Text();
    if (reading != displayText()) setText(reading);
}

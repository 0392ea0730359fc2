#include "app/widgets/MaskEdit.h"

TMaskEdit::TMaskEdit(QWidget* parent) : QLineEdit(parent) {
    setInputMask(QStringLiteral("09:99:99; "));
    setMaxLength(8);
}

QString TMaskEdit::Text() const {
    return displayText();
}

#pragma once
// The time-of-day box: hours (first digit optional), minutes and seconds, the colons kept in the text.
// Read it with Text(): an empty box reads "  :  :  ".
#include <QLineEdit>

class TMaskEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TMaskEdit(QWidget* parent = nullptr);

    // The box as it reads, blanks included; QLineEdit::text() would drop the blanks.
    QString Text() const;
};

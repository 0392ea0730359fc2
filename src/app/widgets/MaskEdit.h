#pragma once
// The time-of-day box: hours (first digit optional), minutes and seconds, the colons kept in the text.
// Read it with Text(): an empty box reads "  :  :  ", an hour of one digit reads with a leading blank.
#include <QLineEdit>

class TMaskEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TMaskEdit(QWidget* parent = nullptr);

    // The box as it reads, blanks included; QLineEdit::text() would drop the blanks. An hour of one digit
    // reads " 8", however it was typed: "8:30:00" leaves the blank after the digit.
    QString Text() const;

protected:
    // Once the user leaves the box it shows what will be read from it.
    void focusOutEvent(QFocusEvent* event) override;
};

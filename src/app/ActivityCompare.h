#pragma once
// Two events of the activity view side by side: their requests above, their replies below, the lines that
// differ marked in both.
#include <QDialog>

#include "core/ActivityText.h"

class QPlainTextEdit;

class TActivityCompare : public QDialog {
    Q_OBJECT
public:
    // Shows the events as the view shows them: secrets masked unless `showSecrets`, JSON indented when
    // `pretty`. The dialog keeps copies: the view may drop the rows meanwhile.
    TActivityCompare(const vantor::TKeptActivity& left, const vantor::TKeptActivity& right, bool showSecrets,
                     bool pretty, QWidget* parent = nullptr);

private:
    QPlainTextEdit* Pane(const QString& name, const QString& placeholder);
};

/*
 * Builds a dialog that sets two exchanges next to each other and colours the lines in which they
 * differ. The constructor lays out four panes, turns both events into text with the same masking
 * and indenting, and hands requests and replies separately to CompareInto. That splits the texts
 * into lines, has them compared, and passes each side its own flags, which ShowMarked turns into
 * coloured lines.
 */
#include "app/ActivityCompare.h"

#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>

#include "core/LineDiff.h"

namespace {

// The four texts go into one arg() call, which fills the places in a single pass: a "%1" inside a
// source or outcome is left as it is.
QString Heading(const vantor::TKeptActivity& kept) {
    const vantor::TActivity& a = kept.event;
    return QStringLiteral("%1  %2  %3  %4")
        .arg(vantor::ActivityClockText(a.startedMs), a.source, a.target, a.outcome);
}

// Shows `text` in `pane` with the lines `marked` says differ on a coloured ground.
void ShowMarked(QPlainTextEdit* pane, const QStringList& lines, const std::vector<bool>& marked) {
    // The lines are joined with the same character they were split at, so text block i holds
    // lines[i] and flag i belongs to it.
    pane->setPlainText(lines.join(u'\n'));
    QList<QTextEdit::ExtraSelection> marks;
    QTextBlock block = pane->document()->firstBlock();
    for (size_t i = 0; i < marked.size() && block.isValid(); ++i, block = block.next()) {
        if (!marked[i]) continue;
        QTextEdit::ExtraSelection mark;
        // The cursor selects nothing; with FullWidthSelection its position is enough, so an empty
        // line can be marked too.
        mark.cursor = QTextCursor(block);
        mark.format.setBackground(QColor(255, 224, 224));
        mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        marks << mark;
    }
    pane->setExtraSelections(marks);
}

void CompareInto(QPlainTextEdit* left, QPlainTextEdit* right, const QString& leftText,
                 const QString& rightText) {
    // An empty text still splits into one empty line, so the comparison gets at least one line
    // from each side.
    const QStringList a = leftText.split(u'\n');
    const QStringList b = rightText.split(u'\n');
    const vantor::TLineDiff diff = vantor::DiffLines(a, b);
    ShowMarked(left, a, diff.left);
    ShowMarked(right, b, diff.right);
}

}  // namespace

TActivityCompare::TActivityCompare(const vantor::TKeptActivity& left, const vantor::TKeptActivity& right,
                                   bool showSecrets, bool pretty, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("dlgActivityCompare"));
    setWindowTitle(QStringLiteral("比较通信记录"));
    // The dialog frees itself when closed, so it has to be created with new and not used by the
    // caller after that.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* grid = new QGridLayout(this);
    auto* headingLeft = new QLabel(Heading(left), this);
    auto* headingRight = new QLabel(Heading(right), this);
    headingLeft->setObjectName(QStringLiteral("lblCompareA"));
    headingRight->setObjectName(QStringLiteral("lblCompareB"));
    QPlainTextEdit* requestLeft = Pane(QStringLiteral("mmoCompareRequestA"), QStringLiteral("请求"));
    QPlainTextEdit* requestRight = Pane(QStringLiteral("mmoCompareRequestB"), QStringLiteral("请求"));
    QPlainTextEdit* replyLeft = Pane(QStringLiteral("mmoCompareReplyA"), QStringLiteral("回复"));
    QPlainTextEdit* replyRight = Pane(QStringLiteral("mmoCompareReplyB"), QStringLiteral("回复"));
    grid->addWidget(headingLeft, 0, 0);
    grid->addWidget(headingRight, 0, 1);
    grid->addWidget(requestLeft, 1, 0);
    grid->addWidget(requestRight, 1, 1);
    grid->addWidget(replyLeft, 2, 0);
    grid->addWidget(replyRight, 2, 1);
    const vantor::TShownExchange a = vantor::ShownExchange(left, showSecrets, pretty);
    const vantor::TShownExchange b = vantor::ShownExchange(right, showSecrets, pretty);
    // Requests are compared only with requests and replies with replies, so a difference in one
    // does not shift the lines of the other.
    CompareInto(requestLeft, requestRight, a.request, b.request);
    CompareInto(replyLeft, replyRight, a.reply, b.reply);
    resize(1000, 700);
}

QPlainTextEdit* TActivityCompare::Pane(const QString& name, const QString& placeholder) {
    auto* pane = new QPlainTextEdit(this);
    pane->setObjectName(name);
    pane->setReadOnly(true);
    pane->setUndoRedoEnabled(false);
    pane->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    pane->setPlaceholderText(placeholder);
    return pane;
}

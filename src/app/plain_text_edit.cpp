#include "app/plain_text_edit.h"

#include <QMimeData>
#include <QTextCursor>

namespace vexlin {

void PlainTextEdit::insertFromMimeData(const QMimeData* source)
{
    if (!source || isReadOnly())
        return;
    // Asked for once: another program may take the clipboard over between two questions.
    const QString text = source->text();
    if (text.isEmpty())
        return;
    insertPlainText(text);
    ensureCursorVisible();
}

QString PlainTextEdit::text_between(qsizetype from, qsizetype to) const
{
    QTextCursor cursor(document());
    cursor.setPosition(int(from));
    cursor.setPosition(int(to), QTextCursor::KeepAnchor);
    QString text = cursor.selectedText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

QMimeData* PlainTextEdit::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    auto* data = new QMimeData;
    data->setText(text_between(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

}  // namespace vexlin

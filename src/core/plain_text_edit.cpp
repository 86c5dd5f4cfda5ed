#include "core/plain_text_edit.h"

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

QMimeData* PlainTextEdit::createMimeDataFromSelection() const
{
    // The selection's characters as they are, with LF between its lines.
    auto* data = new QMimeData;
    data->setText(textCursor().selectedText().replace(QChar::ParagraphSeparator, u'\n'));
    return data;
}

}  // namespace vexlin

#include "app/plain_text_edit.h"

#include <QMimeData>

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

}  // namespace vexlin

#include "app/plain_text_edit.h"

#include <QMimeData>
#include <QTextCursor>

#include <algorithm>

// The document's own text and its pieces: public Qt only hands the text out as one new string.
#include <QtGui/private/qtextdocument_p.h>

namespace vexlin {

PlainTextEdit::PlainTextEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    // Every change of the content, typed, undone, filled or cleared, comes through here (the edit
    // keeps the document it was made with).
    connect(document(), &QTextDocument::contentsChange, this, [this] { ++changes_; });
}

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

void PlainTextEdit::content_spans(qsizetype from, qsizetype to, const std::function<void(QStringView)>& sink) const
{
    const QTextDocumentPrivate& doc = *QTextDocumentPrivate::get(document());
    const QString buffer = doc.buffer();
    const char16_t* text = reinterpret_cast<const char16_t*>(buffer.constData());
    to = qMin(to, qsizetype(doc.length() - 1));
    if (from >= to)
        return;
    // Pieces that follow each other in the buffer too go out as one span: a file filled in, with
    // its lines and their separators appended in order, is a single span.
    const char16_t* span = nullptr;
    qsizetype span_size = 0;
    auto it = doc.find(int(from));
    for (qsizetype position = it.position(); !it.atEnd() && position < to; ++it) {
        const qsizetype size = it->size_array[0];
        const qsizetype begin = qMax(from, position) - position;
        const qsizetype end = qMin(to, position + size) - position;
        const char16_t* piece = text + it->stringPosition + begin;
        if (span && span + span_size == piece) {
            span_size += end - begin;
        } else {
            if (span)
                sink(QStringView(span, span_size));
            span = piece;
            span_size = end - begin;
        }
        position += size;
    }
    if (span)
        sink(QStringView(span, span_size));
}

QString PlainTextEdit::text_between(qsizetype from, qsizetype to) const
{
    to = qMin(to, qsizetype(document()->characterCount() - 1));
    if (from >= to)
        return {};
    QString text(to - from, Qt::Uninitialized);
    char16_t* const start = reinterpret_cast<char16_t*>(text.data());
    char16_t* out = start;
    content_spans(from, to, [&out](QStringView span) {
        // One unconditional store per unit: the compiler makes it eight or more at a time.
        out = std::transform(span.utf16(), span.utf16() + span.size(), out,
                             [](char16_t unit) { return unit == u'\u2029' ? u'\n' : unit; });
    });
    text.truncate(out - start);
    return text;
}

QMimeData* PlainTextEdit::createMimeDataFromSelection() const
{
    // Under X11 every selection is copied at once, to the primary selection; a copy of the same
    // selection right after it (of a whole 100 MB text: up to 0.3 s and 127 MiB more) shares its text.
    const QTextCursor cursor = textCursor();
    const qsizetype from = cursor.selectionStart();
    const qsizetype to = cursor.selectionEnd();
    auto* data = new QMimeData;
    if (last_copy_.data && last_copy_.from == from && last_copy_.to == to && last_copy_.changes == changes_)
        data->setText(last_copy_.data->text());
    else
        data->setText(text_between(from, to));
    last_copy_ = {data, from, to, changes_};
    return data;
}

}  // namespace vexlin

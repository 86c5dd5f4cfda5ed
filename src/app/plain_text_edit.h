#pragma once

#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStringView>

#include <functional>

namespace vexlin {

/// A QPlainTextEdit that exchanges plain text, and nothing else, with the clipboard, the X11
/// selection and drag and drop.
///
/// Qt's own insertion reads the first of the source's formats without looking whether there is
/// one, and under X11 a clipboard that nobody owns offers none: Ctrl+V (or a middle click) with
/// nothing copied crashed the program. It would also render a source that offers Markdown first,
/// where a plain text area wants the text as it is.
///
/// Qt's own copy makes a whole document of the selection, so that it can also offer it as HTML
/// and OpenDocument, and under X11 does so on every change of the selection, which becomes the
/// primary selection: selecting all of a 100 MB text froze the window for seconds and took
/// hundreds of megabytes. Here a copy is the selected text, characters as they are (a no-break
/// space stays one), with LF between lines.
class PlainTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit PlainTextEdit(QWidget* parent = nullptr);

    /// The text from position `from` to `to`, handed to `sink` as spans of the document's own text
    /// without a copy: there U+2029, the paragraph separator, stands for each line end. A span may
    /// end between the halves of a surrogate pair. The spans stay valid while the document is not
    /// changed.
    void content_spans(qsizetype from, qsizetype to, const std::function<void(QStringView)>& sink) const;
    /// The text from position `from` to `to` with LF between lines, taken from the document's own
    /// text in one pass: what a copy of that selection puts on the clipboard.
    QString text_between(qsizetype from, qsizetype to) const;

protected:
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    /// The last copy made, while the clipboard or the selection still holds it, and what it was
    /// of: a selection made and then copied (Ctrl+A, Ctrl+C) shares its text instead of taking it
    /// out of the document again. Changes of the content are counted to tell when it is stale.
    struct LastCopy {
        QPointer<QMimeData> data;
        qsizetype from = 0;
        qsizetype to = 0;
        quint64 changes = 0;
    };
    mutable LastCopy last_copy_;
    quint64 changes_ = 0;
};

}  // namespace vexlin

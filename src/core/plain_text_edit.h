#pragma once

#include <QMimeData>
#include <QPlainTextEdit>

namespace vexlin {

/// A QPlainTextEdit that exchanges plain text, and nothing else, with the clipboard, the X11
/// selection and drag and drop: the greeting card's small text field.
///
/// Qt's own insertion reads the first of the source's formats without looking whether there is
/// one, and under X11 a clipboard that nobody owns offers none: Ctrl+V (or a middle click) with
/// nothing copied crashed the program. It would also render a source that offers Markdown first,
/// where a plain text field wants the text as it is.
class PlainTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;
};

}  // namespace vexlin

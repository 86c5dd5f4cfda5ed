#pragma once

#include <QPlainTextEdit>

namespace vexlin {

/// A QPlainTextEdit whose pastes and drops take the source's plain text and nothing else.
///
/// Qt's own insertion reads the first of the source's formats without looking whether there is
/// one, and under X11 a clipboard that nobody owns offers none: Ctrl+V with nothing copied crashed
/// the program. It would also render a source that offers Markdown first, where a plain text
/// area wants the text as it is.
class PlainTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void insertFromMimeData(const QMimeData* source) override;
};

}  // namespace vexlin

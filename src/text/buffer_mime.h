#pragma once

#include "text/leaf_bytes.h"

#include <QByteArray>
#include <QMimeData>
#include <QPointer>

#include <vector>

namespace vexlin::text {

class TextBuffer;

/// A range of a buffer offered to the clipboard, the X11 selection or a drag, without a copy of
/// it: the text is made only when a reader asks for it, as UTF-8 straight from the buffer's leaves
/// (what X11 clients ask for as UTF8_STRING, so serving them needs no conversion). What is offered
/// is the text as it was at that moment: just before the buffer first changes or goes away, the
/// range's leaves are kept, shared where the buffer's own are never written again.
class BufferMime : public QMimeData {
    Q_OBJECT
public:
    BufferMime(const TextBuffer& buffer, qint64 from, qint64 to);

    QStringList formats() const override;
    bool hasFormat(const QString& type) const override;

    /// The text offered, as UTF-8 with LF line ends.
    QByteArray utf8() const;
    /// Its length in UTF-16 units.
    qint64 size() const { return to_ - from_; }

protected:
    QVariant retrieveData(const QString& type, QMetaType wanted) const override;

private:
    void keep();

    QPointer<const TextBuffer> buffer_;  ///< null once the range is kept
    qint64 from_;
    qint64 to_;
    std::vector<tree::LeafBytes> kept_;
};

/// The UTF-8 of [from, to) of `buffer` in one array.
QByteArray utf8_of(const TextBuffer& buffer, qint64 from, qint64 to);

}  // namespace vexlin::text

#pragma once

#include "text/line_ends.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <functional>
#include <string>
#include <string_view>

namespace vexlin {

namespace detail {

/// What ContentDecoder and Utf8Normaliser share: the check of each piece as strict UTF-8, a
/// sequence split between two pieces carried over to the next, the line ends and the refusals.
class Utf8Pieces {
public:
    Utf8Pieces(QString path, QString invalid_reason, qint64 start_offset = 0)
        : path_(std::move(path)), invalid_reason_(std::move(invalid_reason)), offset_(start_offset)
    {
    }

    /// Units of room `take` needs for a piece of `piece_size` bytes: every byte gives at most one
    /// unit, and a carried sequence at most two.
    qsizetype room(qsizetype piece_size) const { return piece_size + carried_ + 1; }
    /// Writes the text of the next piece to `out` as UTF-16 (char16_t) or UTF-8 (char) and
    /// returns its end. Bytes that are not valid UTF-8 throw Failure naming the path and the offset
    /// of the first bad byte counted from the start of the input (or the reason given).
    template <typename Unit>
    Unit* take(QByteArrayView piece, Unit* out);
    /// Takes a piece that needs no change (nothing carried into it, no CR, no fault) as it is, but
    /// for an unfinished sequence at its end, which is carried to the next piece and checked there.
    /// Returns how many bytes of the piece are text; -1, with nothing taken, for any other piece.
    qsizetype take_unchanged(QByteArrayView piece);
    /// Ends the input: a sequence still incomplete at the end throws Failure.
    void finish() const;
    /// Bytes taken so far, including an incomplete sequence held back for the next piece.
    qint64 bytes_seen() const { return offset_ + carried_; }

private:
    [[noreturn]] void refuse(qint64 offset) const;
    /// Writes the sequence at `s` (its length checked here, `available` bytes there) or refuses it.
    template <typename Unit>
    qsizetype put_sequence(const unsigned char* s, qsizetype available, qint64 offset, Unit*& out) const;

    QString path_;
    QString invalid_reason_;
    qint64 offset_ = 0;  ///< input offset of the first byte not yet taken
    unsigned char carry_[4] = {};
    int carried_ = 0;
    text::LineEnds line_ends_;
};

}  // namespace detail

/// Strict UTF-8 to content, one piece of a file at a time, so a big file never has to be in memory
/// twice. A sequence or a CR LF split between two pieces decodes as if it had come in one piece.
/// A leading byte-order mark stays as the first character; CR LF and a lone CR become LF.
class ContentDecoder {
public:
    /// With an `invalid_reason`, bytes that are not UTF-8 are refused with it instead of their offset:
    /// the text may not be the file's own bytes.
    explicit ContentDecoder(QString path, QString invalid_reason = {})
        : pieces_(std::move(path), std::move(invalid_reason))
    {
    }

    /// The content of the next piece. Bytes that are not valid UTF-8 throw Failure naming the path
    /// and the offset of the first bad byte counted from the start of the file (or the reason given).
    QString decode(QByteArrayView piece);
    /// Ends the input: a sequence still incomplete at the end of the file throws Failure.
    void finish() const { pieces_.finish(); }
    /// Bytes taken so far, including an incomplete sequence held back for the next piece.
    qint64 bytes_seen() const { return pieces_.bytes_seen(); }

private:
    detail::Utf8Pieces pieces_;
};

/// The same checks and line ends as ContentDecoder, but the text stays UTF-8: what the text buffer
/// keeps, so a big file is not turned into UTF-16 and back on its way in. A sequence or a CR LF
/// split between two pieces comes out as if it had come in one piece; a leading byte-order mark
/// stays; CR LF and a lone CR become LF; the refusals are ContentDecoder's, word for word.
class Utf8Normaliser {
public:
    /// `start_offset`: where in the input the first piece starts, for the offsets of the refusals:
    /// a loader that checks the pieces of one file on several threads gives each its own normaliser,
    /// cut where no sequence and no CR LF is split (see utf8::incomplete_tail).
    explicit Utf8Normaliser(QString path, QString invalid_reason = {}, qint64 start_offset = 0)
        : pieces_(std::move(path), std::move(invalid_reason), start_offset)
    {
    }

    /// The next piece, valid UTF-8 with LF line ends only: a part of `piece` itself when it needed
    /// no change, or else a buffer of this object. Either is good until the next call, or until
    /// `piece` changes. Throws Failure as ContentDecoder::decode does.
    std::string_view normalise(QByteArrayView piece);
    /// Ends the input: a sequence still incomplete at the end of the file throws Failure.
    void finish() const { pieces_.finish(); }
    /// Bytes taken so far, including an incomplete sequence held back for the next piece.
    qint64 bytes_seen() const { return pieces_.bytes_seen(); }

private:
    detail::Utf8Pieces pieces_;
    std::string out_;
};

/// Strict UTF-8 to content, the whole file at once (see ContentDecoder).
QString decode_text(const QByteArray& bytes, const QString& path);

/// Content to UTF-8 without a byte-order mark, LF line ends. A lone half of a surrogate pair is no
/// character and becomes U+FFFD.
QByteArray encode_text(QStringView content);

/// Content given a piece at a time to the bytes of `encode_text`, handed to a sink in pieces of at
/// most `piece_bytes` (six at least) through one reused buffer: a piece goes out when the buffer is
/// full and at `finish`. A surrogate pair cut between two pieces of content is joined again.
class Utf8Encoder {
public:
    /// With `paragraph_separators_as_lf`, U+2029 is written as LF: the text area's document keeps
    /// its line ends as that character.
    explicit Utf8Encoder(std::function<void(QByteArrayView)> sink, qsizetype piece_bytes = 1 << 20,
                         bool paragraph_separators_as_lf = false);
    void encode(QStringView content);
    /// Hands on what is still buffered. A high half still waiting for its low half is no character
    /// and becomes U+FFFD.
    void finish();

private:
    void encode_whole(const char16_t* from, const char16_t* to);
    /// Content without paragraph separators, through text::utf8::encode_utf16.
    void encode_run(QStringView run);
    void flush();

    std::function<void(QByteArrayView)> sink_;
    bool separators_as_lf_;
    QByteArray buffer_;
    qsizetype used_ = 0;
    char16_t waiting_high_ = 0;  ///< the high half that ended the last piece, or 0
};

/// Offset of the first byte that is not part of valid UTF-8, or -1 when all are valid.
/// Overlong forms, encoded surrogates, code points above U+10FFFF and truncated sequences are invalid.
qsizetype first_invalid_utf8(const char* data, qsizetype size);

}  // namespace vexlin

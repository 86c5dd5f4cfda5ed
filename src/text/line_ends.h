#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>

// The one place that turns CR LF and a lone CR into LF, for every way text comes in: files (as
// UTF-8 bytes, a piece at a time), the text area's fill and the clipboard (as UTF-16).
namespace vexlin::text {

/// Line ends made LF, a piece at a time. A CR gives its LF at once and the LF right after it is
/// dropped, so a CR that ends one piece and an LF that starts the next are one line end, and
/// nothing waits between pieces.
class LineEnds {
public:
    /// Writes the ASCII byte or UTF-16 unit `c` to `out`. With `separators_as_lf`, U+2028 and
    /// U+2029 become LF as well, each a line end of its own (a CR before one is another).
    template <bool separators_as_lf = false, typename Unit, typename Out>
    void put(Unit c, Out*& out)
    {
        const auto u = char16_t(c);
        if (u == u'\r') {
            *out++ = Out('\n');
            after_cr_ = true;
            return;
        }
        const bool dropped = u == u'\n' && after_cr_;
        after_cr_ = false;
        if (dropped)
            return;
        if constexpr (separators_as_lf) {
            if (u == char16_t(QChar::LineSeparator) || u == char16_t(QChar::ParagraphSeparator)) {
                *out++ = Out('\n');
                return;
            }
        }
        *out++ = Out(c);
    }

    /// Something other than a one-unit character came (a multibyte sequence): an LF after it is
    /// its own line end.
    void other() { after_cr_ = false; }
    /// The last unit was a CR: an LF first in the next piece belongs to it.
    bool after_cr() const { return after_cr_; }

    /// Writes `piece` to `out` (room for piece.size() units) and returns the units written, at most
    /// as many as were read.
    qsizetype normalise(QStringView piece, char16_t* out, bool separators_as_lf = false);
    /// The same into a new string.
    QString normalised(QStringView piece, bool separators_as_lf = false);

    /// Whether eight bytes read as one word hold a CR.
    static bool any_cr(std::uint64_t word)
    {
        const std::uint64_t x = word ^ 0x0D0D0D0D0D0D0D0DULL;
        return ((x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL) != 0;
    }

private:
    bool after_cr_ = false;
};

/// Offset of the first unit of `text` that is a line end other than LF (a CR; with
/// `separators_as_lf` also U+2028 or U+2029), or text.size() when there is none.
qsizetype first_other_line_end(QStringView text, bool separators_as_lf = false);

/// `text` whole with LF line ends only (see LineEnds).
inline QString with_lf_line_ends(QStringView text, bool separators_as_lf = false)
{
    return LineEnds().normalised(text, separators_as_lf);
}

}  // namespace vexlin::text

#include "text/line_ends.h"

#include <cstring>

namespace vexlin::text {

namespace {

template <bool separators_as_lf>
inline bool other_line_end(char16_t u)
{
    if constexpr (separators_as_lf)
        return (u == u'\r') | (u == char16_t(QChar::LineSeparator)) | (u == char16_t(QChar::ParagraphSeparator));
    else
        return u == u'\r';
}

/// The first line end other than LF from `s` on, or `end`. Blocks of units are tested whole,
/// without a branch for each unit, so that the compiler can test many at once.
template <bool separators_as_lf>
const char16_t* find_other_line_end(const char16_t* s, const char16_t* end)
{
    constexpr std::ptrdiff_t block = 64;
    for (; end - s >= block; s += block) {
        bool found = false;
        for (std::ptrdiff_t k = 0; k < block; ++k)
            found |= other_line_end<separators_as_lf>(s[k]);
        if (found)
            break;
    }
    while (s < end && !other_line_end<separators_as_lf>(*s))
        ++s;
    return s;
}

template <bool separators_as_lf>
qsizetype normalise_units(LineEnds& ends, const char16_t* s, const char16_t* end, char16_t* out)
{
    char16_t* const start = out;
    while (s < end) {
        // Whatever follows a CR goes one unit at a time: it may be the LF that belongs to it.
        if (!ends.after_cr()) {
            const char16_t* stop = find_other_line_end<separators_as_lf>(s, end);
            std::memcpy(out, s, std::size_t(stop - s) * sizeof(char16_t));
            out += stop - s;
            s = stop;
            if (s == end)
                break;
        }
        ends.put<separators_as_lf>(*s++, out);
    }
    return out - start;
}

}  // namespace

qsizetype LineEnds::normalise(QStringView piece, char16_t* out, bool separators_as_lf)
{
    const char16_t* s = piece.utf16();
    const char16_t* end = s + piece.size();
    return separators_as_lf ? normalise_units<true>(*this, s, end, out) : normalise_units<false>(*this, s, end, out);
}

QString LineEnds::normalised(QStringView piece, bool separators_as_lf)
{
    QString out(piece.size(), Qt::Uninitialized);
    out.truncate(normalise(piece, reinterpret_cast<char16_t*>(out.data()), separators_as_lf));
    return out;
}

qsizetype first_other_line_end(QStringView text, bool separators_as_lf)
{
    const char16_t* s = text.utf16();
    const char16_t* end = s + text.size();
    return (separators_as_lf ? find_other_line_end<true>(s, end) : find_other_line_end<false>(s, end)) - s;
}

}  // namespace vexlin::text

// The text buffer against a plain QString model: the input is a program of edits (insertions,
// removals, undo, redo, groups, appended fragments), each checked as it is made: the text, the
// change reported, whether undo and redo are possible; lines, positions and trimming at the end.
#include "../tests/text/buffer_model.h"
#include "require.h"
#include "text/text_buffer.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using namespace vexlin::text;
using Kind = TextBuffer::EditKind;

// The pieces cover UTF-8 lengths of one to four bytes, surrogate pairs, a two-unit sequence that
// is not a pair, a line feed right after a pair, and spaces such as U+3000 and U+00A0 that
// QString::trimmed() also strips.
const QString alphabet[] = {
    QStringLiteral("a"), QStringLiteral(" "),      QStringLiteral("\n"), QStringLiteral("ж"),  QStringLiteral("🎄"),
    QStringLiteral("\u3000"), QStringLiteral("\t"), QStringLiteral("é"),  QStringLiteral("❄️"), QStringLiteral("\u00A0"),
    QStringLiteral("word "), QStringLiteral("中"),  QStringLiteral("😀\n"), QStringLiteral("z"),
};
constexpr std::size_t alphabet_size = sizeof alphabet / sizeof alphabet[0];

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    // Past the end of the input this gives 0, so a step begun on the last byte still completes,
    // with zeros as its arguments.
    unsigned byte() { return at_ < size_ ? data_[at_++] : 0; }
    unsigned word() { return byte() | byte() << 8; }
    // Joins 0 to 15 pieces. If the input runs out midway, the remaining pieces are all "a", the
    // entry at index 0.
    QString text()
    {
        QString s;
        for (unsigned n = byte() % 16; n > 0; --n)
            s += alphabet[byte() % alphabet_size];
        return s;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

bool same(const Change& a, const Change& b)
{
    return a.offset == b.offset && a.removed == b.removed && a.added == b.added && a.line == b.line
           && a.removed_breaks == b.removed_breaks && a.added_breaks == b.added_breaks;
}

// Derives each expected answer from the plain string by a linear scan, so it shares no indexing
// with the buffer under test.
void check_reads(const TextBuffer& buffer, const QString& text)
{
    require(buffer.all_text() == text, "text differs");
    QByteArray bytes;
    // The callback may receive the text in several parts, so they are joined before comparing.
    buffer.read_utf8(0, buffer.size(), [&](std::string_view s) { bytes.append(s.data(), qsizetype(s.size())); });
    require(bytes == text.toUtf8(), "read_utf8 differs");
    require(buffer.byte_size() == bytes.size(), "byte size differs");

    // Lines, positions and units at a stride in a long text: each read costs a leaf's scan.
    QList<qint64> starts{0};
    // A line starts after each line feed: "a\n" gives starts 0 and 2, the second line being empty.
    // Empty text still has one line.
    for (qint64 i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\n'))
            starts.append(i + 1);
    }
    // With 1000 lines every tenth is checked, with fewer than 200 every one. The last line is
    // checked whatever the stride, as it alone has no line feed after it.
    const qint64 line_stride = std::max<qint64>(1, starts.size() / 100);
    for (qint64 line = 0; line < starts.size(); ++line) {
        if (line % line_stride != 0 && line + 1 != starts.size())
            continue;
        const qint64 start = starts[line];
        const qint64 end = line + 1 < starts.size() ? starts[line + 1] - 1 : text.size();
        require(buffer.line_start(line) == start, "line start differs");
        require(buffer.line_length(line) == end - start, "line length differs");
        // The end offset is that of the line feed itself, which still belongs to the line it
        // closes.
        require(buffer.line_at(start) == line && buffer.line_at(end) == line, "line at differs");
        const qint64 column_stride = std::max<qint64>(1, (end - start) / 50);
        qint64 offset = start;
        // Columns count code points while offsets count UTF-16 units: in "a🎄b" columns 0, 1, 2, 3
        // are at offsets 0, 1, 3, 4. Points number lines from 1, line_start() and line_at() from
        // 0.
        for (qint64 column = 0;; ++column) {
            if (column % column_stride == 0 || offset == end) {
                require(buffer.point_to_offset({line + 1, column}) == offset, "point to offset differs");
                const Point p = buffer.offset_to_point(offset);
                require(p.line == line + 1 && p.column == column, "offset to point differs");
            }
            if (offset == end) {
                require(buffer.point_to_offset({line + 1, column + 5}) == end, "column not clamped");
                break;
            }
            offset += text.at(offset).isHighSurrogate() ? 2 : 1;
        }
    }
    const qint64 stride = std::max<qint64>(1, text.size() / 300);
    for (qint64 i = 0; i < text.size(); i += stride)
        require(buffer.at(i) == text.at(i), "unit differs");
    const qint64 line = starts.size();
    require(buffer.line_count() == line, "line count differs");

    const EditRange bounds = buffer.trimmed_bounds();
    require(buffer.text(bounds.from, bounds.to) == text.trimmed(), "trimmed text differs");
    // Blank text must give 0 and 0. Otherwise indexOf() finds the true start, because the trimmed
    // text begins with a non-space and so cannot match inside the leading spaces.
    require(text.trimmed().isEmpty() ? bounds.from == 0 && bounds.to == 0 : bounds.from == text.indexOf(text.trimmed()),
            "trimmed bounds differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    TextBuffer buffer;
    model::TextModel model;
    std::vector<Change> changes;
    // Connected without a context object, the lambda runs directly inside the edit call, so the
    // list is complete when that call returns.
    QObject::connect(&buffer, &TextBuffer::changed, [&](const Change& c) { changes.push_back(c); });

    for (int steps = 0; !in.done() && steps < 400; ++steps) {
        changes.clear();
        std::optional<Change> expected;
        bool edit = false;
        // With 10 units in the model this gives -1 to 11, one step outside the text at either end,
        // so out-of-range offsets are tried too.
        const auto offset = [&] { return qint64(in.word() % (model.size() + 3)) - 1; };
        switch (in.byte() % 11) {
        case 0: {
            const Kind kind = Kind(in.byte() % 4);
            // Arguments are drawn into locals once, since each draw consumes input and both sides
            // must get the same values.
            const qint64 at = offset();
            const QString piece = in.text();
            expected = model.insert(at, piece, kind);
            buffer.insert(at, piece, kind);
            edit = true;
            break;
        }
        case 1: {  // a long piece, so edits cross leaves
            const qint64 at = offset();
            const QString piece = alphabet[in.byte() % alphabet_size].repeated(in.word() % 3000);
            expected = model.insert(at, piece, Kind::other);
            buffer.insert(at, piece);
            edit = true;
            break;
        }
        case 2: {
            const Kind kind = Kind(in.byte() % 4);
            const qint64 from = offset();
            const unsigned length = in.byte();
            // The top bit selects long removals: 0x83 removes 300 units, 0x0B only 3.
            const qint64 to = from + (length & 0x80 ? qint64(length & 0x7F) * 100 : qint64(length % 8));
            expected = model.remove(from, to, kind);
            buffer.remove(from, to, kind);
            edit = true;
            break;
        }
        case 3:
            require(buffer.can_undo() == model.can_undo(), "can_undo differs");
            model.undo();
            buffer.undo();
            break;
        case 4:
            require(buffer.can_redo() == model.can_redo(), "can_redo differs");
            model.redo();
            buffer.redo();
            break;
        case 5:
            // Groups open and close in whatever order the input gives, so they may nest, stay open
            // or be closed without having been opened.
            model.begin_group();
            buffer.begin_undo_group();
            break;
        case 6:
            model.end_group();
            buffer.end_undo_group();
            break;
        case 7:
            model.break_merge();
            buffer.break_undo_merge();
            break;
        case 8: {
            const QString s = in.text().repeated(1 + in.byte() % 4);
            model.set_text(s);
            buffer.set_text(s);
            break;
        }
        case 9: {
            const QString s = in.text().repeated(1 + in.byte() * 2);
            model.append(s);
            // The view passed on borrows these bytes, so they are held in a local until the call
            // ends.
            const QByteArray bytes = s.toUtf8();
            buffer.append(Fragment::from_utf8(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
            break;
        }
        case 10: {
            const qint64 from = offset();
            // The end may lie up to 2 before the start, so reversed ranges are tried: from 4 with
            // a zero byte gives 2.
            const qint64 to = from + qint64(in.byte() % 8) - 2;
            const QString piece = in.text();
            // Taken before the removal, so the insertion lands where the removed range began, even
            // when the ends are reversed. The group makes both one undo step, as replace() must
            // be.
            const qint64 start = model.snap(std::min(from, to));
            model.begin_group();
            model.remove(start, std::max(from, to), Kind::other);
            model.insert(start, piece, Kind::other);
            model.end_group();
            buffer.replace(from, to, piece);
            break;
        }
        }
        if (edit) {
            // An edit for which the model expects no change must emit nothing. The count comes
            // first because front() needs an element.
            require(changes.size() == (expected ? 1u : 0u), "number of changes differs");
            require(!expected || same(changes.front(), *expected), "change differs");
        }
        require(buffer.size() == model.size(), "size differs");
        require(buffer.can_undo() == model.can_undo() && buffer.can_redo() == model.can_redo(), "history differs");
        const qint64 at = in.word() % (model.size() + 1);
        // The range may run past the end, where the buffer must clip as mid() does.
        require(buffer.text(at, at + 40) == model.text.mid(at, 40), "text of a range differs");
    }
    check_reads(buffer, model.text);
    return 0;
}

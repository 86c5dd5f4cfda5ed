#include "core/text_area.h"

#include "core/emoji_font.h"

namespace vexlin {

QString with_lf_line_ends(QStringView text, bool* pending_cr)
{
    QString out;
    out.reserve(text.size() + 1);
    qsizetype i = 0;
    if (pending_cr && *pending_cr) {
        out += u'\n';
        if (!text.isEmpty() && text[0] == u'\n')
            i = 1;
        *pending_cr = false;
    }
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\r') {
            out += c;
        } else if (i + 1 < text.size()) {
            out += u'\n';
            if (text[i + 1] == u'\n')
                ++i;
        } else if (pending_cr) {
            *pending_cr = true;  // its LF may start the next piece
        } else {
            out += u'\n';
        }
    }
    return out;
}

TextArea::TextArea(QWidget* parent) : text::TextView(parent)
{
    set_paragraph_spacing(spacing_below_lines);
    set_inner_margin(margin_around_text);
}

std::pair<qsizetype, qsizetype> TextArea::trimmed_bounds() const
{
    const text::EditRange bounds = buffer().trimmed_bounds();
    return {bounds.from, bounds.to};
}

void TextArea::set_content(QStringView text)
{
    if (text.contains(u'\r'))
        buffer().set_text(vexlin::with_lf_line_ends(text));
    else
        buffer().set_text(text);
    cursor_to_end_view_to_top();
}

void TextArea::cursor_to_end_view_to_top()
{
    set_cursor(buffer().size());
    scroll_to_top();
}

void TextArea::begin_fill()
{
    buffer().clear();
    buffer().set_undo_enabled(false);
    pending_cr_ = false;
    filling_ = true;
}

void TextArea::append_fill(QStringView text)
{
    if (text.isEmpty())
        return;
    const QString lines = vexlin::with_lf_line_ends(text, &pending_cr_);
    buffer().append(text::Fragment::from_utf16(lines));
}

void TextArea::append_fill(text::Fragment&& fragment)
{
    buffer().append(std::move(fragment));
}

void TextArea::show_fill()
{
    viewport()->update();
}

void TextArea::end_fill(bool keep)
{
    if (!filling_)
        return;
    filling_ = false;
    if (keep && pending_cr_)
        buffer().append(text::Fragment::from_utf16(u"\n"));
    pending_cr_ = false;
    if (!keep)
        buffer().clear();
    buffer().set_undo_enabled(true);
    buffer().clear_undo();
    cursor_to_end_view_to_top();
}

void TextArea::set_text_font(const QFont& font)
{
    const QFont shown = with_colour_emoji(font);
    // The widget's own font too, for what asks it (input methods, accessibility).
    setFont(shown);
    TextView::set_text_font(shown);
}

}  // namespace vexlin

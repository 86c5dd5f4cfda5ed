/*
 * Fills the text engine's buffer in one step or piece by piece; both ways end with the cursor at
 * the end and the view at the top. A piecewise fill runs from begin_fill through the append_fill
 * calls to end_fill. Undo is off in between, and the line-end state carries over from one text
 * piece to the next.
 */
#include "core/text_area.h"

#include "core/emoji_font.h"

namespace vexlin {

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
        buffer().set_text(text::with_lf_line_ends(text));
    else
        buffer().set_text(text);
    cursor_to_end_view_to_top();
}

void TextArea::set_content(text::Fragment&& text)
{
    buffer().set_text(std::move(text));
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
    fill_line_ends_ = {};
    filling_ = true;
}

void TextArea::append_fill(QStringView text)
{
    if (text.isEmpty())
        return;
    // This can come out empty: an LF whose CR ended the previous piece adds nothing.
    const QString lines = fill_line_ends_.normalised(text);
    if (!lines.isEmpty())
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
    // Without a fill under way this must not go on, or `keep` false would clear finished content.
    if (!filling_)
        return;
    filling_ = false;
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

#pragma once

#include "text/line_ends.h"
#include "text/text_view.h"

#include <QColor>
#include <QString>

#include <utility>

namespace vexlin {

/// The main text area: the text engine's view with the editor's own ways of filling it. The text
/// lives in the view's buffer only; its content has LF line ends.
class TextArea : public text::TextView {
    Q_OBJECT
public:
    static constexpr int spacing_below_lines = 10;
    static constexpr int margin_around_text = 10;

    explicit TextArea(QWidget* parent = nullptr);

    /// The content as the user sees it, with LF line ends.
    QString content() const { return buffer().all_text(); }
    /// Where the content starts and ends without the whitespace at both ends, in UTF-16 units as
    /// `content()` counts them: the bounds QString::trimmed would keep.
    std::pair<qsizetype, qsizetype> trimmed_bounds() const;
    /// Replaces the whole content: the insertion cursor ends at its end, the view shows its
    /// beginning, and there is nothing to undo.
    void set_content(QStringView text);
    /// The same with text prepared away from the area (checked UTF-8 with LF line ends): a file's.
    void set_content(text::Fragment&& text);
    void clear() { set_content(QStringView()); }

    // Filling piece by piece, for contents too big to put in at once without freezing the window:
    // each piece joins the buffer in a step that costs the same at any size, and undo is off.

    /// Empties the area and starts a fill.
    void begin_fill();
    /// Appends text at the end of the content being filled; CR LF and lone CR become LF.
    void append_fill(QStringView text);
    /// Appends a piece prepared away from the interface thread.
    void append_fill(text::Fragment&& fragment);
    /// Shows what has been filled so far.
    void show_fill();
    /// Ends the fill with the cursor at the end and the view at the beginning, as set_content does;
    /// with `keep` false the area is left empty instead.
    void end_fill(bool keep);
    bool filling() const { return filling_; }

    /// Sets the one font of the whole text; emoji keep their colour font behind it.
    void set_text_font(const QFont& font);

private:
    void cursor_to_end_view_to_top();

    bool filling_ = false;
    /// A fill's pieces may split a CR LF pair.
    text::LineEnds fill_line_ends_;
};

}  // namespace vexlin

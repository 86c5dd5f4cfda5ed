#pragma once
// A differential oracle for the text area: the same events go to a vexlin::text::TextView and to a
// QPlainTextEdit configured alike, and after each the two are compared. The random driver draws
// its events from a Choices source, so the test (a numbered stream of pseudo-random numbers) and
// the fuzz target (the fuzzer's bytes) drive the same code.
//
// Needs no QtTest: the fuzz target links it without.

#include "text/text_view.h"

#include <QList>
#include <QPlainTextEdit>
#include <QPoint>
#include <QRandomGenerator>
#include <QRectF>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace vexlin::oracle {

/// Where the driver's decisions come from.
class Choices {
public:
    virtual ~Choices() = default;
    /// A number in [0, n); n > 0.
    virtual unsigned below(unsigned n) = 0;
    /// No more decisions to draw: the run ends.
    virtual bool exhausted() const { return false; }
};

/// A numbered stream of pseudo-random numbers: the same number gives the same run.
class StreamChoices final : public Choices {
public:
    explicit StreamChoices(quint32 stream) : generator_(stream) {}
    unsigned below(unsigned n) override { return generator_.bounded(n); }

private:
    QRandomGenerator generator_;
};

/// The fuzzer's bytes, one decision from one byte (two for a big range).
class ByteChoices final : public Choices {
public:
    ByteChoices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    unsigned below(unsigned n) override;
    bool exhausted() const override { return at_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

/// One thing a person (or an input method, or the window system) does to the text area.
struct Step {
    enum Kind {
        key,            ///< `key` with `modifiers`
        type,           ///< a key that types `text`
        input_method,   ///< commit `text` replacing [cursor + `from`, + `length`), then show `preedit`
        click,          ///< at the place of `offset` (with `modifiers`: Shift extends)
        click_row_end,  ///< right of the end of the display row holding `offset`
        double_click,
        triple_click,
        drag,           ///< press at `offset`, move to `offset2`, release there
        set_clipboard,  ///< the clipboard gets `text`, as another program would put it
        resize,         ///< both widgets get `size`
    };
    Kind kind = key;
    int key_code = 0;
    Qt::KeyboardModifiers modifiers;
    QString text;
    int from = 0;
    int length = 0;
    QString preedit;
    int preedit_cursor = 0;
    qint64 offset = 0;
    qint64 offset2 = 0;
    QSize size;

    static Step press(int key, Qt::KeyboardModifiers modifiers = {});
    static Step typing(const QString& text);
    static Step commit(const QString& text, int from = 0, int length = 0);
    static Step compose(const QString& preedit, int cursor);
    static Step click_at(qint64 offset, Qt::KeyboardModifiers modifiers = {});
    static Step clicks(Kind kind, qint64 offset);
    static Step drag_from(qint64 from, qint64 to);
    static Step clipboard(const QString& text);
    static Step resized(QSize size);

    /// One line a person can read and a test row can be written from.
    QString describe() const;
};

/// How the oracle treats an event where the two widgets are meant to differ.
enum class Treatment {
    /// The reference is given the action the view is meant to take instead of the event.
    substitute,
    /// Only the text is compared; the reference takes the view's cursor and anchor after it.
    text_only,
    /// Undo and redo: the view must bring back a text it had before (redo: the one undo left);
    /// the reference then takes the view's text and positions.
    history,
    /// Only the view's own invariants are checked; the reference takes the view's state.
    invariants_only,
    /// The view's result is checked against the rule the entry states (moves and deletions by
    /// word); the reference then takes the view's state.
    rule,
};

/// One intended difference between the view and QPlainTextEdit.
struct Difference {
    const char* name;
    Treatment treatment;
    const char* reason;
};

/// Every intended difference, each with its reason: the one table the oracle goes by.
const QList<Difference>& differences();

/// The view and the reference side by side, offscreen.
class Pair {
public:
    explicit Pair(const QString& start_text = {}, QSize size = QSize(360, 240), bool wrap = true);
    ~Pair();

    vexlin::text::TextView& view() { return *view_; }
    QPlainTextEdit& reference() { return *reference_; }

    /// Sends the step to both and compares; the first difference found, described, or nothing.
    std::optional<QString> apply(const Step& step);
    /// After a difference: the view's positions put back into the text (out of a pair, inside the
    /// text) and the reference given the view's state, so that a run can go on to find more.
    void settle();
    /// The view's text, cursor, anchor and composition, to be read.
    QString state() const;
    /// Which entry of differences() the step falls under, if any (given the state before it).
    const Difference* difference_for(const Step& step) const;

private:
    void send_to(QWidget* target, QWidget* viewport, const Step& step, bool is_view);
    void send_mouse(QWidget* viewport, QEvent::Type type, QPoint at, Qt::MouseButtons buttons,
                    Qt::KeyboardModifiers modifiers);
    std::optional<QPoint> point_of(bool is_view, qint64 offset) const;
    /// The row holding `offset`, in the viewport's coordinates, or nothing where it is not laid out.
    std::optional<QRectF> row_of(bool is_view, qint64 offset) const;
    /// The positions a press at `at` in the line holding `offset` may land on in the view: the
    /// cluster boundaries of that line the view shows on the row at the press's height.
    QList<qint64> landings(QPoint at, qint64 offset) const;
    void take_view_state();
    std::optional<QString> check_invariants(const Step& step) const;
    std::optional<QString> check_rule(const Difference* difference, const Step& step, const QString& before,
                                      qint64 cursor_before, qint64 anchor_before, qint64 clicked) const;
    QString reference_text() const;
    /// QPlainTextEdit::contentOffset(): its control's point is the viewport's less this.
    QPoint reference_offset() const;

    std::unique_ptr<vexlin::text::TextView> view_;
    std::unique_ptr<QPlainTextEdit> reference_;
    QString expected_preedit_;
    QList<QString> history_;  ///< every text the view had after a step, for undo
    QList<QString> redo_;     ///< what each undo took back, for redo
    bool column_differs_ = false;  ///< the remembered column of Up/Down is not the reference's
    std::optional<QPoint> last_double_click_;       ///< where the reference got it, in its control
    std::optional<QPoint> last_double_click_view_;  ///< and where the view got it, in its own
    /// A double or triple click came after the last plain press: Qt still extends a Shift+click
    /// by the word (line) it selected.
    bool reference_holds_clicked_ = false;
    /// For a press in a line holding right-to-left text: where the press and the release may land.
    QList<qint64> press_landings_, release_landings_;
};

/// Draws the next step from `choices`, knowing the view's state (texts and offsets that fit it).
Step next_step(Choices& choices, const vexlin::text::TextView& view);
/// A start text drawn from `choices`: empty, or some lines of the alphabet.
QString start_text(Choices& choices);

/// The font both widgets use.
QFont oracle_font();

}  // namespace vexlin::oracle

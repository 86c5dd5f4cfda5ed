// The text area's own engine: keys, mouse, look, scale, clipboard, input methods, menu, access.
// The accessibility bridge below is a plugin built into this test: QT_STATICPLUGIN before any Qt
// header makes moc register it as a static one.
#define QT_STATICPLUGIN
#include "text/line_windows.h"
#include "text/text_view.h"

#include <QAccessible>
#include <QAccessibleBridge>
#include <QAccessibleInterface>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QLibraryInfo>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QLineEdit>
#include <QTimer>
#include <QTranslator>

using vexlin::text::TextView;

namespace {

/// A text with the cursor marked '|' and the anchor '^' (no '^': nothing selected).
struct Marked {
    // The text with the marks taken out. The offsets below index it in UTF-16 units, as QString
    // does, so an emoji outside the basic plane counts as two.
    QString text;
    qint64 cursor = 0;
    qint64 anchor = 0;
};

// The first of each mark decides its offset, and the marks themselves take up no room. "a^bc|d"
// has the bar at 4 and the hat at 1, giving the text "abcd", cursor 3 and anchor 1. A text with no
// '|' yields cursor and anchor -1, as in the drop row "a#b"; the set_cursor rows of
// positions_stay_between_characters expect a negative offset to end up at the start.
Marked parse(QString marked)
{
    Marked m;
    const qsizetype bar = marked.indexOf(u'|');
    const qsizetype hat = marked.indexOf(u'^');
    // A hat standing before the bar is removed too, so the bar's index is one too high. Without a
    // hat, or with one after the bar, the index is already the offset.
    m.cursor = bar - (hat >= 0 && hat < bar ? 1 : 0);
    // The mirror of the line above: in "a|bc^d" the hat is at 4 with the bar before it, so the
    // anchor is 3. No hat means the anchor sits on the cursor, which is how an empty selection is
    // told.
    m.anchor = hat < 0 ? m.cursor : hat - (hat > bar ? 1 : 0);
    marked.remove(u'|');
    marked.remove(u'^');
    m.text = marked;
    return m;
}

/// As parse, with `spot` where '#' stands: where the mouse clicks or drops.
Marked parse_spot(QString marked, qint64& spot)
{
    // The '#' has to go before parse runs, since parse knows two marks and would count the '#' as
    // text. The caller must supply one: indexOf would give -1 otherwise and the spot would mean
    // nothing.
    const qsizetype at = marked.indexOf(u'#');
    marked.remove(at, 1);
    // Marks standing before the '#' are not text, so they are taken off its index; marks after it
    // do not matter. In "^од#ин|" the '#' is at 3 with one hat before it, so the spot is 2 in the
    // text "один".
    const QString before = marked.left(at);
    spot = at - before.count(u'|') - before.count(u'^');
    return parse(marked);
}

// The inverse of parse, so that results can be compared with the strings in the tables. Both
// offsets must lie within the text: QString would pad an insertion past the end with spaces.
QString render(QString text, qint64 cursor, qint64 anchor)
{
    // The larger offset is marked first, because an insertion shifts everything after it. With
    // "abcd", cursor 3 and anchor 1, the bar gives "abc|d", and the hat then still fits at 1:
    // "a^bc|d".
    if (anchor != cursor) {
        text.insert(qMax(cursor, anchor), anchor > cursor ? u'^' : u'|');
        text.insert(qMin(cursor, anchor), anchor > cursor ? u'|' : u'^');
    } else {
        text.insert(cursor, u'|');
    }
    return text;
}

// Copies the whole buffer, which suits the short texts of the tables. The tests with megabytes of
// text compare sizes, offsets or slices instead, or the buffer itself where they must.
QString render(const TextView& view)
{
    return render(view.buffer().all_text(), view.cursor_position(), view.anchor());
}

/// Presses keys written as QKeySequence names separated by spaces; "\"text\"" types text.
void press(QWidget* widget, const QString& keys)
{
    // The split comes first, so a quoted token cannot hold a space; rows that need one press the
    // Space key between tokens. Each token is sent before the next is read, so the keys reach the
    // widget in the written order.
    for (const QString& token : keys.split(u' ', Qt::SkipEmptyParts)) {
        if (token.startsWith(u'"')) {
            // The quotes are cut off and the rest travels as the text of one key event with no key
            // of its own. A whole emoji sequence therefore arrives in one piece, as it would from
            // a platform's compose step.
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, token.mid(1, token.size() - 2), Qt::NoModifier);
            continue;
        }
        const QKeyCombination key = QKeySequence::fromString(token)[0];
        // A failed QVERIFY2 returns from the function it stands in. A misspelt key name thus marks
        // the test as failed and drops the remaining keys, while the calling test goes on with its
        // own checks.
        QVERIFY2(key.key() != Qt::Key_unknown, qPrintable(token));
        QTest::keyClick(widget, key.key(), key.keyboardModifiers());
    }
}

// The size is given in pixels so that row heights do not follow the screen's resolution in points.
// Tests on geometry count on rows of more than 10 pixels, and input_method_queries reads the bold
// flag back.
QFont test_font()
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(18);
    font.setBold(true);
    return font;
}

/// A view on screen with focus, the look of the start theme.
struct Shown {
    // Declared as a member, so the view lives exactly as long as the test's local object and
    // closes with it, also when a failed check returns early.
    TextView view;
    explicit Shown(const QString& text = {}, QSize size = QSize(400, 300))
    {
        // Without a frame the viewport starts at the view's own origin. Rectangles in viewport
        // coordinates, such as cursor_rect, can then be looked up directly in an image grabbed
        // from the whole view. Tests about frames set one up themselves.
        view.setFrameShape(QFrame::NoFrame);
        view.set_text_font(test_font());
        // The background, text, cursor and selection colours all differ, so the number of pixels
        // of one colour tells how much of that part was drawn. Tests repeat these values when they
        // count.
        view.set_background(Qt::black);
        view.set_text_color(QColor(0x00, 0xff, 0x00));
        view.set_cursor_color(QColor(0xa5, 0x2a, 0x2a));
        view.set_selection_background(QColor(0x30, 0x60, 0xff));
        view.resize(size);
        // The text goes in before the view is shown and sized by the window system, so positions
        // on screen are worth asking for after ready().
        view.buffer().set_text(text);
        view.show();
        view.activateWindow();
        view.setFocus();
    }
    // The comma makes the result true once the pending events have been handled. If the window is
    // not exposed in time, && stops there and the caller's QVERIFY ends the test. Handling the
    // events lets the queued resize, focus and paint work finish before a test measures anything.
    bool ready() { return QTest::qWaitForWindowExposed(&view) && (QApplication::processEvents(), true); }
};

/// Text of `length` units cycling through `alphabet` (which has no surrogate pair).
QString cycle_text(const QString& alphabet, qsizetype length)
{
    // Whole copies are added until the length is reached, then the surplus is cut: 8 units of
    // alphabet for a length of 20 give 24, truncated to 20. The reserve leaves room for that last
    // overshoot. An empty alphabet would keep the loop going for good, and a surrogate pair could
    // be cut in half.
    QString s;
    s.reserve(length + alphabet.size());
    while (s.size() < length)
        s += alphabet;
    s.truncate(length);
    return s;
}

/// Minified-JSON-like text without spaces (the worst case for the line breaker), with an emoji in
/// every `emoji_every` records when that is not zero.
QString json_line(qsizetype units, int emoji_every)
{
    // The result is at least `units` long, not exactly: the loop ends after the record that
    // reaches the length, and the closing bracket follows. Callers take size() of the result where
    // they need the real length.
    QString text;
    text.reserve(units + 64);
    text += u'[';
    for (int i = 0; text.size() < units; ++i) {
        text += QStringLiteral("{\"id\":%1,\"name\":\"item%1\",\"tags\":[\"a\",\"b\"]").arg(i);
        // Testing for more than zero first keeps the modulo from dividing by zero when no emoji
        // are wanted. With 3, records 0, 3, 6 and so on carry one.
        if (emoji_every > 0 && i % emoji_every == 0)
            text += QStringLiteral(",\"icon\":\"🎄\"");
        text += QStringLiteral("},");
    }
    text += u']';
    return text;
}

// Matches the exact colour, so the blended pixels at the edges of smoothed letters do not count;
// callers therefore ask for a minimum of text pixels. The area is in image pixels while callers
// pass widget coordinates, and the two agree at a device pixel ratio of 1.
int count_colour(const QImage& image, const QRect& area, QColor colour)
{
    int n = 0;
    // bottom() and right() of a QRect are the last row and column inside it, hence <=. A rectangle
    // 10 high starting at 0 runs over rows 0 to 9.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += image.pixelColor(x, y) == colour;
    return n;
}

/// What assistive technology hears of one object while this lives: every QAccessible event about
/// it, as the accessibility bridge below hands it on. Listening is switched on for that time (the
/// way a platform does when a screen reader starts) and off again after.
///
/// Not QAccessible::installUpdateHandler: Qt calls that handler only while the platform says a
/// client listens, and offscreen it never does.
class HeardEvents {
public:
    // The object is noted before listening is switched on, so an event sent from then on already
    // finds its listener. One listener at a time: the static pointer holds a single one, and a
    // second would take over from the first.
    explicit HeardEvents(const QObject* object) : object_(object)
    {
        current_ = this;
        QAccessible::setActive(true);
    }
    // The reverse order of the constructor. After it, hear() finds no listener and drops whatever
    // Qt may still hand on.
    ~HeardEvents()
    {
        QAccessible::setActive(false);
        current_ = nullptr;
    }
    // The static pointer names this very object, and its destructor switches listening off; a copy
    // would do that while the first was still in use.
    HeardEvents(const HeardEvents&) = delete;
    HeardEvents& operator=(const HeardEvents&) = delete;

    // One event, flattened. Fields that an event's type does not carry keep their defaults, so -1
    // and an empty string mean "not told by this event".
    struct Heard {
        QAccessible::Event type = QAccessible::InvalidEvent;
        int position = -1;  ///< where the text changed
        int cursor = -1;
        QString removed;
        QString inserted;
        int selection_start = -1;
        int selection_end = -1;
    };
    // Kept in the order of arrival. believed() replays them one by one, and each removal or
    // insertion is only right against the text left by those before it.
    QList<Heard> events;

    /// The changes of the text as "insert 2 «X»", "remove 1 «bc»", "update 0 «old»→«new»".
    QStringList text_changes() const
    {
        // Caret and selection events are passed over, so a plain cursor move gives an empty list.
        // Typing X over the selection in "a^bc|d" is expected to give two entries: "remove 1
        // «bc»", then "insert 1 «X»".
        QStringList result;
        for (const Heard& e : events) {
            if (e.type == QAccessible::TextInserted)
                result << QStringLiteral("insert %1 «%2»").arg(e.position).arg(e.inserted);
            else if (e.type == QAccessible::TextRemoved)
                result << QStringLiteral("remove %1 «%2»").arg(e.position).arg(e.removed);
            else if (e.type == QAccessible::TextUpdated)
                result << QStringLiteral("update %1 «%2»→«%3»").arg(e.position).arg(e.removed, e.inserted);
        }
        return result;
    }

    /// The text, caret and selection that a listener who knew `before` and followed nothing but
    /// these events would believe in, marked as render() marks them; or what did not fit.
    QString believed(const Marked& before) const
    {
        QString text = before.text;
        qint64 cursor = before.cursor;
        // Selection events tell a start and an end without saying which is the anchor, so the
        // starting selection is brought to the same sorted form. The direction is worked out again
        // from the caret at the end.
        qint64 from = qMin(before.cursor, before.anchor);
        qint64 to = qMax(before.cursor, before.anchor);
        for (const Heard& e : events) {
            switch (e.type) {
            // Both kinds claim that certain text stood at a position, which must agree with what
            // the listener has. An update then replaces all that follows: undoing the "c" in
            // "abcxyz" is told as update 2 «»→«xyz», and left(2) plus "xyz" gives "abxyz".
            case QAccessible::TextRemoved:
            case QAccessible::TextUpdated:
                if (text.mid(e.position, e.removed.size()) != e.removed)
                    return QStringLiteral("«%1» removed at %2 from «%3»").arg(e.removed).arg(e.position).arg(text);
                // An update stands for everything from its position on.
                text = e.type == QAccessible::TextUpdated ? text.left(e.position) + e.inserted
                                                          : text.remove(e.position, e.removed.size());
                break;
            case QAccessible::TextInserted:
                // QString::insert would fill a gap past the end with spaces and hide the wrong
                // position, so it is caught before the insertion.
                if (e.position > text.size())
                    return QStringLiteral("«%1» inserted at %2 past the end").arg(e.inserted).arg(e.position);
                text.insert(e.position, e.inserted);
                break;
            // Changes of the text leave `from` and `to` as they were, so the view has to announce
            // a selection that ends. After typing X over "a^bc|d" without such an event they would
            // still be 1 and 3, and with the caret at 2 the anchor would come out as 3.
            case QAccessible::TextSelectionChanged:
                from = e.selection_start;
                to = e.selection_end;
                break;
            default:
                break;
            }
            // Each kept event carries the caret's position, whatever its type, so the last one
            // heard decides where the listener believes the caret to be.
            cursor = e.cursor;
        }
        // An empty selection has its anchor at the caret. Otherwise the anchor is the end where
        // the caret is not: after Shift+Left in "abc|" the range is 2 to 3 with the caret at 2, so
        // the anchor is 3 and the result reads "ab|c^".
        const qint64 anchor = from == to ? cursor : cursor == to ? from : to;
        // render() needs offsets inside the text. Offsets that do not fit come back as a message,
        // which the caller's comparison then prints beside the expected text.
        if (cursor < 0 || cursor > text.size() || anchor > text.size())
            return QStringLiteral("caret %1, anchor %2 outside «%3»").arg(cursor).arg(anchor).arg(text);
        return render(text, cursor, anchor);
    }

    // Called by the bridge for each event Qt hands it, from whichever widget. Static, because the
    // bridge is created by Qt and has no HeardEvents to hold on to.
    static void hear(QAccessibleEvent* event)
    {
        // With no listener alive there is nothing to record. Events about other objects, such as
        // the window around the view, would disturb the replay of one text and are left out.
        if (current_ == nullptr || event->object() != current_->object_)
            return;
        Heard h;
        h.type = event->type();
        switch (h.type) {
        // The event's type tells which Qt class it is, so the cast inside each case relies on the
        // case label above it.
        case QAccessible::TextInserted: {
            auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
            h.position = e->changePosition();
            h.inserted = e->textInserted();
            break;
        }
        case QAccessible::TextRemoved: {
            auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
            h.position = e->changePosition();
            h.removed = e->textRemoved();
            break;
        }
        case QAccessible::TextUpdated: {
            auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
            h.position = e->changePosition();
            h.removed = e->textRemoved();
            h.inserted = e->textInserted();
            break;
        }
        case QAccessible::TextSelectionChanged: {
            auto* e = static_cast<QAccessibleTextSelectionEvent*>(event);
            h.selection_start = e->selectionStart();
            h.selection_end = e->selectionEnd();
            break;
        }
        // A caret move has nothing beyond the cursor position, which is read below for every kind
        // kept.
        case QAccessible::TextCaretMoved:
            break;
        // Returning here is what makes the cast below valid: the event classes of the five types
        // handled above all derive from QAccessibleTextCursorEvent, while focus or name changes do
        // not.
        default:
            return;
        }
        h.cursor = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
        current_->events << h;
    }

private:
    // The one listener alive, or null between tests. It is the sole link from the bridge's
    // callback to the test's local object.
    static inline HeardEvents* current_ = nullptr;
    // Compared with the event's object and not used for anything else, so it is not owned here.
    const QObject* object_;
};

// Sends at once, so the view has handled the event when this returns. `button` is the one that
// changed and `buttons` those held: a move during a drag has NoButton for the first and LeftButton
// for the second, which is how a widget tells dragging from hovering.
void send_mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
                Qt::KeyboardModifiers modifiers)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

/// Drops `mime` at `at` as a drag from another program would (with no QDrag of ours running):
/// enter, move, drop; whether the view took all three.
bool drop_from_elsewhere(TextView& view, QPoint at, const QMimeData& mime)
{
    // The events go to the viewport, which is the widget under the mouse in a scroll area. They
    // refer to `mime` without owning it, so it has to outlive the call; the callers keep it on
    // their stack.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &move);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &drop);
    // All three are sent whatever the earlier ones answered, and the answers are joined here. A
    // view that refused the drag but took the drop would still give false.
    return enter.isAccepted() && move.isAccepted() && drop.isAccepted();
}

/// Drags the view's selection with the mouse and lets go at `to`, holding `modifiers` meanwhile.
/// QDrag::exec runs its own event loop (it returns at once offscreen): the moves and the release
/// are sent from inside it, through the application's event filters as a real mouse's would be.
void drag_selection(TextView& view, QPoint to, Qt::KeyboardModifiers modifiers)
{
    QWidget* surface = view.viewport();
    // A press inside the selection starts a drag of the text, a press outside would start a new
    // selection. One character in, and a pixel right of that boundary, is inside as long as the
    // selection is longer than one character.
    const QPoint from = view.rect_at(view.selection_start() + 1).center() + QPoint(1, 0);
    send_mouse(surface, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // Posted before the move that sets the drag off. On a platform where QDrag::exec runs a loop,
    // the sendEvent below does not return until the drag is over, so moves sent after it would
    // come too late. `to` and `modifiers` are captured by value.
    QTimer::singleShot(0, surface, [surface, to, modifiers] {
        send_mouse(surface, QEvent::MouseMove, to - QPoint(1, 0), Qt::NoButton, Qt::LeftButton, modifiers);
        send_mouse(surface, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, modifiers);
        send_mouse(surface, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, modifiers);
    });
    // One pixel more than the distance Qt asks for before a press with a move counts as a drag. A
    // shorter move would leave it a click.
    const QPoint away = from + QPoint(QApplication::startDragDistance() + 1, 0);
    send_mouse(surface, QEvent::MouseMove, away, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    // The drag hands the release back to the view once its loop has ended.
    QCoreApplication::processEvents();
}

}  // namespace

/// An accessibility back-end as a platform would load one: Qt hands it the events that no
/// platform client took, which offscreen is all of them.
class HeardEventsBridgePlugin : public QAccessibleBridgePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QAccessibleBridgeFactoryInterface_iid FILE "heard_events_bridge.json")
public:
    // The key is ignored: under whatever name Qt asks, it gets a bridge of the same kind. The
    // bridge keeps no state, since what it hears goes straight to the static HeardEvents::hear.
    QAccessibleBridge* create(const QString&) override
    {
        struct Bridge : QAccessibleBridge {
            // Nothing to walk from the root here: the events name the object they are about.
            void setRootObject(QAccessibleInterface*) override {}
            void notifyAccessibilityUpdate(QAccessibleEvent* event) override { HeardEvents::hear(event); }
        };
        // Qt owns it, but not every platform lets go of it at exit: held here, it is not a leak.
        static QAccessibleBridge* made = nullptr;
        made = new Bridge;
        return made;
    }
};
// With QT_STATICPLUGIN the class compiles into the program but registers nowhere by itself. This
// line registers it, so that Qt's search for accessibility bridges finds it without a library file
// on disk.
Q_IMPORT_PLUGIN(HeardEventsBridgePlugin)

class TstTextView : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs every private slot as a test, in this order, except that a slot ending in _data
    // fills the table for the one named without the ending, which then runs once per row.
    void keys_data();
    void keys();
    void vertical_moves_keep_the_column();
    void page_down_and_up();
    void clicks_data();
    void clicks();
    void drag_selects_and_scrolls_past_the_edge();
    void look_by_pixels();
    void paragraph_spacing_only_below_a_line();
    void right_to_left_line_is_aligned_right();
    void unwrapped_lines_scroll_sideways();
    void long_line_is_laid_out_a_window_at_a_time_data();
    void long_line_is_laid_out_a_window_at_a_time();
    void first_keystroke_after_a_jump_lays_out_what_shows();
    void an_edit_keeps_the_windows_before_it();
    void a_text_loading_piece_by_piece_shows_its_top();
    void view_stays_on_its_text_when_lines_above_change();
    void scroll_bar_and_view_follow_each_other();
    void clipboard_round_trip_and_paste_is_one_step();
    void paste_with_an_empty_clipboard();
    void big_paste_keeps_the_event_loop_turning_data();
    void big_paste_keeps_the_event_loop_turning();
    void input_method_commit_and_preedit();
    void input_method_queries();
    void input_method_hears_where_the_cursor_went_data();
    void input_method_hears_where_the_cursor_went();
    void input_method_reads_the_cursor_in_its_window();
    void keys_and_clicks_while_composing_data();
    void keys_and_clicks_while_composing();
    void preedit_shows_the_input_method_formats();
    void positions_stay_between_characters_data();
    void positions_stay_between_characters();
    void dead_key_text_inserts();
    void context_menu_in_russian();
    void drop_of_text_is_one_step_data();
    void drop_of_text_is_one_step();
    void drag_and_drop_within_the_view_data();
    void drag_and_drop_within_the_view();
    void selecting_puts_the_text_on_the_primary_selection_data();
    void selecting_puts_the_text_on_the_primary_selection();
    void middle_click_pastes_the_primary_selection_data();
    void middle_click_pastes_the_primary_selection();
    void accessible_text();
    void accessible_events_data();
    void accessible_events();
    void accessible_ranges_are_bounded_data();
    void accessible_ranges_are_bounded();
    void accessible_inserts_tell_their_length_data();
    void accessible_inserts_tell_their_length();
    void focus_hides_and_shows_the_cursor();
    void cursor_blinks_and_a_move_shows_it();
};

void TstTextView::keys_data()
{
    // `before` and `after` are texts in the notation of parse and render, `keys` is what press
    // reads. Values are streamed into a row in the order of the columns.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("after");

    QTest::newRow("typing") << "ab|c" << "\"X\" \"Y\"" << "abXY|c";
    QTest::newRow("typing replaces the selection") << "a^bc|d" << "\"X\"" << "aX|d";
    QTest::newRow("Enter") << "ab|c" << "Return" << "ab\n|c";
    QTest::newRow("Enter replaces the selection") << "a|bc^d" << "Return" << "a\n|d";
    QTest::newRow("Tab") << "a|b" << "Tab" << "a\t|b";
    // One Backspace takes a whole character as the reader sees it. The emoji here is two units,
    // the joined family in the next row several code points, and the row after that a letter with
    // its accent.
    QTest::newRow("Backspace over a surrogate pair") << "a😀|b" << "Backspace" << "a|b";
    QTest::newRow("Backspace over a ZWJ emoji sequence") << "a👨‍👩‍👧|b" << "Backspace" << "a|b";
    QTest::newRow("Backspace over a combining mark") << "aе\u0301|b" << "Backspace" << "a|b";
    QTest::newRow("Backspace joins lines") << "ab\n|cd" << "Backspace" << "ab|cd";
    QTest::newRow("Backspace removes the selection") << "a^bc|d" << "Backspace" << "a|d";
    QTest::newRow("Backspace at the start") << "|ab" << "Backspace" << "|ab";
    QTest::newRow("Delete over a flag") << "a|🇷🇺b" << "Delete" << "a|b";
    // Regional indicators pair up from the start of their run, also after an emoji (where Qt 6.4's
    // finder pairs them one off) and in a run longer than the text read around the cursor.
    QTest::newRow("Backspace over a flag after an emoji") << "😀🇺🇦🇺🇦|" << "Backspace" << "😀🇺🇦|";
    QTest::newRow("Delete over a flag after an emoji") << "😀|🇺🇦🇺🇦" << "Delete" << "😀|🇺🇦";
    QTest::newRow("Right over a flag after an emoji") << "😀|🇺🇦🇺🇦" << "Right" << "😀🇺🇦|🇺🇦";
    QTest::newRow("Left over a flag after an emoji") << "😀🇺🇦🇺🇦|" << "Left" << "😀🇺🇦|🇺🇦";
    QTest::newRow("Ctrl+Right over flags after an emoji") << "😀Go.😀|🇺🇦🇺🇦🇺🇦x" << "Ctrl+Right"
                                                          << "😀Go.😀🇺🇦|🇺🇦🇺🇦x";
    QTest::newRow("Backspace over a lone regional indicator") << "🇺🇦🇺|x" << "Backspace" << "🇺🇦|x";
    // The run holds 141 indicators: one 🇺, then 70 flags of two. Paired from its start, they make
    // 70 pairs and leave the last 🇦 alone, so Backspace removes just that one and a 🇺 stays at the
    // end.
    QTest::newRow("Backspace at the end of a long odd run of regional indicators")
        << QString("x🇺" + QString("🇺🇦").repeated(70) + "|") << "Backspace"
        << QString("x🇺" + QString("🇺🇦").repeated(69) + "🇺|");
    // Here the run before the cursor is 140 indicators, an even number, so the cursor stands on a
    // pair boundary and Delete takes the next two together. Counting from a point inside the run
    // could give the other parity.
    QTest::newRow("Delete at the start of the last flag of a long run")
        << QString("x" + QString("🇺🇦").repeated(70) + "|🇺🇦y") << "Delete"
        << QString("x" + QString("🇺🇦").repeated(70) + "|y");
    QTest::newRow("Delete over a combining mark") << "|е\u0301x" << "Delete" << "|x";
    QTest::newRow("Delete joins lines") << "ab|\ncd" << "Delete" << "ab|cd";
    QTest::newRow("Delete at the end") << "ab|" << "Delete" << "ab|";
    QTest::newRow("Left over a surrogate pair") << "a😀|" << "Left" << "a|😀";
    QTest::newRow("Right over a cluster") << "|е\u0301x" << "Right" << "е\u0301|x";
    QTest::newRow("Right over a line break") << "a|\nb" << "Right" << "a\n|b";
    QTest::newRow("Left over a line break") << "a\n|b" << "Left" << "a|\nb";
    QTest::newRow("Shift+Right selects") << "|abc" << "Shift+Right Shift+Right" << "^ab|c";
    QTest::newRow("Shift+Left selects backwards") << "abc|" << "Shift+Left" << "ab|c^";
    // Left and Right with a selection do not move a step from the cursor; they drop the selection
    // and land on the end of it that lies in their direction.
    QTest::newRow("Left ends the selection at its start") << "a^bc|d" << "Left" << "a|bcd";
    QTest::newRow("Right ends the selection at its end") << "a|bc^d" << "Right" << "abc|d";
    QTest::newRow("Ctrl+Right over Cyrillic") << "|Привет мир" << "Ctrl+Right" << "Привет |мир";
    QTest::newRow("Ctrl+Right twice") << "|Привет, мир" << "Ctrl+Right Ctrl+Right Ctrl+Right" << "Привет, мир|";
    QTest::newRow("Ctrl+Left over Cyrillic") << "Привет мир|" << "Ctrl+Left" << "Привет |мир";
    QTest::newRow("Ctrl+Left twice") << "Привет мир|" << "Ctrl+Left Ctrl+Left" << "|Привет мир";
    // A line break is a stop of its own for word moves: the cursor crosses the break and halts,
    // without going on over the next word.
    QTest::newRow("Ctrl+Right at a line's end") << "ab|\ncd" << "Ctrl+Right" << "ab\n|cd";
    QTest::newRow("Ctrl+Left at a line's start") << "ab\n|cd" << "Ctrl+Left" << "ab|\ncd";
    QTest::newRow("Ctrl+Shift+Right selects a word") << "|Привет мир" << "Ctrl+Shift+Right" << "^Привет |мир";
    QTest::newRow("Ctrl+Shift+Left selects a word") << "Привет мир|" << "Ctrl+Shift+Left" << "Привет |мир^";
    QTest::newRow("Ctrl+Backspace") << "Привет мир|" << "Ctrl+Backspace" << "Привет |";
    // The spaces before the cursor and the word before them go in one stroke, whereas with no
    // space in between just the word goes, as in the row above.
    QTest::newRow("Ctrl+Backspace over spaces") << "Привет   |мир" << "Ctrl+Backspace" << "|мир";
    QTest::newRow("Ctrl+Delete") << "|Привет мир" << "Ctrl+Del" << "|мир";
    QTest::newRow("Home") << "ab|cd" << "Home" << "|abcd";
    QTest::newRow("End") << "ab|cd\nef" << "End" << "abcd|\nef";
    QTest::newRow("Shift+Home") << "ab|cd" << "Shift+Home" << "|ab^cd";
    QTest::newRow("Shift+End") << "ab|cd" << "Shift+End" << "ab^cd|";
    QTest::newRow("Ctrl+End") << "a\nb|\nc" << "Ctrl+End" << "a\nb\nc|";
    QTest::newRow("Ctrl+Home") << "a\nb|\nc" << "Ctrl+Home" << "|a\nb\nc";
    QTest::newRow("Ctrl+Shift+Home") << "a\nb|\nc" << "Ctrl+Shift+Home" << "|a\nb^\nc";
    QTest::newRow("Ctrl+Shift+End") << "a\nb|\nc" << "Ctrl+Shift+End" << "a\nb^\nc|";
    QTest::newRow("Down") << "a|bc\ndef" << "Down" << "abc\nd|ef";
    QTest::newRow("Up") << "abc\nde|f" << "Up" << "ab|c\ndef";
    QTest::newRow("Shift+Down") << "a|bc\ndef" << "Shift+Down" << "a^bc\nd|ef";
    // Plain Up and Down have nowhere to go on the outer lines and change nothing, not even a
    // selection. With Shift they reach for the start or the end of the text instead, as the Shift
    // rows below expect.
    QTest::newRow("Up on the first line stays") << "a|bc" << "Up" << "a|bc";
    QTest::newRow("Up on the first line keeps the selection") << "^a|bc\nd" << "Up" << "^a|bc\nd";
    QTest::newRow("Down on the last line keeps the selection") << "a\n^b|c" << "Down" << "a\n^b|c";
    QTest::newRow("Shift+Up on the first line selects to the start") << "a|bc\nd" << "Shift+Up" << "|a^bc\nd";
    QTest::newRow("Shift+Down on the last line selects to the end") << "a\nb|cd" << "Shift+Down" << "a\nb^cd|";
    // In a right-to-left line the arrows follow the screen: Left goes towards higher offsets and
    // Right towards lower ones. The word moves here and the single steps further down share that
    // rule.
    QTest::newRow("Ctrl+Left in a right-to-left line moves forward") << "|مرحبا سلام" << "Ctrl+Left"
                                                                      << "مرحبا |سلام";
    QTest::newRow("Ctrl+Right in a right-to-left line moves back") << "مرحبا سلام|" << "Ctrl+Right"
                                                                    << "مرحبا |سلام";
    QTest::newRow("Ctrl+Shift+Left in a right-to-left line selects forward") << "|مرحبا سلام" << "Ctrl+Shift+Left"
                                                                              << "^مرحبا |سلام";
    QTest::newRow("Ctrl+A") << "ab|c\nd" << "Ctrl+A" << "^abc\nd|";
    // Undo works by words: the space closes the step made of "cd ", so Ctrl+Z takes back "ef"
    // alone and leaves "abcd ". In the next row the underscore does not close a step, and one undo
    // removes "c_e" as a whole.
    QTest::newRow("Ctrl+Z undoes a word") << "ab|" << "\"c\" \"d\" Space \"e\" \"f\" Ctrl+Z" << "abcd |";
    QTest::newRow("typing over a word keeps merging")  << "ab|" << "\"c\" \"_\" \"e\" Ctrl+Z" << "ab|";
    QTest::newRow("Ctrl+Z twice") << "ab|" << "\"c\" Space \"e\" Ctrl+Z Ctrl+Z" << "ab|";
    // Two undos remove "e" and then "c "; one redo brings the older step back, hence "abc "
    // without the "e".
    QTest::newRow("Ctrl+Shift+Z redoes") << "ab|" << "\"c\" Space \"e\" Ctrl+Z Ctrl+Z Ctrl+Shift+Z" << "abc |";
    QTest::newRow("Ctrl+Y redoes") << "ab|" << "\"c\" Ctrl+Z Ctrl+Y" << "abc|";
    QTest::newRow("Backspace run is one step") << "abc|" << "Backspace Backspace Ctrl+Z" << "abc|";
    QTest::newRow("Undo of typing over a selection") << "a^bc|d" << "\"X\" Ctrl+Z" << "abc|d";
    QTest::newRow("Ctrl+Z with nothing to undo") << "ab|" << "Ctrl+Z" << "ab|";
    QTest::newRow("Left in a right-to-left line moves forward") << "|שלום" << "Left" << "ש|לום";
    QTest::newRow("Right in a right-to-left line moves back") << "של|ום" << "Right" << "ש|לום";
    // The logical start of a right-to-left line is at its right edge, so Right there has no
    // character left in the line and goes to the end of the line above.
    QTest::newRow("Right at a right-to-left line's start goes up") << "ab\n|שלום" << "Right" << "ab|\nשלום";
    QTest::newRow("Left in Arabic") << "|سلام" << "Left Left" << "سل|ام";
    QTest::newRow("typing a joined emoji") << "a|b" << "\"👨‍👩‍👧\"" << "a👨‍👩‍👧|b";
    QTest::newRow("Right at the end of a right-to-left line ending in an emoji") << "مرحبا ж👨‍👩‍👧|" << "Right"
                                                                               << "مرحبا ж|👨‍👩‍👧";
    QTest::newRow("right-to-left line: End, Right, select to the end, type, Home")
        << "مرحبا ж👨‍👩‍👧|" << "End Right Shift+Ctrl+End \"!\" Home" << "|مرحبا ж!";
    // The same walk on text typed key by key. End puts the cursor after the family, Right steps
    // back over it as one character, Shift+Ctrl+End selects it, "!" replaces it and Home returns
    // to the start.
    QTest::newRow("typed right-to-left line: End, Right, select to the end, type, Home")
        << "|" << "\"مرحبا\" Space \"ж\" \"👨‍👩‍👧\" End Right Shift+Ctrl+End \"!\" Home" << "|مرحبا ж!";
}

void TstTextView::keys()
{
    QFETCH(QString, before);
    QFETCH(QString, keys);
    QFETCH(QString, after);
    Shown shown;
    QVERIFY(shown.ready());
    const Marked start = parse(before);
    // The text is set after the view is on screen, so each row starts with a view already sized.
    // set_text also resets the cursor, so the cursor and anchor have to be set after it.
    shown.view.buffer().set_text(start.text);
    shown.view.set_cursor(start.cursor, start.anchor);
    press(&shown.view, keys);
    QCOMPARE(render(shown.view), after);
}

void TstTextView::vertical_moves_keep_the_column()
{
    Shown shown;
    QVERIFY(shown.ready());
    // The middle line is one character long, so the wanted column 3 cannot be held there. Two Ups
    // must still arrive at column 3 of the first line, so the view has to remember the column
    // across the short line.
    const Marked start = parse(QStringLiteral("abcdef\nx\nabc|def"));
    shown.view.buffer().set_text(start.text);
    shown.view.set_cursor(start.cursor);
    press(&shown.view, QStringLiteral("Up Up"));
    QCOMPARE(render(shown.view), QStringLiteral("abc|def\nx\nabcdef"));
    // The remembered column goes on holding after a change of direction: Down from column 3 lands
    // on "x" again and is held at its end, offset 8.
    press(&shown.view, QStringLiteral("Down"));
    QCOMPARE(render(shown.view), QStringLiteral("abcdef\nx|\nabcdef"));

    // A wrapped line is walked row by row: Down stays in the same line, on its next display line.
    const QString words = QStringLiteral("слово ").repeated(60);
    // Sixty times six units make 360 in one line, several display rows in a view 400 wide.
    // Starting at 2, the next row begins somewhere past 20 and well before the half, 180.
    shown.view.buffer().set_text(words);
    shown.view.set_cursor(2);
    press(&shown.view, QStringLiteral("Down"));
    const qint64 below = shown.view.cursor_position();
    QVERIFY2(below > 20 && below < words.size() / 2, qPrintable(QString::number(below)));
    QCOMPARE(shown.view.cursor_rect().left(), shown.view.rect_at(2).left() + 0 * below);
    QVERIFY(shown.view.cursor_rect().top() > shown.view.rect_at(2).top());
    // End and Home keep to the display row the cursor is in, not to the whole line: the top must
    // stay that of the row reached by Down, and Home must land on the left margin of 10 pixels.
    press(&shown.view, QStringLiteral("End"));
    const QRect end_rect = shown.view.cursor_rect();
    QCOMPARE(end_rect.top(), shown.view.rect_at(below).top());
    press(&shown.view, QStringLiteral("Home"));
    QCOMPARE(shown.view.cursor_rect().left(), 10);
    QCOMPARE(shown.view.cursor_rect().top(), end_rect.top());
}

void TstTextView::page_down_and_up()
{
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines << QStringLiteral("строка %1").arg(i);
    Shown shown(lines.join(u'\n'));
    QVERIFY(shown.ready());
    shown.view.set_cursor(0);
    press(&shown.view, QStringLiteral("PgDown"));
    const qint64 line = shown.view.buffer().line_at(shown.view.cursor_position());
    // A page depends on the row height and the 10 pixels between lines, so a range is checked: in
    // a view 300 high a page should be 5 to 15 lines.
    QVERIFY2(line >= 5 && line <= 15, qPrintable(QString::number(line)));
    QVERIFY(!shown.view.cursor_rect().isNull());
    QVERIFY(shown.view.first_visible_offset() > 0);
    press(&shown.view, QStringLiteral("PgUp"));
    QCOMPARE(shown.view.buffer().line_at(shown.view.cursor_position()), 0);
    QCOMPARE(shown.view.first_visible_offset(), 0);
    // With Shift the page move keeps the anchor where the cursor was, here 0, after PgUp has
    // brought both the cursor and the view back to the top.
    press(&shown.view, QStringLiteral("Shift+PgDown"));
    QCOMPARE(shown.view.anchor(), 0);
    QVERIFY(shown.view.has_selection());
}

void TstTextView::clicks_data()
{
    QTest::addColumn<QString>("before");
    // An offset in the text, turned into a point by the test; -1 stands for a point to the right
    // of the first line. `how` names the clicks, with any keys between them.
    QTest::addColumn<int>("click_at");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("after");

    QTest::newRow("click") << "|Привет мир" << 3 << "click" << "При|вет мир";
    QTest::newRow("click on the second line") << "|ab\ncdef" << 5 << "click" << "ab\ncd|ef";
    QTest::newRow("click right of a line's end") << "|ab\ncdef" << -1 << "click" << "ab|\ncdef";
    // Qt 6.4's layout takes the middle of the first flag after an emoji for a place of its own:
    // the press lands at the flag's start.
    QTest::newRow("click in the middle of a flag after an emoji") << "|😀🇺🇦🇺🇦" << 4 << "click" << "😀|🇺🇦🇺🇦";
    QTest::newRow("Shift+click extends") << "П|ривет мир" << 8 << "shift" << "П^ривет м|ир";
    QTest::newRow("double-click selects a word") << "|Привет мир" << 9 << "double" << "Привет ^мир|";
    QTest::newRow("double-click a Cyrillic word") << "|Привет мир" << 2 << "double" << "^Привет| мир";
    const QString long_word(3000, u'я');
    // The word is 3000 letters, clicked near its start at 5. Its end lies far beyond what a look
    // at the near surroundings would find, and the selection must still stop exactly there.
    QTest::newRow("double-click a word longer than the text read around the click")
        << "|" + long_word + " мир" << 5 << "double" << "^" + long_word + "| мир";
    // The third click takes the line with its break, so the cursor ends at the start of the next
    // line. The last line has no break, and the cursor then stands at the end of the text.
    QTest::newRow("triple-click selects the line") << "|ab\nПривет мир\ncd" << 5 << "triple" << "ab\n^Привет мир\n|cd";
    QTest::newRow("triple-click on the last line") << "|ab\ncd" << 4 << "triple" << "ab\n^cd|";
    // Then a Shift+click at the line's start.
    QTest::newRow("Shift+click after a double click keeps the word")
        << "|Привет мир дом" << 12 << "double shift" << "|Привет мир дом^";
    // The word "дом" is 11 to 14. Left drops its selection and leaves the cursor at 11, so the
    // Shift+click selects from 11 to 0. In the row above, with the word still selected, the anchor
    // moves to the word's far end, 14, to keep it inside.
    QTest::newRow("Shift+click after a double click and a key extends from the cursor")
        << "|Привет мир дом" << 12 << "double Left shift" << "|Привет мир ^дом";
}

void TstTextView::clicks()
{
    QFETCH(QString, before);
    QFETCH(int, click_at);
    QFETCH(QString, how);
    QFETCH(QString, after);
    Shown shown;
    QVERIFY(shown.ready());
    const Marked start = parse(before);
    shown.view.buffer().set_text(start.text);
    shown.view.set_cursor(start.cursor, start.anchor);
    QWidget* surface = shown.view.viewport();
    // -1: to the right of the first line's end.
    const QPoint point = click_at < 0 ? QPoint(350, shown.view.rect_at(0).center().y())
                                      : shown.view.rect_at(click_at).center() + QPoint(1, 0);
    // The point lies one pixel right of the middle of the boundary's rectangle, or in the free
    // space right of the first line. "shift" alone means a single click with the modifier, so it
    // is dealt with before the double-click variants that end in the same word.
    if (how == u"click") {
        QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, point);
    } else if (how == u"shift") {
        QTest::mouseClick(surface, Qt::LeftButton, Qt::ShiftModifier, point);
    } else {
        // A double click comes after an ordinary press and release at the same place, so the view
        // first sees the single click it would get from a real mouse.
        QTest::mousePress(surface, Qt::LeftButton, Qt::NoModifier, point);
        QTest::mouseRelease(surface, Qt::LeftButton, Qt::NoModifier, point);
        QTest::mouseDClick(surface, Qt::LeftButton, Qt::NoModifier, point);
        if (how == u"triple")
            QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, point);
        // Matches "double shift" and "double Left shift". A Shift+click in the left margin, one
        // pixel from the edge, lands at the start of the line.
        if (how.endsWith(u" shift")) {
            if (how.contains(u" Left "))
                press(&shown.view, QStringLiteral("Left"));
            const QPoint line_start(1, shown.view.rect_at(0).center().y());
            QTest::mouseClick(surface, Qt::LeftButton, Qt::ShiftModifier, line_start);
        }
    }
    QCOMPARE(render(shown.view), after);
}

void TstTextView::drag_selects_and_scrolls_past_the_edge()
{
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines << QStringLiteral("строка %1").arg(i);
    Shown shown(lines.join(u'\n'));
    QVERIFY(shown.ready());
    QWidget* surface = shown.view.viewport();
    const QPoint start = shown.view.rect_at(2).center() + QPoint(1, 0);
    QTest::mousePress(surface, Qt::LeftButton, Qt::NoModifier, start);
    const QPoint inside = shown.view.rect_at(shown.view.buffer().line_start(3) + 4).center() + QPoint(1, 0);
    // Built by hand because a move has to say that the left button is held; the view would
    // otherwise have no ground to extend the selection.
    QMouseEvent move(QEvent::MouseMove, inside, surface->mapToGlobal(inside), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(surface, &move);
    QCOMPARE(shown.view.anchor(), 2);
    QCOMPARE(shown.view.cursor_position(), shown.view.buffer().line_start(3) + 4);
    QCOMPARE(shown.view.first_visible_offset(), 0);

    // Below the view: it scrolls on its own while the button is held, the selection following.
    const QPoint below(inside.x(), surface->height() + 30);
    QMouseEvent out(QEvent::MouseMove, below, surface->mapToGlobal(below), Qt::NoButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(surface, &out);
    QTRY_VERIFY_WITH_TIMEOUT(shown.view.first_visible_offset() > shown.view.buffer().line_start(3), 3000);
    QTest::mouseRelease(surface, Qt::LeftButton, Qt::NoModifier, below);
    QCOMPARE(shown.view.anchor(), 2);
    // More than 12 lines down is more than fits the view at the start, so the cursor did follow
    // the scrolling. The anchor stays at 2, which is why the selected text starts at "рока 0",
    // without the first two letters.
    QVERIFY(shown.view.buffer().line_at(shown.view.cursor_position()) > 12);
    QVERIFY(shown.view.selected_text().startsWith(QStringLiteral("рока 0\nстрока 1\n")));
    QVERIFY(!shown.view.cursor_rect().isNull());
}

void TstTextView::look_by_pixels()
{
    // The second line is long enough to wrap, which the check on the right margin needs: an
    // overflowing row would leave text pixels in those last 10 columns.
    Shown shown(QStringLiteral("Привет мир 🎄\nвторая строка, ") + QStringLiteral("длинная ").repeated(20));
    QVERIFY(shown.ready());
    const QColor background(Qt::black);
    const QColor text(0x00, 0xff, 0x00);
    const QColor cursor(0xa5, 0x2a, 0x2a);
    const QColor selection(0x30, 0x60, 0xff);

    shown.view.set_cursor(3);
    // The cursor blinks, so its visible phase is confirmed before the picture is taken; its pixels
    // could not be counted otherwise.
    QVERIFY(shown.view.cursor_shown());
    QImage image = shown.view.grab().toImage();
    // The inner margins are the background, whatever is drawn.
    const int w = image.width();
    const int h = image.height();
    QCOMPARE(count_colour(image, QRect(0, 0, w, 10), background), w * 10);
    QCOMPARE(count_colour(image, QRect(0, 0, 10, h), background), 10 * h);
    // The wrapped line never reaches into the right margin.
    QCOMPARE(count_colour(image, QRect(w - 10, 0, 10, h), background), 10 * h);
    QVERIFY(count_colour(image, QRect(0, 0, w, h), text) > 50);
    const QRect at = shown.view.cursor_rect();
    QCOMPARE(at.width(), TextView::cursor_width);
    QCOMPARE(count_colour(image, at, cursor), at.width() * at.height());

    // The selected word: the selection's background behind it, its letters still in their colour.
    shown.view.set_cursor(6, 0);
    image = shown.view.grab().toImage();
    const QRect word(shown.view.rect_at(0).topLeft(), shown.view.rect_at(6).bottomLeft() - QPoint(1, 0));
    // Letters cover part of the selection's background, so a third of the area is asked for and
    // not all of it.
    QVERIFY(count_colour(image, word, selection) > word.width() * word.height() / 3);
    QVERIFY(count_colour(image, word, text) > 20);
    // Outside the selection there is no selection colour.
    const QRect rest(shown.view.rect_at(7).topLeft(), shown.view.rect_at(10).bottomLeft());
    QCOMPARE(count_colour(image, rest, selection), 0);
}

void TstTextView::paragraph_spacing_only_below_a_line()
{
    Shown shown(QStringLiteral("слово ").repeated(40) + QStringLiteral("\nдальше"));
    QVERIFY(shown.ready());
    const qint64 second_line = shown.view.buffer().line_start(1);
    // The first display line of the wrapped line, the next one, and the line after it.
    const QRect first = shown.view.rect_at(0);
    // Down from the start gives the second row of the wrapped line. For its last row the way is
    // from below: Ctrl+End goes to the end of "дальше", and Up from there enters the wrapped line
    // at its last row.
    shown.view.set_cursor(0);
    press(&shown.view, QStringLiteral("Down"));
    const QRect wrapped = shown.view.cursor_rect();
    press(&shown.view, QStringLiteral("Ctrl+End"));
    press(&shown.view, QStringLiteral("Up"));
    const QRect last_wrapped = shown.view.cursor_rect();
    const QRect next = shown.view.rect_at(second_line);
    QVERIFY(wrapped.top() > first.top());
    // Rows of one line follow each other without a gap, while the next line starts the row height
    // and 10 pixels below the last row. The 10 is the view's own spacing, which the test has not
    // changed yet.
    QCOMPARE(wrapped.top() - first.top(), first.height());
    QCOMPARE(next.top() - last_wrapped.top(), last_wrapped.height() + 10);

    shown.view.set_paragraph_spacing(0);
    // The offset before the second line's start is the end of the first line, so it lies on that
    // line's last row. With no spacing the two differ by exactly a row.
    QCOMPARE(shown.view.rect_at(second_line).top() - shown.view.rect_at(second_line - 1).top(),
             last_wrapped.height());
}

void TstTextView::right_to_left_line_is_aligned_right()
{
    Shown shown(QStringLiteral("שלום עולם\nмир"));
    QVERIFY(shown.ready());
    const int width = shown.view.viewport()->width();
    // The logical start of the Hebrew line is at its right edge, the Cyrillic line's at the left.
    QVERIFY2(shown.view.rect_at(0).left() > width - 20, qPrintable(QString::number(shown.view.rect_at(0).left())));
    // "שלום עולם" is nine units, so 9 is the logical end of the line and must lie left of its
    // start. 10 is the first offset after the break, in the left-to-right line at the left margin.
    QVERIFY(shown.view.rect_at(9).left() < shown.view.rect_at(0).left());
    QCOMPARE(shown.view.rect_at(10).left(), 10);
}

void TstTextView::unwrapped_lines_scroll_sideways()
{
    Shown shown(QStringLiteral("слово ").repeated(60) + QStringLiteral("\nкоротко"));
    QVERIFY(shown.ready());
    shown.view.set_wrap_mode(QTextOption::NoWrap);
    // Sixty words now take a single row, so the second line starts one row and the spacing of 10
    // below the first.
    QCOMPARE(shown.view.rect_at(shown.view.buffer().line_start(1)).top() - shown.view.rect_at(0).top(),
             shown.view.rect_at(0).height() + 10);
    press(&shown.view, QStringLiteral("End"));
    // End lies far right of the view, so the bar must have moved and the whole cursor must be
    // within the viewport. Home has to take it all the way back to 0, margin included, and not
    // just until the cursor shows.
    QVERIFY(shown.view.horizontalScrollBar()->value() > 0);
    const QRect at_end = shown.view.cursor_rect();
    QVERIFY(shown.view.viewport()->rect().contains(at_end));
    press(&shown.view, QStringLiteral("Home"));
    QCOMPARE(shown.view.horizontalScrollBar()->value(), 0);
    QCOMPARE(shown.view.cursor_rect().left(), 10);
}

void TstTextView::long_line_is_laid_out_a_window_at_a_time_data()
{
    QTest::addColumn<int>("emoji_every");
    // The two rows lead to different work for the text layout: with an emoji in every fortieth
    // record the line needs more than one font, without them a single one will do.
    QTest::newRow("with emoji") << 40;
    QTest::newRow("without emoji") << 0;
}

void TstTextView::long_line_is_laid_out_a_window_at_a_time()
{
    QFETCH(int, emoji_every);
    // One line of twenty million units with no break and no space. Laid out as a whole it would
    // take far too long, so the checks below are on how much text any single layout was given.
    const QString line = json_line(20'000'000, emoji_every);
    Shown shown;
    QVERIFY(shown.ready());
    QElapsedTimer clock;
    clock.start();
    shown.view.buffer().set_text(line);
    shown.view.repaint();
    const qint64 shown_in = clock.elapsed();
    // A window is at most its nominal size and the reach of its cut.
    const qint64 bound = vexlin::text::windows::size + 256;
    QVERIFY2(shown.view.longest_layout_text() <= bound, qPrintable(QString::number(shown.view.longest_layout_text())));

    press(&shown.view, QStringLiteral("Ctrl+End"));
    shown.view.repaint();
    QCOMPARE(shown.view.cursor_position(), line.size());
    QCOMPARE(shown.view.verticalScrollBar()->value(), shown.view.verticalScrollBar()->maximum());
    QVERIFY(!shown.view.cursor_rect().isNull());

    // Typing in the middle, where a window is cut.
    const qint64 middle = line.size() / 2;
    shown.view.set_cursor(middle);
    shown.view.ensure_cursor_visible();
    shown.view.repaint();
    // A counter that goes up with each layout. Comparing it before and after an action shows
    // whether that action caused layout work, which a time measurement could not tell reliably.
    const qint64 made = shown.view.layouts_made();
    clock.restart();
    press(&shown.view, QStringLiteral("\"Ж\""));
    shown.view.repaint();
    const qint64 keystroke = clock.elapsed();
    QVERIFY(shown.view.layouts_made() > made);  // the edited window is laid out again
    // Two units on each side of the insertion are read with the new letter, five in all, to show
    // that it went between its neighbours without touching them.
    QCOMPARE(shown.view.buffer().text(middle - 2, middle + 3), line.mid(middle - 2, 2) + u'Ж' + line.mid(middle, 2));
    QCOMPARE(shown.view.cursor_position(), middle + 1);
    QVERIFY(!shown.view.cursor_rect().isNull());

    // Dragging the bar through all of it lays out window after window; the cache stays bounded.
    QScrollBar* bar = shown.view.verticalScrollBar();
    // 601 stops from the top to the bottom. The product is formed in 64 bits, as the bar's maximum
    // times 600 could pass the range of int; the quotient is no larger than the maximum and fits
    // again.
    for (int i = 0; i <= 600; ++i) {
        bar->setValue(int(qint64(bar->maximum()) * i / 600));
        shown.view.repaint();
    }
    // More than 300 layouts were made that are no longer held, so old ones really are dropped. The
    // next two lines check both limits, on the number of layouts and on the text they cover; the
    // latter may be passed by one window, the newest.
    QVERIFY(shown.view.layouts_made() > shown.view.cached_layouts() + 300);
    QVERIFY(shown.view.cached_layouts() <= 400);
    QVERIFY(shown.view.cached_units() <= 400'000 + bound);
    QVERIFY(shown.view.longest_layout_text() <= bound);
    // The times are printed for a reader and not checked, because they depend on the machine. The
    // pass or failure rests on the counters above.
    qInfo("20 MB line: shown in %lld ms, a keystroke in the middle painted in %lld ms, %lld layouts made",
          shown_in, keystroke, shown.view.layouts_made());
}

void TstTextView::first_keystroke_after_a_jump_lays_out_what_shows()
{
    QString text;
    for (int i = 0; i < 200'000; ++i)
        text += QStringLiteral("строка номер %1 с текстом\n").arg(i);
    Shown shown(text);
    QVERIFY(shown.ready());
    shown.view.repaint();
    const qint64 before = shown.view.layouts_made();
    press(&shown.view, QStringLiteral("Ctrl+End"));
    shown.view.repaint();
    // An upper bound on the rows that can show, taking each as at least 10 pixels high: a viewport
    // of 300 gives 30, and two more for rows cut at the edges. Laying out any lines on the way to
    // the end of the 200,000 would go far past it.
    const qint64 rows_on_screen = shown.view.viewport()->height() / 10 + 2;
    QVERIFY2(shown.view.layouts_made() - before <= rows_on_screen,
             qPrintable(QString::number(shown.view.layouts_made() - before)));
    const qint64 jumped = shown.view.layouts_made();
    press(&shown.view, QStringLiteral("\"x\""));
    shown.view.repaint();
    // A keystroke may renew the line it changes and perhaps one neighbour. The other rows on
    // screen must come from the layouts already made by the jump.
    QVERIFY(shown.view.layouts_made() - jumped <= 2);
    QCOMPARE(shown.view.buffer().size(), text.size() + 1);
}

void TstTextView::an_edit_keeps_the_windows_before_it()
{
    Shown shown(json_line(20'000, 0));
    QVERIFY(shown.ready());
    shown.view.repaint();
    const qint64 made = shown.view.layouts_made();
    // Appending to the line, as a loader does, leaves the window on screen as it was laid out.
    shown.view.buffer().insert(shown.view.buffer().size(), QStringLiteral("{\"more\":1}"));
    shown.view.repaint();
    QCOMPARE(shown.view.layouts_made(), made);
    // An edit inside it lays it out again.
    shown.view.buffer().insert(10, QStringLiteral("x"));
    shown.view.repaint();
    QVERIFY(shown.view.layouts_made() > made);
}

void TstTextView::a_text_loading_piece_by_piece_shows_its_top()
{
    Shown shown;
    QVERIFY(shown.ready());
    QSignalSpy changed(&shown.view, &TextView::text_changed);
    qint64 made = -1;
    // Forty pieces of 5000 lines make 200,000 line breaks. Each piece ends with a break, so no
    // line is spread over two pieces, and an empty last line follows: 200,001 in all.
    for (int piece = 0; piece < 40; ++piece) {
        QByteArray bytes;
        for (int i = 0; i < 5000; ++i)
            bytes += "строка " + QByteArray::number(piece) + ' ' + QByteArray::number(i) + '\n';
        shown.view.buffer().append(vexlin::text::Fragment::from_utf8(std::string_view(bytes.constData(), bytes.size())));
        shown.view.repaint();
        // The top, once laid out, is not laid out again while the rest comes in.
        if (made < 0)
            made = shown.view.layouts_made();
        QCOMPARE(shown.view.layouts_made(), made);
    }
    // One signal for each piece, however many lines it brought.
    QCOMPARE(changed.size(), 40);
    QCOMPARE(shown.view.first_visible_offset(), 0);
    // Each piece went in at the cursor's own place, so before it: the cursor ends after the text.
    QCOMPARE(shown.view.cursor_position(), shown.view.buffer().size());
    QCOMPARE(shown.view.buffer().line_count(), 200'001);
    QVERIFY(shown.view.verticalScrollBar()->maximum() > 200'000);
}

void TstTextView::view_stays_on_its_text_when_lines_above_change()
{
    QString text;
    // Every seventh line is long enough to wrap, so the height of the text above the view cannot
    // be had by multiplying a line count by one row height.
    for (int i = 0; i < 2000; ++i)
        text += (i % 7 == 0 ? QStringLiteral("длинная строка ").repeated(12) : QStringLiteral("строка")) + u'\n';
    Shown shown(text);
    QVERIFY(shown.ready());
    const qint64 target = shown.view.buffer().line_start(1000);
    shown.view.scroll_to(target);
    QCOMPARE(shown.view.first_visible_offset(), target);
    const int value = shown.view.verticalScrollBar()->value();
    QVERIFY(value > 0);

    // A line far above becomes much longer: what shows stays put, only the bar's value moves.
    shown.view.buffer().insert(shown.view.buffer().line_start(10), QStringLiteral("вставка ").repeated(200));
    QCOMPARE(shown.view.first_visible_offset(), target + 1600);
    QVERIFY(shown.view.verticalScrollBar()->value() > value);

    // Lines added above shift what shows by their count, not to other text.
    shown.view.buffer().insert(0, QStringLiteral("a\nb\n"));
    QCOMPARE(shown.view.first_visible_offset(), target + 1604);
    QCOMPARE(shown.view.buffer().line_at(shown.view.first_visible_offset()), 1002);

    // The wheel moves by pixels from where the view is, and back.
    QWheelEvent down(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    // An angle of 120 is one notch of an ordinary wheel, negative for down; the pixel delta is
    // left empty, as such a wheel sends none. The notch up must return to the very same offset, so
    // the two steps have to be equal in pixels.
    QApplication::sendEvent(shown.view.viewport(), &down);
    QVERIFY(shown.view.first_visible_offset() > target + 1604);
    QWheelEvent up(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(shown.view.viewport(), &up);
    QCOMPARE(shown.view.first_visible_offset(), target + 1604);
}

void TstTextView::scroll_bar_and_view_follow_each_other()
{
    QString text;
    for (int i = 0; i < 5000; ++i)
        text += QStringLiteral("строка %1\n").arg(i);
    Shown shown(text);
    QVERIFY(shown.ready());
    QScrollBar* bar = shown.view.verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QSignalSpy moved(&shown.view, &TextView::view_moved);

    // Half of the bar should show about the middle of 5000 similar lines, so anything between 2000
    // and 3000 will do. The bar's value is then read back: the view must not correct it while
    // following it, or the handle would jump under the mouse.
    bar->setValue(bar->maximum() / 2);
    QVERIFY(!moved.isEmpty());
    const qint64 line = shown.view.buffer().line_at(shown.view.first_visible_offset());
    QVERIFY2(line > 2000 && line < 3000, qPrintable(QString::number(line)));
    QCOMPARE(bar->value(), bar->maximum() / 2);

    bar->setValue(bar->maximum());
    QVERIFY(shown.view.rect_at(shown.view.buffer().size()).isValid());
    bar->setValue(0);
    QCOMPARE(shown.view.first_visible_offset(), 0);

    // The other direction: a cursor move scrolls the view, which must bring the bar along to its
    // very end and announce the move, and back to 0 afterwards.
    moved.clear();
    press(&shown.view, QStringLiteral("Ctrl+End"));
    QVERIFY(!moved.isEmpty());
    QCOMPARE(bar->value(), bar->maximum());
    press(&shown.view, QStringLiteral("Ctrl+Home"));
    QCOMPARE(bar->value(), 0);

    // A step of the bar's arrow moves the view by a display line and its spacing: two steps pass
    // the first line (with the top margin) and the second one's text.
    for (int i = 0; i < 2; ++i)
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(shown.view.first_visible_offset(), shown.view.buffer().line_start(2));
}

void TstTextView::clipboard_round_trip_and_paste_is_one_step()
{
    Shown shown(QStringLiteral("Привет мир"));
    QVERIFY(shown.ready());
    shown.view.set_cursor(6, 0);
    press(&shown.view, QStringLiteral("Ctrl+C"));
    // The copy must offer plain text alone; text in HTML form would carry the view's font and
    // colours into other programs.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Привет"));
    QVERIFY(!QGuiApplication::clipboard()->mimeData()->hasHtml());
    // End drops the selection before the paste, so the text is added at the end. Pasted straight
    // away it would replace the same word with itself and prove nothing.
    press(&shown.view, QStringLiteral("End Ctrl+V"));
    QCOMPARE(render(shown.view), QStringLiteral("Привет мирПривет|"));

    QGuiApplication::clipboard()->setText(QStringLiteral("раз два\r\nтри четыре"));
    press(&shown.view, QStringLiteral("Ctrl+V"));
    // The CR LF on the clipboard becomes a single LF in the buffer. One Ctrl+Z then takes the
    // whole paste away, both lines together.
    QCOMPARE(render(shown.view), QStringLiteral("Привет мирПриветраз два\nтри четыре|"));
    press(&shown.view, QStringLiteral("Ctrl+Z"));
    QCOMPARE(render(shown.view), QStringLiteral("Привет мирПривет|"));

    shown.view.set_cursor(10, 0);
    press(&shown.view, QStringLiteral("Ctrl+X"));
    QCOMPARE(render(shown.view), QStringLiteral("|Привет"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Привет мир"));
}

void TstTextView::paste_with_an_empty_clipboard()
{
    Shown shown(QStringLiteral("abc"));
    QVERIFY(shown.ready());
    shown.view.set_cursor(1);
    // Two kinds of nothing: data without any format, then a cleared clipboard. Neither may change
    // the text, move the cursor or leave an empty step in the undo history.
    QGuiApplication::clipboard()->setMimeData(new QMimeData);
    press(&shown.view, QStringLiteral("Ctrl+V"));
    QGuiApplication::clipboard()->clear();
    shown.view.paste();
    QCOMPARE(render(shown.view), QStringLiteral("a|bc"));
    QVERIFY(!shown.view.buffer().can_undo());
}

void TstTextView::big_paste_keeps_the_event_loop_turning_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<qint64>("cursor");
    QTest::addColumn<qint64>("anchor");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("expected_insert");

    // Safely above the size from which a paste counts as big, so that each row takes that path;
    // the test itself checks this too.
    const qsizetype big = TextView::big_paste_units + 12345;
    const QString prose = cycle_text(QStringLiteral("Ёлка и снег, a tree and snow.\n"), big);
    QTest::newRow("lines with LF into the middle") << QStringLiteral("abc\ndef") << qint64(5) << qint64(5) << prose
                                                  << prose;
    QString crlf = prose;
    crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    // Each sample line is 30 units with its break at 29, so 7 and 20 lie in the first line, ahead
    // of any CR that was put in. The same indices therefore name the same places in the expected
    // text `lf`. The closing CR has no LF after it.
    crlf[7] = QChar::ParagraphSeparator;
    crlf[20] = QChar::LineSeparator;
    crlf += u'\r';
    QString lf = prose;
    lf[7] = u'\n';
    lf[20] = u'\n';
    lf += u'\n';
    QTest::newRow("CR LF, lone CR and separators become LF")
        << QStringLiteral("x") << qint64(1) << qint64(1) << crlf << lf;
    const QString emoji = json_line(big, 3);
    QTest::newRow("one line with emoji into empty text") << QString() << qint64(0) << qint64(0) << emoji << emoji;
    // "REPLACE" is 5 to 12, here with the cursor at its end.
    QTest::newRow("replaces the selection") << QStringLiteral("keep REPLACE keep") << qint64(12) << qint64(5)
                                            << prose << prose;
}

void TstTextView::big_paste_keeps_the_event_loop_turning()
{
    QFETCH(QString, initial);
    QFETCH(qint64, cursor);
    QFETCH(qint64, anchor);
    QFETCH(QString, pasted);
    QFETCH(QString, expected_insert);
    QVERIFY(pasted.size() >= TextView::big_paste_units);

    Shown shown(initial);
    QVERIFY(shown.ready());
    shown.view.set_cursor(cursor, anchor);
    QGuiApplication::clipboard()->setText(pasted);
    const qint64 from = qMin(cursor, anchor);
    // Built from the sorted ends, so one formula serves an empty selection and one in either
    // direction.
    const QString expected = initial.left(from) + expected_insert + initial.mid(qMax(cursor, anchor));

    // Posted before the paste starts, so it runs inside the paste's own event loop: it sees the
    // text not yet changed, and a key it sends then is held back, typed after the pasted text.
    bool ran = false;
    bool paste_returned = false;
    qint64 size_seen = -1;
    QTimer::singleShot(0, &shown.view, [&] {
        ran = true;
        // Recorded inside the paste's loop and compared afterwards. The same size as at the start
        // means that the text is put in at the end in one go, and nobody sees it half done.
        size_seen = shown.view.buffer().size();
        QTest::keyClick(&shown.view, Qt::Key_Z);
    });
    shown.view.paste();
    paste_returned = true;
    // If the timer had not run by the time paste() returned, the paste would have blocked the
    // event loop from start to finish.
    QVERIFY(ran);
    QCOMPARE(size_seen, initial.size());
    QCOMPARE(shown.view.buffer().size(), expected.size());
    const qint64 end = from + expected_insert.size();
    // The key was held back during the paste, so the size right after it is without the "z". It
    // arrives once events are handled again, and must land behind the pasted text, not within it.
    QTRY_COMPARE(shown.view.buffer().size(), expected.size() + 1);
    QCOMPARE(shown.view.buffer().text(end, end + 1), QStringLiteral("z"));
    // Takes back the "z" alone. That the typed key is a step of its own is needed for the check
    // further down, where the next Ctrl+Z must remove the whole paste.
    press(&shown.view, QStringLiteral("Ctrl+Z"));

    QCOMPARE(shown.view.buffer().size(), expected.size());
    QVERIFY(shown.view.buffer().all_text() == expected);
    QCOMPARE(shown.view.cursor_position(), from + expected_insert.size());
    QVERIFY(!shown.view.has_selection());

    // One undo step, back to the text before it; redo puts it all back.
    press(&shown.view, QStringLiteral("Ctrl+Z"));
    QCOMPARE(shown.view.buffer().all_text(), initial);
    QVERIFY(!shown.view.buffer().can_undo());
    press(&shown.view, QStringLiteral("Ctrl+Shift+Z"));
    QVERIFY(shown.view.buffer().all_text() == expected);
    QCOMPARE(shown.view.cursor_position(), from + expected_insert.size());
    QVERIFY(paste_returned);
}

void TstTextView::input_method_commit_and_preedit()
{
    Shown shown(QStringLiteral("ab"));
    QVERIFY(shown.ready());
    shown.view.set_cursor(1);

    // The cursor attribute puts the cursor after both letters of the preedit; the length 1 means
    // that it is visible.
    QInputMethodEvent preedit(QStringLiteral("ни"), {{QInputMethodEvent::Cursor, 2, 1}});
    QCoreApplication::sendEvent(&shown.view, &preedit);
    // Text being composed is shown but does not belong to the buffer, so that dropping it leaves
    // no trace and no undo step.
    QCOMPARE(shown.view.buffer().all_text(), QStringLiteral("ab"));
    QCOMPARE(shown.view.preedit_text(), QStringLiteral("ни"));
    QVERIFY(shown.view.cursor_rect().left() > shown.view.rect_at(0).left() + 10);
    // The preedit text is drawn, in the text's colour.
    const QImage with_preedit = shown.view.grab().toImage();
    // An event with neither a preedit nor a commit string ends the composition. The same preedit
    // is sent again further down, so the commit has something to replace.
    QInputMethodEvent cancel;
    QCoreApplication::sendEvent(&shown.view, &cancel);
    QVERIFY(shown.view.preedit_text().isEmpty());
    const QImage plain = shown.view.grab().toImage();
    QVERIFY(count_colour(with_preedit, with_preedit.rect(), QColor(0x00, 0xff, 0x00))
            > count_colour(plain, plain.rect(), QColor(0x00, 0xff, 0x00)) + 30);
    QCoreApplication::sendEvent(&shown.view, &preedit);

    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("日本"));
    QCoreApplication::sendEvent(&shown.view, &commit);
    QCOMPARE(render(shown.view), QStringLiteral("a日本|b"));
    QVERIFY(shown.view.preedit_text().isEmpty());

    // A replacement range: the input method corrects the character before the cursor.
    QInputMethodEvent correct;
    // The range counts from the cursor: start -1 and length 1 in "a日本|b" take the 本, and 語 goes in
    // its place with the cursor after it.
    correct.setCommitString(QStringLiteral("語"), -1, 1);
    QCoreApplication::sendEvent(&shown.view, &correct);
    QCOMPARE(render(shown.view), QStringLiteral("a日語|b"));

    // A commit replaces the selection.
    shown.view.set_cursor(3, 1);
    QInputMethodEvent over;
    over.setCommitString(QStringLiteral("ё"));
    QCoreApplication::sendEvent(&shown.view, &over);
    QCOMPARE(render(shown.view), QStringLiteral("aё|b"));
}

void TstTextView::input_method_queries()
{
    Shown shown(QStringLiteral("первая\nвторая строка\nтретья"));
    QVERIFY(shown.ready());
    // Both ends are in the second line, three and one units in. The input method is given the line
    // as surrounding text, so its positions count from the start of that line: 3 and 1, with "то"
    // between them.
    shown.view.set_cursor(shown.view.buffer().line_start(1) + 3, shown.view.buffer().line_start(1) + 1);
    auto query = [&](Qt::InputMethodQuery q) { return shown.view.inputMethodQuery(q); };
    QVERIFY(query(Qt::ImEnabled).toBool());
    QVERIFY(shown.view.testAttribute(Qt::WA_InputMethodEnabled));
    QCOMPARE(query(Qt::ImSurroundingText).toString(), QStringLiteral("вторая строка"));
    QCOMPARE(query(Qt::ImCursorPosition).toInt(), 3);
    QCOMPARE(query(Qt::ImAnchorPosition).toInt(), 1);
    QCOMPARE(query(Qt::ImCurrentSelection).toString(), QStringLiteral("то"));
    QCOMPARE(query(Qt::ImFont).value<QFont>().bold(), true);
    // cursor_rect counts from the viewport and the query from the view itself, so they differ by
    // the viewport's place in it. That is zero here without a frame; the framed tests below give
    // it a real value.
    QCOMPARE(query(Qt::ImCursorRectangle).toRectF().toRect(),
             shown.view.cursor_rect().translated(shown.view.viewport()->pos()));

    // In a long line only a bounded window around the cursor is handed over.
    shown.view.buffer().set_text(QString(100'000, u'я'));
    shown.view.set_cursor(50'000);
    const QString around = query(Qt::ImSurroundingText).toString();
    QVERIFY(around.size() <= 1100);
    QVERIFY(query(Qt::ImCursorPosition).toInt() <= around.size());
}

void TstTextView::input_method_hears_where_the_cursor_went_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("a key moves the cursor") << "Right";
    QTest::newRow("typing") << "type";
    QTest::newRow("a click") << "click";
    QTest::newRow("the view scrolls") << "scroll";
    QTest::newRow("the wheel scrolls the view") << "wheel";
    QTest::newRow("the view is resized") << "resize";
    QTest::newRow("the font changes") << "font";
    // The view's own frame puts its viewport, where the cursor is drawn, off the view's origin.
    QTest::newRow("a key moves the cursor in a framed view") << "framed Right";
}

void TstTextView::input_method_hears_where_the_cursor_went()
{
    QFETCH(QString, action);
    QStringList lines;
    for (int i = 0; i < 60; ++i)
        lines << QStringLiteral("строка %1 с текстом, который переносится в узком окне").arg(i);
    Shown shown(lines.join(u'\n'));
    if (action.startsWith(u"framed ")) {
        // Cuts off "framed ", seven characters, and leaves the key. The frame is set before the
        // view is shown, so the viewport has its final place when the test starts.
        action.remove(0, 7);
        shown.view.setFrameStyle(QFrame::Box | QFrame::Plain);
        shown.view.setLineWidth(7);
    }
    QVERIFY(shown.ready());
    QTRY_VERIFY(shown.view.hasFocus());
    // A few rows down, so that it stays in sight when the view scrolls by a notch.
    shown.view.set_cursor(shown.view.buffer().line_start(2) + 5);
    QInputMethod* method = QGuiApplication::inputMethod();
    // Set up after the cursor was placed, so only signals caused by the action are counted.
    QSignalSpy told(method, &QInputMethod::cursorRectangleChanged);
    // What an input method reads when told (Qt's ibus plugin reads it then and sends it on).
    QRect read_when_told;
    // The rectangle is read inside the signal. Reading it after the action would miss a signal
    // sent too early, while the old position was still in force.
    connect(method, &QInputMethod::cursorRectangleChanged, &shown.view,
            [&] { read_when_told = method->cursorRectangle().toRect(); });
    // Kept to show that the action really moved the cursor on screen; without a move there would
    // be nothing to tell.
    const QRect before = shown.view.cursor_rect();
    if (action == u"type") {
        press(&shown.view, QStringLiteral("\"ж\""));
    } else if (action == u"click") {
        QTest::mouseClick(shown.view.viewport(), Qt::LeftButton, Qt::NoModifier, shown.view.rect_at(10).center());
    } else if (action == u"scroll") {
        shown.view.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    } else if (action == u"wheel") {
        // One notch down: less than a screen, so what is painted is moved, not painted anew.
        const QPointF at(100, 100);
        QWheelEvent wheel(at, shown.view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(shown.view.viewport(), &wheel);
    } else if (action == u"resize") {
        // Narrower than the 400 at the start, so the lines above the cursor wrap into more rows
        // and push it down.
        shown.view.resize(250, 300);
    } else if (action == u"font") {
        QFont bigger = test_font();
        bigger.setPixelSize(30);
        shown.view.set_text_font(bigger);
    } else {
        press(&shown.view, action);
    }
    QVERIFY(shown.view.cursor_rect() != before);
    QVERIFY2(!told.isEmpty(), "the input method was not told");
    QCOMPARE(shown.view.inputMethodQuery(Qt::ImCursorRectangle).toRectF().toRect(),
             shown.view.cursor_rect().translated(shown.view.viewport()->pos()));
    // Through the focus object, in the window's coordinates, and already where the cursor went.
    QCOMPARE(QGuiApplication::focusObject(), &shown.view);
    const QRect drawn = shown.view.cursor_rect();
    QVERIFY2(!drawn.isNull(), "the cursor went out of sight");
    // The input method needs the window's coordinates, so the rectangle is moved by the viewport's
    // place in the window. Had the view signalled first and moved after, the two would differ.
    QCOMPARE(read_when_told, drawn.translated(shown.view.viewport()->mapTo(shown.view.window(), QPoint())));
}

/// What an input method reads (ibus's candidate window goes there): the focus object's cursor
/// rectangle through the input item's transform, for a view with a frame placed inside a window,
/// as in the application.
void TstTextView::input_method_reads_the_cursor_in_its_window()
{
    QWidget window;
    window.resize(500, 400);
    TextView view(&window);
    view.set_text_font(test_font());
    // Off the window's corner by different amounts in x and y, so that a missing offset or a
    // swapped pair shows up in the comparison.
    view.setGeometry(37, 53, 300, 250);
    view.buffer().set_text(QStringLiteral("первая строка\nвторая строка\nтретья"));
    window.show();
    window.activateWindow();
    view.setFocus();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(view.hasFocus());
    QVERIFY(view.viewport()->pos() != QPoint(0, 0));  // the frame: viewport and widget differ
    QCOMPARE(QGuiApplication::focusObject(), &view);
    QInputMethod* method = QGuiApplication::inputMethod();
    // Once with the cursor further down and once near the top, so a rectangle left over from the
    // first round would fail in the second.
    for (const QString& keys : {QStringLiteral("Down Down End"), QStringLiteral("Ctrl+Home Right")}) {
        press(&view, keys);
        const QRect cursor = view.cursor_rect();
        QVERIFY(!cursor.isEmpty());
        QCOMPARE(method->cursorRectangle().toRect(),
                 QRect(view.viewport()->mapTo(&window, cursor.topLeft()), cursor.size()));
    }
    // The query sent as an event, the way Qt itself asks the focus widget, and not by calling the
    // method.
    QInputMethodQueryEvent enabled(Qt::ImEnabled);
    QCoreApplication::sendEvent(&view, &enabled);
    QVERIFY(enabled.value(Qt::ImEnabled).toBool());
}

void TstTextView::keys_and_clicks_while_composing_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("action");  // keys, or "click <offset>"
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("preedit_after");

    // The preedit wraps over display lines of its own: positions of the layout count it, its
    // text does not.
    QTest::newRow("End with a preedit that wraps") << "ab|" << "End" << "ab|" << "PREEDIT";
    QTest::newRow("End before a preedit that wraps") << "ab| cd" << "End" << "ab| cd" << "PREEDIT";
    // Offset 4 lies between "c" and "d" on the second line. The composed text above takes rows of
    // its own, so the point is wrong for any view that does not count it when it turns the point
    // into an offset.
    QTest::newRow("a click drops the preedit") << "ab|\ncd" << "click 4" << "ab\nc|d" << "";
    QTest::newRow("a click on the preedit's own line") << "abc|def" << "click 1" << "a|bcdef" << "";
}

void TstTextView::keys_and_clicks_while_composing()
{
    QFETCH(QString, before);
    QFETCH(QString, action);
    QFETCH(QString, after);
    QFETCH(QString, preedit_after);
    const QString preedit = QStringLiteral("один два три четыре пять шесть семь восемь девять десять");
    // The table uses a short word in place of the long text; an empty value stays and means that
    // the composition has ended.
    if (preedit_after == u"PREEDIT")
        preedit_after = preedit;
    const Marked start = parse(before);
    Shown shown(start.text);
    QVERIFY(shown.ready());
    shown.view.set_cursor(start.cursor);
    // Measured before composing and compared after a click has dropped the preedit: an equal width
    // shows that the row holds the plain text again.
    const qreal plain_width = shown.view.row_rect(0).width();
    QInputMethodEvent composing(preedit, {{QInputMethodEvent::Cursor, int(preedit.size()), 1}});
    QCoreApplication::sendEvent(&shown.view, &composing);
    QCOMPARE(shown.view.preedit_text(), preedit);
    if (action.startsWith(u"click ")) {
        // Offscreen no input method commits: the preedit is dropped, as QPlainTextEdit drops it.
        const qint64 at = action.mid(6).toLongLong();
        // Asked for while the preedit is still laid out, so it is the place where the character is
        // at the moment of the click.
        const QPoint point = shown.view.rect_at(at).center() + QPoint(1, 0);
        QTest::mouseClick(shown.view.viewport(), Qt::LeftButton, Qt::NoModifier, point);
    } else {
        press(&shown.view, action);
    }
    QCOMPARE(render(shown.view), after);
    QCOMPARE(shown.view.preedit_text(), preedit_after);
    if (preedit_after.isEmpty()) {
        // Nothing of it is laid out any more.
        QCOMPARE(shown.view.row_rect(0).width(), plain_width);
    }
}

void TstTextView::preedit_shows_the_input_method_formats()
{
    Shown shown(QStringLiteral("ab"));
    QVERIFY(shown.ready());
    shown.view.set_cursor(2);
    const QColor marked(0xff, 0x00, 0xff);
    QTextCharFormat highlight;
    highlight.setBackground(marked);
    highlight.setFontUnderline(true);
    const QString preedit = QStringLiteral("пиньинь");
    // The format covers the first three of the seven letters, so the highlight has to end inside
    // the preedit.
    QInputMethodEvent composing(preedit, {{QInputMethodEvent::TextFormat, 0, 3, highlight},
                                          {QInputMethodEvent::Cursor, 3, 1}});
    QCoreApplication::sendEvent(&shown.view, &composing);
    // The viewport is grabbed here, so the picture has the coordinates of row_rect.
    QImage image = shown.view.viewport()->grab().toImage();
    const QRect row = shown.view.row_rect(0).toAlignedRect();
    // The highlighted segment is drawn on its background; the rest of the preedit is not.
    const int highlighted = count_colour(image, row, marked);
    QVERIFY2(highlighted > 50, qPrintable(QString::number(highlighted)));
    // The last quarter of the row. The row is "ab" and seven letters, and the highlight ends after
    // the fifth of these nine, so it should not reach that far.
    QVERIFY(count_colour(image, QRect(row.center().x() + row.width() / 4, row.top(), row.width() / 4, row.height()),
                         marked)
            == 0);
    // An empty event ends the composition, and its background has to vanish with it.
    QInputMethodEvent done;
    QCoreApplication::sendEvent(&shown.view, &done);
    image = shown.view.viewport()->grab().toImage();
    QCOMPARE(count_colour(image, image.rect(), marked), 0);
}

void TstTextView::positions_stay_between_characters_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("after");

    // Offsets 2 and 4 fall between the halves of the pairs.
    const QString text = QStringLiteral("a😀b😀|");
    // "a" is 0 to 1, the first emoji 1 to 3, "b" 3 to 4 and the second emoji 4 to 6. An offset of
    // 2 falls inside the first pair and is expected to go back to its start, 1.
    QTest::newRow("set_cursor inside a pair") << text << "cursor 2" << "a|😀b😀";
    QTest::newRow("set_cursor past the end") << text << "cursor 99" << "a😀b😀|";
    QTest::newRow("set_cursor before the start") << text << "cursor -5" << "|a😀b😀";
    // Cursor 5 and anchor 2 are both inside a pair, and each goes back to the start of its own: 4
    // and 1.
    QTest::newRow("a selection ending inside pairs") << text << "view-select 5 2" << "a^😀b|😀";
    // The cursor is at 3, so a start of -1 is 2, inside the emoji, and goes back to 1. Nothing is
    // removed, the "x" goes in before the emoji, and the cursor keeps its place after it.
    QTest::newRow("input method replacement starting inside a pair") << "a😀|b" << "commit -1 0 x" << "ax😀|b";
    // The range 2 to 3 is the second half of the emoji. It is widened to the whole pair, 1 to 3,
    // since removing a half would leave a broken character in the text.
    QTest::newRow("input method replacement of half a pair") << "a😀|b" << "commit -1 1 x" << "ax|b";
    QTest::newRow("accessible insertText inside a pair") << "a😀b|" << "insert 2 x" << "ax|😀b";
    QTest::newRow("accessible replaceText from inside a pair") << "a😀b|" << "replace 2 4 x" << "ax|";
    QTest::newRow("accessible setSelection inside a pair") << "a😀b|" << "a11y-select 0 2" << "^a|😀b";
    QTest::newRow("accessible setCursorPosition past the end") << "a😀b|" << "a11y-cursor 50" << "a😀b|";
    QTest::newRow("Home and End after a set_cursor inside a pair") << text << "cursor 5 End Home End"
                                                                   << "a😀b😀|";
}

void TstTextView::positions_stay_between_characters()
{
    QFETCH(QString, before);
    QFETCH(QString, action);
    QFETCH(QString, after);
    const Marked start = parse(before);
    Shown shown(start.text);
    QVERIFY(shown.ready());
    shown.view.set_cursor(start.cursor, start.anchor);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&shown.view);
    const QStringList words = action.split(u' ');
    // The numbers in an action are offsets or lengths and may be negative, which toInt reads. Each
    // branch below knows which word holds which.
    const auto n = [&words](int i) { return words.at(i).toInt(); };
    if (words[0] == u"cursor") {
        shown.view.set_cursor(n(1));
        // Words after the number are keys to press, put back together with the spaces that press
        // splits on.
        if (words.size() > 2)
            press(&shown.view, words.mid(2).join(u' '));
    } else if (words[0] == u"view-select") {
        shown.view.set_cursor(n(1), n(2));
    } else if (words[0] == u"commit") {
        QInputMethodEvent commit;
        commit.setCommitString(words[3], n(1), n(2));
        QCoreApplication::sendEvent(&shown.view, &commit);
    } else if (words[0] == u"insert") {
        iface->editableTextInterface()->insertText(n(1), words[2]);
    } else if (words[0] == u"replace") {
        iface->editableTextInterface()->replaceText(n(1), n(2), words[3]);
    } else if (words[0] == u"a11y-select") {
        iface->textInterface()->setSelection(0, n(1), n(2));
    } else if (words[0] == u"a11y-cursor") {
        iface->textInterface()->setCursorPosition(n(1));
    }
    QCOMPARE(render(shown.view), after);
}

void TstTextView::dead_key_text_inserts()
{
    Shown shown(QStringLiteral("a"));
    QVERIFY(shown.ready());
    shown.view.set_cursor(1);
    // A dead key composed by the platform arrives as the text of a key event.
    QTest::sendKeyEvent(QTest::Click, &shown.view, Qt::Key_Dead_Acute, QStringLiteral("é"), Qt::NoModifier);
    // Or as an input method commit.
    QInputMethodEvent composed;
    composed.setCommitString(QStringLiteral("ü"));
    QCoreApplication::sendEvent(&shown.view, &composed);
    QCOMPARE(render(shown.view), QStringLiteral("aéü|"));
}

void TstTextView::context_menu_in_russian()
{
    QTranslator russian;
    // The path comes from the Qt in use. If its Russian translation is not installed, the test
    // fails here and not at the labels, where the cause would be harder to see.
    QVERIFY(russian.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    // Has to come before the menu is made, as the labels are translated when its actions are
    // created.
    QCoreApplication::installTranslator(&russian);
    Shown shown(QStringLiteral("слово"));
    QVERIFY(shown.ready());
    shown.view.set_cursor(2);
    // Gives Paste something to offer; it is expected to be enabled in both menus.
    QGuiApplication::clipboard()->setText(QStringLiteral("x"));

    // The part after a tab in an action's text is the shortcut, which is cut off. Disabled actions
    // get a mark, so that one comparison checks names, order and state together.
    auto labels = [](QMenu* menu) {
        QStringList result;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                result << action->text().section(u'\t', 0, 0) + (action->isEnabled() ? "" : " (off)");
        }
        return result;
    };
    // Made without a parent, so the caller owns it; the unique_ptr also deletes the first menu
    // when the second takes its place.
    std::unique_ptr<QMenu> menu(shown.view.create_context_menu(nullptr));
    QCOMPARE(labels(menu.get()), (QStringList{"&Отменить действие (off)", "&Повторить действие (off)", "&Вырезать (off)",
                                              "&Копировать (off)", "В&ставить", "Удалить (off)", "Выделить всё"}));

    // Replaces the whole word by "ы", which gives undo something to do, then selects that letter
    // for cut, copy and delete. A new menu is made afterwards, since the states are those of the
    // moment it was built.
    shown.view.set_cursor(5, 0);
    press(&shown.view, QStringLiteral("\"ы\""));
    shown.view.set_cursor(1, 0);
    menu.reset(shown.view.create_context_menu(nullptr));
    QCOMPARE(labels(menu.get()), (QStringList{"&Отменить действие", "&Повторить действие (off)", "&Вырезать",
                                              "&Копировать", "В&ставить", "Удалить", "Выделить всё"}));
    // The actions act.
    menu->findChild<QAction*>(QStringLiteral("edit-delete"))->trigger();
    QCOMPARE(render(shown.view), QStringLiteral("|"));
    menu->findChild<QAction*>(QStringLiteral("edit-undo"))->trigger();
    QCOMPARE(shown.view.buffer().all_text(), QStringLiteral("ы"));
    QCoreApplication::removeTranslator(&russian);
}

void TstTextView::drop_of_text_is_one_step_data()
{
    QTest::addColumn<QString>("before");  // '#': where the text from elsewhere is dropped
    QTest::addColumn<QString>("dropped");
    QTest::addColumn<QString>("after");

    // The dropped text ends up selected, with the cursor at its end: five units before the spot,
    // then "три " between the marks.
    QTest::newRow("at the drop point") << "|один #два" << "три " << "один ^три |два";
    QTest::newRow("before the cursor") << "#ab|" << "x" << "^x|ab";
    // A drop from elsewhere inserts at the point even when that is inside the selection, which is
    // not replaced: "од" and "ин" both stay.
    QTest::newRow("into the view's own selection") << "^од#ин|" << "ё" << "од^ё|ин";
    QTest::newRow("line ends become LF") << "a#b" << "x\r\ny" << "a^x\ny|b";
}

void TstTextView::drop_of_text_is_one_step()
{
    QFETCH(QString, before);
    QFETCH(QString, dropped);
    QFETCH(QString, after);
    qint64 spot = 0;
    const Marked start = parse_spot(before, spot);
    Shown shown(start.text);
    QVERIFY(shown.ready());
    shown.view.set_cursor(start.cursor, start.anchor);
    QMimeData mime;
    mime.setText(dropped);
    // Asked for after the cursor is set, as setting it could scroll the view and move the spot.
    const QPoint at = shown.view.rect_at(spot).center() + QPoint(1, 0);
    QVERIFY(drop_from_elsewhere(shown.view, at, mime));
    QCOMPARE(render(shown.view), after);
    // The text must be back after one undo with nothing left to undo, so a drop leaves exactly one
    // step.
    shown.view.undo();
    QCOMPARE(shown.view.buffer().all_text(), start.text);
    QVERIFY(!shown.view.buffer().can_undo());

    // An image without any text is of no use to the view. The event is marked as not accepted
    // first, so the check below can turn true only by the view's own doing.
    QMimeData image;
    image.setImageData(QImage(2, 2, QImage::Format_RGB32));
    QDragEnterEvent refused(at, Qt::CopyAction, &image, Qt::LeftButton, Qt::NoModifier);
    refused.setAccepted(false);
    QCoreApplication::sendEvent(shown.view.viewport(), &refused);
    QVERIFY(!refused.isAccepted());
}

void TstTextView::drag_and_drop_within_the_view_data()
{
    QTest::addColumn<QString>("before");  // '#': where the selection is dropped
    QTest::addColumn<bool>("ctrl");
    QTest::addColumn<QString>("after");

    // The selection is 4 to 9 and the spot 13. Once the five units are gone the spot has become 8,
    // right after "ноль два", and the moved text is selected there.
    QTest::newRow("moves forward") << "ноль^ один| два# три" << false << "ноль два^ один| три";
    QTest::newRow("moves backward") << "ноль# один два^ три|" << false << "ноль^ три| один два";
    QTest::newRow("moves to another line") << "|один^ два\nтри#" << false << " два\nтри^один|";
    // A drop inside the selection, or at either of its ends, would put the text back where it was.
    // Text and selection then stay as they were.
    QTest::newRow("dropped inside itself") << "ноль^ од#ин| два" << false << "ноль^ один| два";
    QTest::newRow("dropped at its own end") << "ноль^ один|# два" << false << "ноль^ один| два";
    QTest::newRow("dropped at its own start") << "ноль#^ один| два" << false << "ноль^ один| два";
    // With Ctrl nothing is removed, so the spot stays at 13 and the copy goes in there; the copy
    // is selected, not the original.
    QTest::newRow("Ctrl copies") << "ноль^ один| два# три" << true << "ноль один два^ один| три";
    QTest::newRow("Ctrl copies backward") << "#ноль^ один| два" << true << "^ один|ноль один два";
    QTest::newRow("Ctrl inside itself") << "ноль^ од#ин| два" << true << "ноль^ один| два";
}

void TstTextView::drag_and_drop_within_the_view()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("QDrag::exec returns at once here: tst_text_view_on_x11 runs this on Xvfb");
    QFETCH(QString, before);
    QFETCH(bool, ctrl);
    QFETCH(QString, after);
    qint64 spot = 0;
    const Marked start = parse_spot(before, spot);
    Shown shown(start.text);
    QVERIFY(shown.ready());
    shown.view.set_cursor(start.cursor, start.anchor);
    const QPoint to = shown.view.rect_at(spot).center() + QPoint(1, 0);
    // Checks the aim before dragging: if the point did not lead back to the spot, a wrong result
    // would say nothing about the drop.
    QCOMPARE(shown.view.offset_at(to), spot);

    drag_selection(shown.view, to, ctrl ? Qt::ControlModifier : Qt::NoModifier);
    QCOMPARE(render(shown.view), after);
    // Rows that leave the text alone must not leave an undo step either, or Ctrl+Z would appear to
    // do nothing.
    if (parse(after).text == start.text) {
        QVERIFY(!shown.view.buffer().can_undo());
    } else {
        // One step takes it back, whether it moved or was copied.
        press(&shown.view, QStringLiteral("Ctrl+Z"));
        QCOMPARE(shown.view.buffer().all_text(), start.text);
        QVERIFY(!shown.view.buffer().can_undo());
    }
}

void TstTextView::selecting_puts_the_text_on_the_primary_selection_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("how");  // keys, or "drag to N", or "double-click N"
    QTest::addColumn<QString>("selected");

    QTest::newRow("mouse drag") << "|Привет мир" << "drag to 6" << "Привет";
    QTest::newRow("mouse drag backward") << "Привет мир|" << "drag to 7" << "мир";
    QTest::newRow("double-click") << "|Привет мир" << "double-click 8" << "мир";
    QTest::newRow("Shift+Right") << "П|ривет" << "Shift+Right Shift+Right" << "ри";
    QTest::newRow("Shift+Left") << "Привет|" << "Shift+Left" << "т";
    QTest::newRow("Shift+End") << "ab|cd\nef" << "Shift+End" << "cd";
    QTest::newRow("Shift+Down") << "a|b\ncd" << "Shift+Down" << "b\nc";
    QTest::newRow("Ctrl+Shift+Left") << "один два|" << "Ctrl+Shift+Left" << "два";
    QTest::newRow("Ctrl+A") << "ab|\ncd" << "Ctrl+A" << "ab\ncd";
}

void TstTextView::selecting_puts_the_text_on_the_primary_selection()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // On X11 a primary selection has to exist, so its absence there is a failure; on other
    // platforms the test is skipped.
    if (!clipboard->supportsSelection()) {
        QVERIFY(QGuiApplication::platformName() != QLatin1String("xcb"));
        QSKIP("no primary selection here: tst_text_view_on_x11 runs this on Xvfb");
    }
    QFETCH(QString, before);
    QFETCH(QString, how);
    QFETCH(QString, selected);
    const Marked start = parse(before);
    Shown shown(start.text);
    QVERIFY(shown.ready());
    shown.view.set_cursor(start.cursor, start.anchor);
    // Both clipboards get known contents first. The first shows when the view writes to the
    // primary selection, the second that it does not touch the ordinary one.
    clipboard->setText(QStringLiteral("earlier"), QClipboard::Selection);
    clipboard->setText(QStringLiteral("on the clipboard"));
    QWidget* surface = shown.view.viewport();
    // The last word of the action. For rows that are keys it is no number, but then it is not
    // used.
    const QString offset = how.section(u' ', -1);
    if (how.startsWith(u"drag to ")) {
        const QPoint from = shown.view.rect_at(start.cursor).center() + QPoint(1, 0);
        const QPoint to = shown.view.rect_at(offset.toLongLong()).center() + QPoint(1, 0);
        send_mouse(surface, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        send_mouse(surface, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        // Not before the button is let go: a drag passes through many selections.
        QCOMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("earlier"));
        // Letting go of the button ends the selecting, and only now may the primary selection
        // change.
        send_mouse(surface, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    } else if (how.startsWith(u"double-click ")) {
        const QPoint at = shown.view.rect_at(offset.toLongLong()).center() + QPoint(1, 0);
        QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(surface, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(surface, Qt::LeftButton, Qt::NoModifier, at);
    } else {
        press(&shown.view, how);
    }
    QCOMPARE(shown.view.selected_text(), selected);
    QCOMPARE(clipboard->text(QClipboard::Selection), selected);
    // The clipboard itself is left alone.
    QCOMPARE(clipboard->text(), QStringLiteral("on the clipboard"));
}

void TstTextView::middle_click_pastes_the_primary_selection_data()
{
    QTest::addColumn<QString>("before");  // '#': where the middle button is clicked
    QTest::addColumn<QString>("primary");  // empty: nothing on the primary selection
    QTest::addColumn<QString>("after");

    QTest::newRow("at the click") << "|один #два" << "три " << "один три |два";
    // The click is on the empty second line while the cursor is on the first. The text goes to the
    // click, and the cursor follows it.
    QTest::newRow("the cursor elsewhere") << "один два|\n#" << "три" << "один два\nтри|";
    QTest::newRow("a selection elsewhere stays text") << "^од|ин #два" << "три " << "один три |два";
    // The selection the click falls into is not replaced: "ё" goes between its halves, and nothing
    // is selected afterwards.
    QTest::newRow("into the selection") << "^од#ин|" << "ё" << "одё|ин";
    QTest::newRow("line ends become LF") << "a#b|" << "x\r\ny\rz" << "ax\ny\nz|b";
    // With nothing to paste the click has no effect at all: cursor and selection stay, although
    // the click was elsewhere.
    QTest::newRow("nothing on the selection") << "a^b|c#d" << "" << "a^b|cd";
}

void TstTextView::middle_click_pastes_the_primary_selection()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) {
        QVERIFY(QGuiApplication::platformName() != QLatin1String("xcb"));
        QSKIP("no primary selection here: tst_text_view_on_x11 runs this on Xvfb");
    }
    QFETCH(QString, before);
    QFETCH(QString, primary);
    QFETCH(QString, after);
    qint64 spot = 0;
    const Marked start = parse_spot(before, spot);
    Shown shown(start.text);
    QVERIFY(shown.ready());
    shown.view.set_cursor(start.cursor, start.anchor);
    // Different from the primary selection in every row, so a paste from the wrong one would be
    // seen in the result.
    clipboard->setText(QStringLiteral("from the clipboard"));
    if (primary.isEmpty())
        clipboard->clear(QClipboard::Selection);
    else
        clipboard->setText(primary, QClipboard::Selection);
    // Makes sure that the primary selection holds what the row wants before the click, as it is
    // shared with the system.
    QCOMPARE(clipboard->text(QClipboard::Selection), primary);

    QTest::mouseClick(shown.view.viewport(), Qt::MiddleButton, Qt::NoModifier,
                      shown.view.rect_at(spot).center() + QPoint(1, 0));
    QCOMPARE(render(shown.view), after);
    if (primary.isEmpty()) {
        QVERIFY(!shown.view.buffer().can_undo());
    } else {
        press(&shown.view, QStringLiteral("Ctrl+Z"));
        QCOMPARE(shown.view.buffer().all_text(), start.text);
        QVERIFY(!shown.view.buffer().can_undo());
    }
}

void TstTextView::accessible_text()
{
    Shown shown(QStringLiteral("Привет мир\nвторая строка"));
    QVERIFY(shown.ready());
    shown.view.set_cursor(10, 7);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&shown.view);
    QVERIFY(iface != nullptr);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QAccessibleTextInterface* text = iface->textInterface();
    QVERIFY(text != nullptr);
    // Ten units in the first line, the break, and thirteen in the second.
    QCOMPARE(text->characterCount(), 24);
    QCOMPARE(text->text(7, 10), QStringLiteral("мир"));
    QCOMPARE(text->cursorPosition(), 10);
    QCOMPARE(text->selectionCount(), 1);
    int from = -1;
    int to = -1;
    text->selection(0, &from, &to);
    QCOMPARE(from, 7);
    QCOMPARE(to, 10);
    // The word around offset 8 is 7 to 10; the offsets come back through the two pointers.
    QCOMPARE(text->textAtOffset(8, QAccessible::WordBoundary, &from, &to), QStringLiteral("мир"));
    QCOMPARE(from, 7);
    QCOMPARE(text->textAtOffset(12, QAccessible::LineBoundary, &from, &to), QStringLiteral("вторая строка"));
    // The line before the one holding 12, with its break. The line at 12 is the last and has none.
    QCOMPARE(text->textBeforeOffset(12, QAccessible::LineBoundary, &from, &to), QStringLiteral("Привет мир\n"));
    // The character after the one at offset 2: "и" is at 2, so "в" at 3 is the answer.
    QCOMPARE(text->textAfterOffset(2, QAccessible::CharBoundary, &from, &to), QStringLiteral("в"));
    const QRect rect = text->characterRect(8);
    QVERIFY(rect.width() > 0 && rect.height() > 0);
    // There and back: the middle of the character's rectangle must lead to the same character.
    QCOMPARE(text->offsetAtPoint(rect.center()), 8);

    text->setSelection(0, 0, 6);
    QCOMPARE(shown.view.selected_text(), QStringLiteral("Привет"));
    QAccessibleEditableTextInterface* editable = iface->editableTextInterface();
    QVERIFY(editable != nullptr);
    // Replaces the first six units by four; the rest of the line has to stay.
    editable->replaceText(0, 6, QStringLiteral("Пока"));
    QCOMPARE(shown.view.buffer().line_text(0), QStringLiteral("Пока мир"));
}

void TstTextView::accessible_events_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("action");  // keys, "set_text <text>" or "drop <offset> <text>"
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QString>("after");

    // The clipboard holds "раз два" for the paste rows.
    QTest::newRow("typing") << "ab|c" << "\"X\"" << QStringList{"insert 2 «X»"} << "abX|c";
    QTest::newRow("typing over a selection") << "a^bc|d" << "\"X\"" << QStringList{"remove 1 «bc»", "insert 1 «X»"}
                                             << "aX|d";
    QTest::newRow("Enter") << "ab|c" << "Return" << QStringList{"insert 2 «\n»"} << "ab\n|c";
    QTest::newRow("Backspace") << "abc|" << "Backspace" << QStringList{"remove 2 «c»"} << "ab|";
    QTest::newRow("Backspace over a surrogate pair") << "a😀|b" << "Backspace" << QStringList{"remove 1 «😀»"}
                                                     << "a|b";
    QTest::newRow("Backspace over a selection") << "a|bc^d" << "Backspace" << QStringList{"remove 1 «bc»"} << "a|d";
    QTest::newRow("Delete joins lines") << "ab|\ncd" << "Delete" << QStringList{"remove 2 «\n»"} << "ab|cd";
    QTest::newRow("Ctrl+Backspace") << "один два|" << "Ctrl+Backspace" << QStringList{"remove 5 «два»"}
                                    << "один |";
    QTest::newRow("paste") << "ab|c" << "Ctrl+V" << QStringList{"insert 2 «раз два»"} << "abраз два|c";
    QTest::newRow("paste over a selection") << "^ab|c" << "Ctrl+V" << QStringList{"remove 0 «ab»", "insert 0 «раз два»"}
                                            << "раз два|c";
    QTest::newRow("cut") << "a^bc|d" << "Ctrl+X" << QStringList{"remove 1 «bc»"} << "a|d";
    // Undo of an insertion is told as an update from its position on, with the whole rest as new
    // text. After "abcxyz" is undone the rest from 2 is "xyz"; in the redo row below nothing
    // follows, so both strings are empty.
    QTest::newRow("undo of typing") << "ab|xyz" << "\"c\" Ctrl+Z"
                                    << QStringList{"insert 2 «c»", "update 2 «»→«xyz»"} << "ab|xyz";
    // Undo of a removal is told as a plain insertion of what comes back.
    QTest::newRow("undo of Backspace") << "abc|" << "Backspace Ctrl+Z"
                                       << QStringList{"remove 2 «c»", "insert 2 «c»"} << "abc|";
    QTest::newRow("redo") << "ab|" << "\"c\" Ctrl+Z Ctrl+Shift+Z"
                          << QStringList{"insert 2 «c»", "update 2 «»→«»", "insert 2 «c»"} << "abc|";
    QTest::newRow("a text replaced") << "ab|c" << "set_text новый текст" << QStringList{"update 0 «»→«новый текст»"}
                                     << "|новый текст";
    QTest::newRow("an empty text replaced") << "|" << "set_text x" << QStringList{"update 0 «»→«x»"} << "|x";
    QTest::newRow("a drop from elsewhere") << "a|bc" << "drop 2 xy" << QStringList{"insert 2 «xy»"} << "ab^xy|c";
    // Dropping inside the selection removes nothing, so a single insertion is told, and the
    // selection changes from the whole text to the dropped letter.
    QTest::newRow("a drop over the selection") << "^abc|" << "drop 1 x" << QStringList{"insert 1 «x»"} << "a^x|bc";
    // From here on the text does not change. The list of changes must be empty, and the result
    // rests on the caret and selection events alone.
    QTest::newRow("Right") << "a|bc" << "Right" << QStringList{} << "ab|c";
    QTest::newRow("Down") << "a|bc\nde" << "Down" << QStringList{} << "abc\nd|e";
    QTest::newRow("End") << "a|bc\nde" << "End" << QStringList{} << "abc|\nde";
    QTest::newRow("Shift+Right") << "a|bc" << "Shift+Right Shift+Right" << QStringList{} << "a^bc|";
    QTest::newRow("Shift+Left") << "abc|" << "Shift+Left" << QStringList{} << "ab|c^";
    QTest::newRow("Left ends the selection") << "a^bc|d" << "Left" << QStringList{} << "a|bcd";
    QTest::newRow("Ctrl+A") << "ab|c" << "Ctrl+A" << QStringList{} << "^abc|";
}

void TstTextView::accessible_events()
{
    QFETCH(QString, before);
    QFETCH(QString, action);
    QFETCH(QStringList, changes);
    QFETCH(QString, after);
    const Marked start = parse(before);
    Shown shown(start.text);
    QVERIFY(shown.ready());
    shown.view.set_cursor(start.cursor, start.anchor);
    QGuiApplication::clipboard()->setText(QStringLiteral("раз два"));

    // Made after the text and cursor are in place, so what it hears is the action and nothing of
    // the preparation.
    HeardEvents heard(&shown.view);
    if (action.startsWith(u"set_text ")) {
        shown.view.buffer().set_text(action.mid(9));
    } else if (action.startsWith(u"drop ")) {
        QMimeData mime;
        // Everything from the third word on, so the dropped text may itself contain spaces; the
        // second word is the offset.
        mime.setText(action.section(u' ', 2));
        const QPoint at = shown.view.rect_at(action.section(u' ', 1, 1).toLongLong()).center() + QPoint(1, 0);
        QVERIFY(drop_from_elsewhere(shown.view, at, mime));
    } else {
        press(&shown.view, action);
    }
    QCOMPARE(render(shown.view), after);
    QCOMPARE(heard.text_changes(), changes);
    // Following the events alone, a screen reader ends where the view is: text, caret, selection.
    QCOMPARE(heard.believed(start), after);
    // A caret that moved is told as a move of its own too, which screen readers speak from.
    if (shown.view.cursor_position() != start.cursor) {
        // Searched from the end, because an action of several keys moves the caret more than once
        // and the last move has to give the final position.
        const auto moved = std::find_if(heard.events.crbegin(), heard.events.crend(), [](const auto& e) {
            return e.type == QAccessible::TextCaretMoved;
        });
        QVERIFY2(moved != heard.events.crend(), "no caret-moved event");
        QCOMPARE(moved->cursor, int(shown.view.cursor_position()));
    }
}

void TstTextView::accessible_ranges_are_bounded_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QAccessible::TextBoundaryType>("boundary");
    QTest::addColumn<QString>("expected");  // empty: only the bounds are checked

    // Forty words wrap in the 400 px view: a line query answers the display line.
    QStringList words;
    // The rows differ in length as the numbers grow, and where they break depends on the font, so
    // no fixed text is expected here; the test compares with the view's own rows.
    for (int i = 0; i < 40; ++i)
        words << QStringLiteral("слово%1").arg(i);
    const QString wrapped = words.join(u' ');
    QTest::newRow("a line of a wrapped line is its display line") << wrapped << 2 << QAccessible::LineBoundary
                                                                   << QString();
    QTest::newRow("an unwrapped line keeps its line break") << QStringLiteral("ab\ncd") << 1
                                                            << QAccessible::LineBoundary << QStringLiteral("ab\n");
    QTest::newRow("the last line") << QStringLiteral("ab\ncd") << 4 << QAccessible::LineBoundary
                                   << QStringLiteral("cd");
    // The first sentence with its space is nine units, so 10 is in the second. The answer runs up
    // to the next sentence and keeps the space after the full stop.
    QTest::newRow("a sentence") << QStringLiteral("Раз два. Три четыре. Пять") << 10
                                << QAccessible::SentenceBoundary << QStringLiteral("Три четыре. ");
    const QString huge = cycle_text(QStringLiteral("abc def. "), 1'000'000);
    QTest::newRow("a line in a 1 MB line") << huge << 500'000 << QAccessible::LineBoundary << QString();
    // A text with no full stop has no sentence end to find, so the search has to give up after a
    // bounded distance.
    QTest::newRow("a sentence in a 1 MB line without a stop")
        << cycle_text(QStringLiteral("abc def "), 1'000'000) << 500'000 << QAccessible::SentenceBoundary << QString();
    QTest::newRow("a paragraph in a 1 MB line") << huge << 500'000 << QAccessible::ParagraphBoundary << QString();
}

void TstTextView::accessible_ranges_are_bounded()
{
    QFETCH(QString, text);
    QFETCH(int, offset);
    QFETCH(QAccessible::TextBoundaryType, boundary);
    QFETCH(QString, expected);
    Shown shown(text);
    QVERIFY(shown.ready());
    shown.view.scroll_to(offset);
    QAccessibleTextInterface* iface = QAccessible::queryAccessibleInterface(&shown.view)->textInterface();
    int from = -1;
    int to = -1;
    const QString got = iface->textAtOffset(offset, boundary, &from, &to);
    // The range is half open and must hold the offset asked for, also where it was cut short by
    // the bound.
    QVERIFY(from <= offset && offset < to);
    QCOMPARE(got, text.mid(from, to - from));
    if (!expected.isEmpty())
        QCOMPARE(got, expected);
    // Never more than a few windows of text, whatever the length of the line.
    QVERIFY2(got.size() <= 4 * vexlin::text::windows::size, qPrintable(QString::number(got.size())));
    if (boundary == QAccessible::LineBoundary) {
        // The display line: from the row's start to the next row's start.
        const QRectF row = shown.view.row_rect(offset);
        // Both ends of the range must be on the row of the offset itself; `to - 1` is used because
        // `to` is already outside.
        QCOMPARE(shown.view.row_rect(from).top(), row.top());
        QVERIFY(shown.view.row_rect(to - 1).top() == row.top());
        // If the range ended at a line break or at the end of the text, there is no wrapped row
        // below to compare with. Otherwise the next unit must be lower, which shows that the range
        // does not stop short of the row's end.
        if (to < text.size() && text.at(to - 1) != u'\n')
            QVERIFY(shown.view.row_rect(to).top() > row.top());
        if (from > 0 && text.at(from - 1) != u'\n')
            QVERIFY(shown.view.row_rect(from - 1).top() < row.top());
    }
}

void TstTextView::accessible_inserts_tell_their_length_data()
{
    QTest::addColumn<int>("units");
    // One unit more than a single event may carry, so at least two events are needed; the second
    // row is far above the bound.
    QTest::newRow("a piece just over the bound of one event") << int(TextView::accessible_text_limit + 1);
    QTest::newRow("a loader's piece") << 650'000;
}

void TstTextView::accessible_inserts_tell_their_length()
{
    QFETCH(int, units);
    Shown shown(QStringLiteral("начало\n"));
    QVERIFY(shown.ready());
    const Marked start{QStringLiteral("начало\n"), 0, 0};
    // The cursor is away from the end, so the appended text goes in behind it and the cursor stays
    // at 0, as `start` says.
    shown.view.set_cursor(0);
    const QString piece = cycle_text(QStringLiteral("строка текста\n"), units);
    HeardEvents heard(&shown.view);
    shown.view.buffer().append(vexlin::text::Fragment::from_utf16(piece));
    qint64 told = 0;
    for (const HeardEvents::Heard& e : heard.events) {
        // An update stands for all the text from its position on, without telling how much of it
        // is new. A listener that counts characters needs plain insertions.
        QVERIFY(e.type != QAccessible::TextUpdated);
        if (e.type == QAccessible::TextInserted) {
            QVERIFY(e.inserted.size() <= TextView::accessible_text_limit);
            told += e.inserted.size();
        }
    }
    // The parts together are as long as the piece, so none was left out or shortened. The
    // comparison below adds that they also fit together in order.
    QCOMPARE(told, qint64(units));
    QCOMPARE(heard.believed(start), render(shown.view));
}

void TstTextView::focus_hides_and_shows_the_cursor()
{
    QWidget window;
    // Both children belong to the window, which deletes them at the end of the test.
    auto* view = new TextView(&window);
    auto* other = new QLineEdit(&window);
    view->setGeometry(0, 0, 200, 100);
    other->setGeometry(0, 110, 200, 20);
    view->set_cursor_color(Qt::red);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    QVERIFY(view->cursor_shown());
    // Another widget has to take the focus, as a window with a single field gives it nowhere to
    // go.
    other->setFocus();
    QTRY_VERIFY(!view->hasFocus());
    QVERIFY(!view->cursor_shown());
    // Red is used by nothing else in the view, so a single red pixel means that the cursor was
    // still drawn.
    const QImage image = view->grab().toImage();
    QCOMPARE(count_colour(image, image.rect(), Qt::red), 0);
}

void TstTextView::cursor_blinks_and_a_move_shows_it()
{
    Shown shown(QStringLiteral("мигает"));
    QVERIFY(shown.ready());
    QTRY_VERIFY(shown.view.hasFocus());
    // Found by its object name among the view's children, so that name must stay in step with the
    // view.
    auto* blink = shown.view.findChild<QTimer*>(QStringLiteral("cursor_blink"));
    QVERIFY(blink != nullptr);
    QVERIFY(blink->isActive());
    // The flash time covers one full cycle, shown and hidden, so the timer fires at half of it.
    QCOMPARE(blink->interval(), QApplication::cursorFlashTime() / 2);
    const QColor cursor(0xa5, 0x2a, 0x2a);
    shown.view.set_cursor(3);
    QVERIFY(shown.view.cursor_shown());
    const QRect at = shown.view.cursor_rect();

    // Sped up, the timer hides the cursor, and shows it again.
    blink->start(5);
    QTRY_VERIFY_WITH_TIMEOUT(!shown.view.cursor_shown(), 1000);
    // Stopped while the cursor is hidden. No events are handled between the check and this line,
    // so the timer cannot turn it back on before the picture is taken.
    blink->stop();
    QImage image = shown.view.grab().toImage();
    QCOMPARE(count_colour(image, at, cursor), 0);

    // A move shows the cursor at once and starts the blink over.
    press(&shown.view, QStringLiteral("Right"));
    QVERIFY(shown.view.cursor_shown());
    QVERIFY(blink->isActive());
    // The interval is no longer the 5 ms set above, so the move restarted the blink with its
    // proper time and the cursor stays visible for a full half cycle.
    QCOMPARE(blink->interval(), QApplication::cursorFlashTime() / 2);
    image = shown.view.grab().toImage();
    const QRect moved = shown.view.cursor_rect();
    QVERIFY(moved.left() > at.left());
    QCOMPARE(count_colour(image, moved, cursor), moved.width() * moved.height());
}

// Makes a QApplication, which the widgets need, and runs the slots. The moc file is included after
// it because the classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(TstTextView)
#include "tst_text_view.moc"

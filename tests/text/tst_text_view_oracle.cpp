// The text area against QPlainTextEdit: numbered streams of random keys, typing, input-method
// events, clicks, drags, clipboard and resizes go to both, and after every step the texts, the
// cursors and the anchors must agree, but where the table of intended differences (in
// support/text_view_oracle.cpp) says otherwise.
//
// ctest runs the streams 1 to 60 of 400 steps each. More:
//   VEXLIN_ORACLE_STREAMS=500 VEXLIN_ORACLE_STEPS=1000 tst_text_view_oracle random_streams
//   VEXLIN_ORACLE_FIRST=77 VEXLIN_ORACLE_STREAMS=1 ...   (run number 77 alone)
//   VEXLIN_ORACLE_FIRST_ONLY=1 ...   (stops a run at its first difference)
//   VEXLIN_ORACLE_SHRINK=1 ...       (and the fewest steps found that still show a run's first)
//   VEXLIN_ORACLE_TRACE=1 ...        (a crash tells the view's state before every step)
#include "text_view_oracle.h"

#include <QApplication>
#include <QTest>

#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

using vexlin::oracle::Pair;
using vexlin::oracle::Step;
using Steps = QList<Step>;
// QTest's data tables hand a column's values around by meta-type, so the list of steps needs this
// before addColumn and QFETCH can use it. The macro specializes a Qt template and therefore stands
// at global scope, ahead of the unnamed namespace.
Q_DECLARE_METATYPE(Steps)

namespace {

// Unset, unreadable, zero and negative values all give the fallback, so VEXLIN_ORACLE_STREAMS=0
// runs the usual 60 streams and not none.
int from_environment(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

/// What is being run, kept written out so that a crash can still tell it.
std::string current_run;
// Indexed by signal number, hence NSIG slots. initTestCase() fills the entries of the signals it
// takes over, and tell_the_run_and_die() puts them back.
struct sigaction previous_handlers[NSIG];

// Runs inside a crashed process, so it builds no new strings: it writes out bytes that the tests
// had prepared in current_run before the crashing step began.
extern "C" void tell_the_run_and_die(int signal)
{
    // The size less one leaves the terminating zero out of the output. A failed write is ignored,
    // since nothing could be done about it here.
    const char header[] = "\ntst_text_view_oracle: crashed; the run so far:\n";
    (void)!write(STDERR_FILENO, header, sizeof header - 1);
    (void)!write(STDERR_FILENO, current_run.data(), current_run.size());
    // The earlier handler goes back in before the signal is raised again. The signal is blocked
    // while this function runs, so the raised one waits for the return and then reaches that
    // earlier handler, which ends the process in its usual way.
    sigaction(signal, &previous_handlers[signal], nullptr);
    raise(signal);
}

QString listing(const QString& start, const Steps& steps)
{
    // The start text goes through the description of a typing step so that it is shown as typed
    // text is. The first five characters of that description are dropped, which ties this number
    // to the wording of describe().
    QString s = QStringLiteral("  start text: %1\n").arg(Step::typing(start).describe().mid(5));
    for (qsizetype i = 0; i < steps.size(); ++i)
        s += QStringLiteral("  %1: %2\n").arg(i).arg(steps[i].describe());
    return s;
}

/// The first difference of the steps, or nothing, and the step it came at.
std::optional<QString> replay(const QString& start, QSize size, bool wrap, const Steps& steps, qsizetype* at = nullptr)
{
    // A new pair for every replay, so nothing carries over from an earlier attempt and the outcome
    // hangs on the arguments alone.
    Pair pair(start, size, wrap);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        // Stops at the first difference and leaves the remaining steps unplayed. Without a
        // difference, *at keeps the value the caller gave it.
        if (std::optional<QString> found = pair.apply(steps[i])) {
            if (at != nullptr)
                *at = i;
            return found;
        }
    }
    return std::nullopt;
}

/// What a difference is, without the texts: the words before the first colon.
QString kind_of(const QString& found)
{
    // Cutting at the opening quotation mark lets two differences of one sort compare equal though
    // their texts differ. With no such mark indexOf() gives -1, and left(-1) returns the whole
    // message.
    return found.left(found.indexOf(u'«'));
}

/// Fewer steps (and a shorter start text) that still end in the same kind of difference.
void shrink(QString& start, QSize size, bool wrap, Steps& steps, const QString& kind)
{
    // A candidate counts only if its very last step brings the first difference, and one of the
    // wanted kind. One that differs earlier or in another way is turned down, as it would show
    // something else.
    const auto still = [&](const QString& s, const Steps& candidate) {
        qsizetype at = -1;
        const std::optional<QString> found = replay(s, size, wrap, candidate, &at);
        return found && at == candidate.size() - 1 && kind_of(*found) == kind;
    };
    // Tries no text, then the first line, then the last, and keeps the first that works: for
    // "a\nb\nc" that is "", "a", "c". The list holds copies, so assigning to start within the loop
    // is harmless.
    for (const QString& shorter : {QString(), start.section(u'\n', 0, 0), start.section(u'\n', -1)}) {
        if (shorter != start && still(shorter, steps)) {
            start = shorter;
            break;
        }
    }
    // Large pieces go first, then halves, down to single steps: nine steps are tried with pieces
    // of 4, 2 and 1. This takes far fewer replays than removing steps one by one from a long run.
    for (qsizetype chunk = qMax<qsizetype>(1, steps.size() / 2); chunk >= 1; chunk /= 2) {
        // After a successful removal i stays, because the following steps have moved down to it;
        // only a failed one moves on.
        for (qsizetype i = 0; i + 1 < steps.size();) {
            Steps candidate = steps;
            // The limit keeps the last step, the one that shows the difference, out of every
            // removal. With nine steps and i at 6, a piece of 4 is cut to 2, taking steps 6 and 7
            // and leaving 8.
            candidate.remove(i, qMin(chunk, steps.size() - 1 - i));
            if (still(start, candidate))
                steps = candidate;
            else
                i += chunk;
        }
        if (chunk == 1)
            break;
    }
}

}  // namespace

// Two table-driven tests over the same Pair: fixed sequences that stop at their first difference,
// and random streams that collect several. Both keep current_run up to date while steps are being
// applied and empty it when done.
class TstTextViewOracle : public QObject {
    Q_OBJECT
private slots:
    // QTest calls this once before the first test, so the handlers are in place for every row.
    void initTestCase()
    {
        for (int signal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
            // Zeroed flags leave the signal blocked while its handler runs, on which the order of
            // restoring and raising there relies.
            struct sigaction action {};
            action.sa_handler = tell_the_run_and_die;
            sigemptyset(&action.sa_mask);
            sigaction(signal, &action, &previous_handlers[signal]);
        }
    }

    void found_sequences_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<Steps>("steps");
        using S = Step;
        const auto key = [](int k, Qt::KeyboardModifiers m = {}) { return S::press(k, m); };
        const auto shift = Qt::ShiftModifier;
        const auto ctrl = Qt::ControlModifier;
        // Three emoji of two UTF-16 units each and two joiners: eight units that should act as one
        // character for the cursor.
        const QString family = QStringLiteral("👨\u200D👩\u200D👧");
        QTest::newRow("right-to-left line, a family emoji, End, Right, then edits")
            << QString()
            << Steps{S::commit(QStringLiteral("مرحبا ж") + family),
                     key(Qt::Key_End),
                     key(Qt::Key_Right),
                     key(Qt::Key_End, shift | ctrl),
                     S::typing(QStringLiteral("!")),
                     key(Qt::Key_Home)};
        QTest::newRow("Right at the end of a right-to-left line ending in an emoji")
            << QStringLiteral("مرحبا ж😀") << Steps{key(Qt::Key_End), key(Qt::Key_Right)};
        QTest::newRow("input-method range ending inside a pair")
            << QStringLiteral("😀") << Steps{S::commit(QStringLiteral("x"), 1, 1), key(Qt::Key_End)};
        // In UTF-16 units a is 0, the emoji 1 and 2, and b 3, so offset 2 from the start of the
        // text falls on the second half of the pair.
        QTest::newRow("input-method range starting inside a pair")
            << QStringLiteral("a😀b") << Steps{S::commit(QStringLiteral("x"), 2, 1), key(Qt::Key_Home)};
        QTest::newRow("a typed family emoji") << QString() << Steps{S::typing(family)};
        QTest::newRow("a typed zero-width non-joiner")
            << QStringLiteral("می") << Steps{key(Qt::Key_End), S::typing(QStringLiteral("\u200C"))};
        QTest::newRow("a click while composing")
            << QStringLiteral("abc") << Steps{S::compose(QStringLiteral("ж"), 1), S::click_at(3)};
        QTest::newRow("End while composing")
            << QStringLiteral("abc") << Steps{S::compose(QStringLiteral("жж"), 2), key(Qt::Key_End)};
        // From the end of the three letters, -3 reaches back to the a, which alone is replaced.
        QTest::newRow("a commit replacing text before the cursor")
            << QStringLiteral("abc") << Steps{key(Qt::Key_End), S::commit(QStringLiteral("X"), -3, 1)};
        QTest::newRow("a commit replacing text after the cursor")
            << QStringLiteral("abc") << Steps{S::commit(QStringLiteral("X"), 1, 1)};
        QTest::newRow("triple click") << QStringLiteral("ab\ncd") << Steps{S::clicks(S::triple_click, 1)};
        // The step to the right matters: from column 1, staying put and jumping to the line's
        // start give different cursors.
        QTest::newRow("Shift+Up on the first line")
            << QStringLiteral("abc\nd") << Steps{key(Qt::Key_Right), key(Qt::Key_Up, shift)};
        QTest::newRow("Shift+Down on the last line")
            << QStringLiteral("a\nbcd") << Steps{key(Qt::Key_Down), key(Qt::Key_Down, shift)};
        QTest::newRow("Up on the first line with a selection")
            << QStringLiteral("abc\nd") << Steps{key(Qt::Key_Right, shift), key(Qt::Key_Up)};
        QTest::newRow("Ctrl+Right onto a mark standing after a space")
            << QStringLiteral("ab \u05B8") << Steps{key(Qt::Key_Right, ctrl)};
        QTest::newRow("undo after a commit over a selection")
            << QStringLiteral("abc")
            << Steps{key(Qt::Key_End, shift), S::commit(QStringLiteral("x")), key(Qt::Key_Z, ctrl)};
        QTest::newRow("Ctrl+Left in a right-to-left line")
            << QStringLiteral("مرحبا سلام") << Steps{key(Qt::Key_Left, ctrl)};
        QTest::newRow("Ctrl+Right in a right-to-left line")
            << QStringLiteral("مرحبا سلام") << Steps{key(Qt::Key_End, ctrl), key(Qt::Key_Right, ctrl)};
        QTest::newRow("a Shift+click after a double click, a word move and typing")
            << QStringLiteral("مرحبا\nمرحبا")
            << Steps{S::clicks(S::double_click, 4), key(Qt::Key_Left, ctrl), S::typing(QStringLiteral("𝄞")),
                     S::click_at(6, shift)};
        QTest::newRow("a press right of a right-to-left row after a double click at its start")
            << QString()
            << Steps{S::commit(QStringLiteral("سلام")), S::clicks(S::double_click, 0), S::clicks(S::click_row_end, 3)};
        // One input-method event can both commit text and open a new composition, so the preedit
        // fields are set on a commit step. The committed emoji with its skin tone takes four
        // units, which puts the composition at position 4.
        QTest::newRow("a press on the composition, then a press elsewhere")
            << QString()
            << Steps{[] {
                         Step s = Step::commit(QStringLiteral("👍🏽"));
                         s.preedit = QStringLiteral("\u05E9\u05B8");
                         s.preedit_cursor = 2;
                         return s;
                     }(),
                     S::drag_from(4, 4), S::drag_from(1, 1)};
        QTest::newRow("a commit breaking the line while composing, then Shift+Up")
            << QString()
            << Steps{[] {
                         Step s = Step::commit(QStringLiteral("a"));
                         s.preedit = QStringLiteral("Привет");
                         s.preedit_cursor = 6;
                         return s;
                     }(),
                     S::commit(QStringLiteral("\n🇺🇦")), key(Qt::Key_Up, shift)};
        // A flag is two regional indicators of two units each. Which of them belong together
        // depends on where their run starts, so a wrong start after the emoji would split a flag.
        QTest::newRow("Backspace over a flag after an emoji")
            << QStringLiteral("😀Go.😀🇺🇦🇺🇦") << Steps{key(Qt::Key_End, ctrl), key(Qt::Key_Backspace)};
        QTest::newRow("Delete and Left, Right over a flag after an emoji")
            << (QStringLiteral("a") + family + QStringLiteral("🇺🇦b"))
            << Steps{key(Qt::Key_End, ctrl), key(Qt::Key_Left), key(Qt::Key_Left), key(Qt::Key_Right, shift),
                     key(Qt::Key_Right), key(Qt::Key_Left), key(Qt::Key_Left), key(Qt::Key_Delete)};
        QTest::newRow("Ctrl+Right over flags after an emoji")
            << QStringLiteral("😀Go.😀🇺🇦🇺🇦123")
            << Steps{key(Qt::Key_Right, ctrl), key(Qt::Key_Right, ctrl), key(Qt::Key_Right, ctrl),
                     key(Qt::Key_Right, ctrl)};
        QTest::newRow("a Shift+click after a triple click and a press at the end of the line it selected")
            << QStringLiteral("Привет мир")
            << Steps{S::clicks(S::triple_click, 2), S::clicks(S::click_row_end, 3), S::click_at(4, shift)};
        // The line break is unit 0 and the emoji with its skin tone units 1 to 4. From the end at
        // 5, -1 with length 1 covers unit 4, the second half of the skin tone's pair.
        QTest::newRow("a line end committed over the second half of a pair")
            << QStringLiteral("\n👍🏽") << Steps{key(Qt::Key_End, ctrl), S::commit(QStringLiteral("\n"), -1, 1)};
    }

    /// Short sequences the streams found, kept as they are.
    void found_sequences()
    {
        QFETCH(QString, start);
        QFETCH(Steps, steps);
        Pair pair(start);
        // All steps are known beforehand, so the full list is stored once, before the first is
        // applied.
        current_run = listing(start, steps).toStdString();
        for (qsizetype i = 0; i < steps.size(); ++i) {
            if (const std::optional<QString> found = pair.apply(steps[i])) {
                // QFAIL returns from the function, so the run is emptied first; otherwise a crash
                // in a later row's setup would print this one.
                current_run.clear();
                QFAIL(qPrintable(QStringLiteral("step %1: %2\n%3").arg(i).arg(*found, listing(start, steps))));
            }
        }
        current_run.clear();
    }

    void random_streams_data()
    {
        QTest::addColumn<quint32>("stream");
        // A first of 77 and a count of 3 give the rows 77, 78 and 79.
        const int first = from_environment("VEXLIN_ORACLE_FIRST", 1);
        const int count = from_environment("VEXLIN_ORACLE_STREAMS", 60);
        for (int n = first; n < first + count; ++n)
            QTest::addRow("stream %d", n) << quint32(n);
    }

    /// Each stream tells every kind of difference it meets (the first of each, with the steps that
    /// led there), going on each time from the view's state; a crash tells the steps so far.
    void random_streams()
    {
        QFETCH(quint32, stream);
        const int steps = from_environment("VEXLIN_ORACLE_STEPS", 400);
        // Only the first difference, as the shrinker needs it.
        const bool first_only = qEnvironmentVariableIsSet("VEXLIN_ORACLE_FIRST_ONLY");
        // The view's state before each step goes into what a crash tells.
        const bool trace = qEnvironmentVariableIsSet("VEXLIN_ORACLE_TRACE");
        // All choices of a run come from this one object in a fixed order: text, width, height,
        // wrapping, steps. Adding or moving a draw changes what every stream number stands for,
        // and numbers noted earlier no longer lead to the same run.
        vexlin::oracle::StreamChoices choices(stream);
        const QString start = vexlin::oracle::start_text(choices);
        // Drawn in its own statement because C++ leaves the evaluation order of a constructor's
        // arguments open, and two draws in one call could swap width and height between compilers.
        const int width = int(160 + choices.below(400));
        const QSize size(width, int(80 + choices.below(300)));
        const bool wrap = choices.below(4) != 0;
        Pair pair(start, size, wrap);
        Steps done;
        const QString header = QStringLiteral("run number %1 (%2×%3, %4)")
                                   .arg(stream)
                                   .arg(size.width())
                                   .arg(size.height())
                                   .arg(wrap ? "wrapped" : "not wrapped");
        current_run = (header + u'\n' + listing(start, done)).toStdString();
        QStringList kinds;
        QString told;
        qsizetype last = -1;
        for (int i = 0; i < steps; ++i) {
            // The choice also looks at the view, so a change in the view's behaviour can alter the
            // later steps of the same stream number.
            const Step step = vexlin::oracle::next_step(choices, pair.view());
            done << step;
            if (trace)
                current_run += QStringLiteral("      the view before: %1\n").arg(pair.state()).toStdString();
            // Written before the step is applied, so the last step in a crash's listing is the one
            // that crashed.
            current_run += QStringLiteral("  %1: %2\n").arg(i).arg(step.describe()).toStdString();
            const std::optional<QString> found = pair.apply(step);
            if (!found)
                continue;
            // Only the first difference is shortened: replay() stops at the first it meets and
            // never settles, so it could not reproduce a later one that came after settle().
            // Copies are shortened, and the stream itself goes on unchanged.
            if (kinds.isEmpty() && qEnvironmentVariableIsSet("VEXLIN_ORACLE_SHRINK")) {
                QString shorter_start = start;
                Steps shorter = done;
                shrink(shorter_start, size, wrap, shorter, kind_of(*found));
                qWarning().noquote() << QStringLiteral("%1, step %2, shortened:\n%3")
                                            .arg(header)
                                            .arg(i)
                                            .arg(listing(shorter_start, shorter));
            }
            // The first two words of the step's description join the key, so one kind of
            // difference is told again if another sort of step brings it, but not each time the
            // same sort does.
            const QString kind = kind_of(*found) + u'|' + step.describe().section(u' ', 0, 1);
            if (!kinds.contains(kind)) {
                kinds << kind;
                told += QStringLiteral("step %1 (%2): %3\n").arg(i).arg(step.describe(), *found);
                last = i;
            }
            if (first_only)
                break;
            // Without this the disagreement would remain and be found again after the following
            // steps, hiding new ones.
            pair.settle();
        }
        current_run.clear();
        // Steps after the last one told are left out: with last at 4 the listing holds steps 0 to
        // 4. Passing the three strings in a single arg() call keeps a percent sign with a digit in
        // the texts from being taken for a placeholder.
        if (!told.isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1:\n%2the steps up to the last of them:\n%3")
                                 .arg(header, told, listing(start, done.first(last + 1)))));
    }
};

// Supplies main() and creates the application object before the tests run, which widgets need. The
// moc include below it is there because the Q_OBJECT class is defined in a source file and not in
// a header.
QTEST_MAIN(TstTextViewOracle)
#include "tst_text_view_oracle.moc"

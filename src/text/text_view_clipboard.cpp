#include "text/text_view.h"

#include "text/buffer_mime.h"
#include "text/input_hold.h"
#include "text/line_ends.h"
#include "text/text_view_accessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QMimeData>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <optional>
#include <thread>
#include <vector>

namespace vexlin::text {

QMimeData* TextView::selection_mime()
{
    return new BufferMime(*buffer_, selection_start(), selection_end());
}

void TextView::copy()
{
    if (has_selection())
        QGuiApplication::clipboard()->setMimeData(selection_mime());
}

void TextView::cut()
{
    if (!has_selection())
        return;
    copy();
    remove_selection();
    ensure_cursor_visible();
}

QString TextView::with_lf_line_ends(QStringView text)
{
    // Text from outside (the clipboard, input methods) may end its lines with Unicode's separators.
    return vexlin::text::with_lf_line_ends(text, true);
}

QString TextView::text_from_mime(const QMimeData* mime) const
{
    if (mime == nullptr || !mime->hasText())
        return {};
    return with_lf_line_ends(mime->text());
}

namespace {

/// `text` cut into `fragments.size()` pieces (never between the halves of a pair), each encoded
/// by a thread of its own. A piece with line ends other than LF is left empty and false is
/// returned: the caller makes them LF first.
bool encode_in_parallel(QStringView text, std::vector<Fragment>& fragments)
{
    const qsizetype count = qsizetype(fragments.size());
    std::vector<char> plain(fragments.size(), 1);
    std::vector<std::thread> helpers;
    const auto encode = [&text, &fragments, &plain](qsizetype i, qsizetype from, qsizetype to) {
        const QStringView piece = text.sliced(from, to - from);
        if (first_other_line_end(piece, true) < piece.size())
            plain[std::size_t(i)] = 0;
        else
            fragments[std::size_t(i)] = Fragment::from_utf16(piece);
    };
    qsizetype from = 0;
    for (qsizetype i = 0; i < count; ++i) {
        qsizetype to = i + 1 == count ? text.size() : text.size() / count * (i + 1);
        if (to > from && to < text.size() && text[to].isLowSurrogate())
            ++to;
        if (i + 1 == count)
            encode(i, from, to);
        else
            helpers.emplace_back(encode, i, from, to);
        from = to;
    }
    for (std::thread& helper : helpers)
        helper.join();
    return std::all_of(plain.begin(), plain.end(), [](char p) { return p != 0; });
}

/// `bytes` (valid UTF-8, LF line ends only) cut into `fragments.size()` pieces at code point
/// boundaries, each made a fragment by a thread of its own.
void build_in_parallel(const QByteArray& bytes, std::vector<Fragment>& fragments)
{
    const qsizetype count = qsizetype(fragments.size());
    const std::string_view all(bytes.constData(), std::size_t(bytes.size()));
    std::vector<std::thread> helpers;
    std::size_t from = 0;
    for (qsizetype i = 0; i < count; ++i) {
        std::size_t to = i + 1 == count ? all.size() : all.size() / std::size_t(count) * std::size_t(i + 1);
        while (to > from && to < all.size() && (std::uint8_t(all[to]) & 0xC0) == 0x80)
            ++to;
        to = std::max(to, from);
        helpers.emplace_back([&fragments, piece = all.substr(from, to - from), i] {
            fragments[std::size_t(i)] = Fragment::from_utf8(piece);
        });
        from = to;
    }
    for (std::thread& helper : helpers)
        helper.join();
}

}  // namespace

void TextView::paste_big(const QString& text)
{
    paste_prepared([&text](std::vector<Fragment>& fragments) {
        if (!encode_in_parallel(text, fragments)) {
            // Rare: CR or a separator somewhere. LF only first, then again.
            const QString normalised = with_lf_line_ends(text);
            encode_in_parallel(normalised, fragments);
        }
    });
}

void TextView::paste_prepared(const std::function<void(std::vector<Fragment>&)>& prepare)
{
    if (pasting_)
        return;
    pasting_ = true;
    const QPointer<TextView> self(this);
    // A big paste waits for its worker in a local event loop: nothing may edit the text or start
    // another paste meanwhile, and what the user types goes in after the pasted text.
    std::optional<InputHold> hold(std::in_place);
    QEventLoop loop;
    // The text is cut into a piece per core (never between the halves of a pair), each encoded by
    // a thread of its own; the pieces go in one after the other in one undo step.
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<Fragment> fragments(cores);
    // The workers only read the text (shared with the clipboard's copy, never written while they
    // run) and each writes its own fragment, read here once the loop has ended.
    std::thread worker([&prepare, &fragments, &loop] {
        prepare(fragments);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    hold.reset();
    if (!self)
        return;
    pasting_ = false;

    // The selection as it is now: input was held back, but a timer may have moved it.
    const qint64 from = selection_start();
    const qint64 to = selection_end();
    removed_known_ = to - from <= accessible_text_limit;
    if (removed_known_ && QAccessible::isActive())
        removed_for_accessibility_ = buffer_->text(from, to);
    buffer_->begin_undo_group();
    buffer_->remove(from, to);
    qint64 end = from;
    for (Fragment& fragment : fragments) {
        const qint64 added = fragment.size();
        buffer_->insert(end, std::move(fragment));
        end += added;
    }
    buffer_->end_undo_group();
    removed_known_ = false;
    removed_for_accessibility_.clear();
    // Where the buffer put the last piece, which is not always where it was asked to.
    end = last_change_.offset + last_change_.added;
    set_positions(end, end);
    desired_x_ = -1;
    ensure_cursor_visible();
}

void TextView::paste()
{
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (mime == nullptr || !mime->hasText())
        return;
    // Our own text comes back as the UTF-8 it already is, with LF line ends only.
    if (const auto* own = qobject_cast<const BufferMime*>(mime); own && own->size() >= big_paste_units) {
        paste_prepared([bytes = own->utf8()](std::vector<Fragment>& fragments) { build_in_parallel(bytes, fragments); });
        return;
    }
    if (const QString raw = mime->text(); raw.size() >= big_paste_units) {
        paste_big(raw);
        return;
    }
    const QString text = text_from_mime(mime);
    if (text.isEmpty())
        return;
    buffer_->begin_undo_group();
    insert_text(text);
    buffer_->end_undo_group();
    ensure_cursor_visible();
}

void TextView::put_selection_on_x11()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (has_selection() && clipboard->supportsSelection())
        clipboard->setMimeData(selection_mime(), QClipboard::Selection);
}

}  // namespace vexlin::text

#include "text/buffer_mime.h"

#include "text/text_buffer.h"

#include <QStringList>

#include <algorithm>
#include <string_view>
#include <thread>
#include <vector>

namespace vexlin::text {

namespace {

const QString plain_text = QStringLiteral("text/plain");
const QString plain_utf8 = QStringLiteral("text/plain;charset=utf-8");

/// Below this a single thread copies faster than threads start.
constexpr qsizetype parallel_worthy = qsizetype(16) << 20;

/// The spans one after the other in one array, a big one copied by several threads at once, which
/// also share the first touch of the fresh memory.
QByteArray joined(const std::vector<std::string_view>& spans)
{
    qsizetype total = 0;
    for (const std::string_view span : spans)
        total += qsizetype(span.size());
    QByteArray out(total, Qt::Uninitialized);
    char* const write = out.data();
    const auto copy = [&spans, write](std::size_t first, std::size_t last, qsizetype at) {
        for (std::size_t i = first; i < last; ++i) {
            std::copy(spans[i].begin(), spans[i].end(), write + at);
            at += qsizetype(spans[i].size());
        }
    };
    if (total < parallel_worthy) {
        copy(0, spans.size(), 0);
        return out;
    }
    const qsizetype threads = std::clamp<qsizetype>(std::thread::hardware_concurrency(), 1, 8);
    std::vector<std::thread> helpers;
    std::size_t first = 0;
    qsizetype at = 0;
    qsizetype seen = 0;
    for (qsizetype part = 1; part <= threads && first < spans.size(); ++part) {
        const qsizetype goal = total / threads * part;
        std::size_t last = first;
        while (last < spans.size() && (seen < goal || part == threads)) {
            seen += qsizetype(spans[last].size());
            ++last;
        }
        helpers.emplace_back(copy, first, last, at);
        at = seen;
        first = last;
    }
    for (std::thread& helper : helpers)
        helper.join();
    return out;
}

}  // namespace

QByteArray utf8_of(const TextBuffer& buffer, qint64 from, qint64 to)
{
    // The spans stay valid while the buffer is unchanged, and it cannot change before this returns.
    std::vector<std::string_view> spans;
    buffer.read_utf8(from, to, [&spans](std::string_view span) { spans.push_back(span); });
    return joined(spans);
}

BufferMime::BufferMime(const TextBuffer& buffer, qint64 from, qint64 to)
    : buffer_(&buffer), from_(from), to_(std::max(from, to))
{
    connect(&buffer, &TextBuffer::about_to_change, this, &BufferMime::keep);
}

QStringList BufferMime::formats() const
{
    // Platforms offer the other names of plain text (UTF8_STRING, text/plain;charset=utf-8) for it.
    return {plain_text};
}

bool BufferMime::hasFormat(const QString& type) const
{
    return type == plain_text;
}

QByteArray BufferMime::utf8() const
{
    if (buffer_)
        return utf8_of(*buffer_, from_, to_);
    std::vector<std::string_view> spans;
    spans.reserve(kept_.size());
    for (const tree::LeafBytes& leaf : kept_)
        spans.emplace_back(leaf);
    return joined(spans);
}

QVariant BufferMime::retrieveData(const QString& type, QMetaType wanted) const
{
    // QMimeData::text() asks for the UTF-8 name first.
    if (type != plain_text && type != plain_utf8)
        return {};
    if (wanted.id() == QMetaType::QString)
        return QString::fromUtf8(utf8());
    return utf8();
}

void BufferMime::keep()
{
    if (!buffer_)
        return;
    kept_ = buffer_->keep_utf8(from_, to_);
    disconnect(buffer_, nullptr, this, nullptr);
    buffer_ = nullptr;
}

}  // namespace vexlin::text

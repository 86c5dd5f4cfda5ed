#include "documents/docx_chunk_text.h"

#include "documents/docx.h"
#include "documents/docx_failure.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace vexlin::docx {
namespace {

/// HTML read without fetching anything it names: a plain QTextDocument reads local files that a
/// stylesheet link or an image points at.
class HtmlChunk : public QTextDocument {
protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

}  // namespace

/// How deep the elements of an HTML text nest, as Qt's HTML import nests them or deeper: an end tag
/// closes up to its element; void elements and "/>" open nothing; a new p, dt or dd closes an open
/// one of its name across inline elements, td and th across those and p, tr across those and cells,
/// li only an li just open; option closes none. Stops counting past `limit`.
std::size_t html_depth(std::string_view html, std::size_t limit)
{
    static constexpr std::array<std::string_view, 16> void_elements = {
        "area", "base", "br",    "col",    "embed", "hr",  "img",      "input",
        "link", "meta", "param", "source", "track", "wbr", "basefont", "frame"};
    static constexpr std::array<std::string_view, 24> inline_elements = {
        "a",    "abbr", "b", "big",  "cite",  "code", "del",    "em",     "font", "i",   "ins", "kbd",
        "nobr", "q",    "s", "samp", "small", "span", "strike", "strong", "sub",  "sup", "tt",  "u"};
    static constexpr std::array<std::string_view, 4> raw_text = {"script", "style", "textarea", "title"};
    const auto among = [](const auto& names, std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    std::vector<std::string_view> open;
    std::size_t deepest = 0;
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos && deepest <= limit) {
        const std::string_view rest = html.substr(at);
        if (rest.starts_with("<!--")) {
            const auto end = html.find("-->", at + 4);
            at = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        const bool closing = rest.starts_with("</");
        std::size_t name_end = at + (closing ? 2 : 1);
        while (name_end < html.size() && (std::isalnum(uchar(html[name_end])) || html[name_end] == '-'))
            ++name_end;
        const std::string_view name = html.substr(at + (closing ? 2 : 1), name_end - at - (closing ? 2 : 1));
        // The tag ends at the first '>' outside quotes.
        std::size_t end = name_end;
        for (char quote = 0; end < html.size() && (quote || html[end] != '>'); ++end) {
            if (html[end] == '"' || html[end] == '\'') {
                if (!quote)
                    quote = html[end];
                else if (quote == html[end])
                    quote = 0;
            }
        }
        at = end + 1;
        if (name.empty())
            continue;
        if (closing) {
            const auto found = std::find(open.rbegin(), open.rend(), name);
            if (found != open.rend())
                open.erase(std::prev(found.base()), open.end());
            continue;
        }
        if (among(void_elements, name) || (end > 0 && end < html.size() && html[end - 1] == '/'))
            continue;
        if (among(raw_text, name)) {
            const auto close = html.find("</" + std::string(name), at);
            at = close == std::string_view::npos ? html.size() : close;
            continue;
        }
        // What an open element of the same name may be closed across.
        const auto crossable = [&](std::string_view element) {
            if (among(inline_elements, element))
                return name != "li";
            if (element == "p")
                return name == "td" || name == "th" || name == "tr";
            return name == "tr" && (element == "td" || element == "th");
        };
        if (name == "p" || name == "dt" || name == "dd" || name == "td" || name == "th" || name == "tr" ||
            name == "li") {
            for (auto element = open.rbegin(); element != open.rend(); ++element) {
                if (*element == name) {
                    open.erase(std::prev(element.base()), open.end());
                    break;
                }
                if (!crossable(*element))
                    break;
            }
        }
        open.push_back(name);
        deepest = std::max(deepest, open.size());
    }
    return deepest;
}

/// The plain text of an imported part that is not WordprocessingML, its lines ending with LF.
QString chunk_text(const Chunk& chunk)
{
    const QByteArrayView bytes(chunk.bytes.data(), qsizetype(chunk.bytes.size()));
    if (chunk.format == Chunk::Format::html) {
        // HTML's own "<!DOCTYPE html>" is its usual first line; declarations inside one are refused
        // as in any other part.
        const QByteArray lowered = bytes.toByteArray().toLower();
        const qsizetype doctype = lowered.indexOf("<!doctype");
        if (doctype >= 0) {
            const qsizetype close = lowered.indexOf('>', doctype);
            const qsizetype subset = lowered.indexOf('[', doctype);
            if (subset >= 0 && (close < 0 || subset < close))
                fail(chunk.label + " has a DTD, which a package may not contain");
        }
        // Qt's HTML import takes time that grows with the depth of every element (see
        // docs/docx-reading.md): a small part nested deep would hold the editor for minutes.
        if (html_depth(std::string_view(lowered.constData(), size_t(lowered.size())), max_html_depth) >
            size_t(max_html_depth))
            fail(chunk.label + " nests elements deeper than " + std::to_string(max_html_depth) + " levels");
        // Qt's HTML import takes monospace elements (tt, code, pre...) from the platform's fonts, and
        // without a GUI application to hold them it crashes on them.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            fail(chunk.label + " is HTML, which is read only within the application");
        QStringDecoder decoder = QStringDecoder::decoderForHtml(bytes);
        if (!decoder.isValid())
            decoder = QStringDecoder(QStringConverter::Utf8);
        HtmlChunk document;
        document.setHtml(decoder.decode(bytes));
        // A block a line, as toPlainText gives them, but without the empty blocks that Qt keeps
        // around tables, which no reader sees: an empty one beside a block of another frame.
        QString text;
        const auto frame_of = [](const QTextBlock& block) {
            return block.isValid() ? QTextCursor(block).currentFrame() : nullptr;
        };
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            QString line = block.text();
            if (line.isEmpty()) {
                QTextFrame* frame = frame_of(block);
                const QTextBlock before = block.previous();
                const QTextBlock after = block.next();
                if ((before.isValid() && frame_of(before) != frame) || (after.isValid() && frame_of(after) != frame) ||
                    !before.isValid() || !after.isValid())
                    continue;
            }
            line.replace(QChar::Nbsp, u' ');
            line.replace(QChar::LineSeparator, u'\n');
            line.remove(QChar::ObjectReplacementCharacter);  // images and other objects
            text += line;
            text += u'\n';
        }
        return text;
    }
    const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(marked.value_or(QStringConverter::Utf8));
    QString text = decoder.decode(bytes);
    if (!marked && decoder.hasError())
        text = QString::fromLatin1(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

}  // namespace vexlin::docx

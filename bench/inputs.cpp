/*
 * Builds the benchmark's inputs as byte arrays and stores them in a folder. The random text comes
 * from three fixed word lists and a generator that a builder creates afresh on each call, so no
 * result depends on what was built before. For a .docx, lines cut from that text become an XML
 * tree, the tree is saved to bytes, and an archive made in memory wraps them before the file is
 * written. Plain text files are compared with what the disk already holds and rewritten if they
 * differ, while a .docx is written on every call.
 */
#include "inputs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pugixml.hpp>
#include <zip.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vexlin::bench {

namespace {

// splitmix64 with a fixed starting state: the inputs must be identical on every machine.
class Generator {
public:
    // Each call moves the state on by one fixed step and returns a mixed copy; the mixing does not
    // feed back into the state. Unsigned overflow wraps modulo 2^64, which the arithmetic relies
    // on.
    quint64 next()
    {
        quint64 z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    /// In [low, high]; the tiny modulo bias does not matter for test text.
    int between(int low, int high) { return low + int(next() % quint64(high - low + 1)); }

private:
    quint64 state_ = 20240101;
};

// The picks use the size of each list, so adding, removing or moving a word changes the random
// texts and their fingerprints.
constexpr std::array cyrillic = {
    "снег", "ёлка", "праздник", "зима", "подарок", "мороз", "огни", "утро", "город", "дорога",
    "письмо", "окно", "звезда", "песня", "вечер", "тишина", "музыка", "друзья", "семья", "надежда",
    "Новый", "год", "и", "в", "на", "с", "под", "над", "тёплый", "холодный", "быстро", "медленно",
    "рукопись", "глава", "страница", "журнал", "строка", "запись", "сервер", "ошибка",
};
constexpr std::array ascii = {
    "the", "log", "server", "request", "error", "warning", "info", "debug", "user", "id",
    "2024-12-31T23:59:59Z", "GET", "/api/v1/items", "200", "OK", "timeout", "retry", "cache",
    "chapter", "snow", "tree", "a", "of", "and", "to", "is", "value=42", "status",
};
// Some entries are two code points, a symbol and a variation selector, and count as two in
// characters().
constexpr std::array emoji = {"🎄", "🎅", "❄️", "✨", "🎁", "⭐", "🔔", "☃️", "🦌", "🕯️", "🥂", "🎉"};

/// Characters a UTF-8 word adds to a line (code points; close enough for line lengths).
int characters(const char* word)
{
    int count = 0;
    for (const char* p = word; *p; ++p) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "снег", 8 bytes
        // long, counts as 4.
        if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

// `length` is the least a line gets, not the most: the loop stops after the word that reaches it.
// With length 40 and 38 written, a space makes 39 and "server" ends the line at 45.
void append_line(QByteArray& out, Generator& random, int length)
{
    int written = 0;
    while (written < length) {
        // The space goes before a word, so a line neither starts nor ends with one.
        if (written > 0) {
            out += ' ';
            ++written;
        }
        // Of 100 equally likely picks, 3 give an emoji, 57 a Cyrillic word and 40 an ASCII one.
        const int pick = random.between(0, 99);
        const char* word;
        if (pick < 3)
            word = emoji[std::size_t(random.between(0, int(emoji.size()) - 1))];
        else if (pick < 60)
            word = cyrillic[std::size_t(random.between(0, int(cyrillic.size()) - 1))];
        else
            word = ascii[std::size_t(random.between(0, int(ascii.size()) - 1))];
        out += word;
        written += characters(word);
    }
    out += '\n';
}

constexpr const char* content_types =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "</Types>";
constexpr const char* package_relationships =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "</Relationships>";

[[noreturn]] void zip_failure(const std::string& what)
{
    throw std::runtime_error("building a .docx input: " + what);
}

/// The entries deflated at libzip's default level, in memory.
QByteArray zipped(const std::vector<std::pair<const char*, QByteArray>>& entries)
{
    zip_error_t error;
    zip_error_init(&error);
    // An empty source that grows as libzip writes to it; once the open succeeds it belongs to the
    // archive.
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
    if (!archive)
        zip_failure(zip_error_strerror(&error));
    zip_error_fini(&error);
    // zip_close frees the buffer with the archive; this reference keeps the written bytes.
    zip_source_keep(buffer);
    for (const auto& [name, bytes] : entries) {
        // The final 0 tells libzip not to free the data. It does not copy the data either and
        // reads it during zip_close, so `entries` must stay alive until then.
        zip_source_t* source = zip_source_buffer(archive, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        const zip_int64_t index = source ? zip_file_add(archive, name, source, 0) : -1;
        if (index < 0)
            zip_failure(std::string(name) + ": " + zip_strerror(archive));
        // Dates in the headers would otherwise change the bytes on every run.
        if (zip_file_set_mtime(archive, zip_uint64_t(index), 1704067200, 0) != 0)
            zip_failure(std::string(name) + ": " + zip_strerror(archive));
    }
    // The entries are compressed and written here, not in the loop above.
    if (zip_close(archive) != 0)
        zip_failure(zip_strerror(archive));
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_open(buffer) != 0 || zip_source_stat(buffer, &stat) != 0)
        zip_failure("cannot read the archive back");
    QByteArray bytes(qsizetype(stat.size), Qt::Uninitialized);
    // A short read and the -1 of an error both differ from the expected size, so one check after
    // the clean-up covers them.
    const zip_int64_t read = zip_source_read(buffer, bytes.data(), stat.size);
    zip_source_close(buffer);
    zip_source_free(buffer);
    if (read != zip_int64_t(stat.size))
        zip_failure("cannot read the archive back");
    return bytes;
}

class ByteWriter : public pugi::xml_writer {
public:
    void write(const void* data, size_t size) override
    {
        // pugixml hands the document over in pieces, so each one is appended.
        bytes.append(static_cast<const char*>(data), qsizetype(size));
    }
    QByteArray bytes;
};

}  // namespace

// The smallest size is 1, the final LF; 0 ends in the exception below. Texts of two sizes begin
// alike, up to 8000 bytes before the end of the shorter one, because until there no choice depends
// on `bytes`.
QByteArray generated_text(qint64 bytes)
{
    Generator random;
    QByteArray out;
    out.reserve(bytes + 4096);
    // Lines until the last few hundred bytes, then ASCII words and dots to land on the exact size,
    // so that the last page looks like the rest.
    while (out.size() < bytes - 1000) {
        // Of 200 kinds, one is a long line, seven are empty lines and the rest are ordinary ones.
        // 2,000 characters can take several thousand bytes, so with 8000 or less to go kind 0
        // becomes an empty line and cannot overshoot the size.
        const int kind = random.between(0, 199);
        if (kind == 0 && out.size() < bytes - 8000)
            append_line(out, random, 2000);
        else if (kind < 8)
            out += '\n';
        else
            append_line(out, random, random.between(40, 120));
    }
    int line = 0;
    while (out.size() < bytes - 1) {
        const char* word = ascii[std::size_t(random.between(0, int(ascii.size()) - 1))];
        const qsizetype length = qsizetype(std::strlen(word));
        // The 2 covers a separator and the final LF. With `bytes` 1000, 995 written and "server"
        // picked, 995 + 6 + 2 is 1003, so four dots fill up to 999 and the LF makes 1000.
        if (out.size() + length + 2 > bytes) {
            out += QByteArray(bytes - 1 - out.size(), '.');
            break;
        }
        out += word;
        line += int(length) + 1;
        out += line > 80 ? '\n' : ' ';
        if (line > 80)
            line = 0;
    }
    out += '\n';
    if (out.size() != bytes)
        throw std::logic_error("generated text has the wrong size");
    return out;
}

QByteArray one_line_text(qint64 bytes, bool with_emoji)
{
    Generator random;
    QByteArray out;
    out.reserve(bytes + 4096);
    out += '[';
    // The longest record the lists allow is under 360 bytes, so stopping 400 short leaves room for
    // the closing record.
    for (qint64 id = 0; out.size() < bytes - 400; ++id) {
        if (id > 0)
            out += ',';
        out += "{\"id\":";
        out += QByteArray::number(id);
        out += ",\"user\":\"";
        out += ascii[std::size_t(random.between(0, int(ascii.size()) - 1))];
        out += "\",\"score\":";
        out += QByteArray::number(random.between(0, 99999));
        out += ",\"text\":\"";
        const int words = random.between(2, 12);
        for (int w = 0; w < words; ++w) {
            if (w > 0)
                out += ' ';
            // A word takes two draws whichever list it comes from, so the texts with and without
            // emoji have the same ids, users, scores and word counts, record by record. Without
            // emoji, picks 0 to 7 go to the Cyrillic list.
            const int pick = random.between(0, 99);
            if (with_emoji && pick < 8)
                out += emoji[std::size_t(random.between(0, int(emoji.size()) - 1))];
            else if (pick < 55)
                out += cyrillic[std::size_t(random.between(0, int(cyrillic.size()) - 1))];
            else
                out += ascii[std::size_t(random.between(0, int(ascii.size()) - 1))];
        }
        out += "\",\"tags\":[\"a\",\"b\"],\"ok\":";
        out += random.between(0, 1) ? "true}" : "false}";
    }
    // The last record pads the line to the exact size: ,{"end":"xxx"}] and the LF.
    const qint64 pad = bytes - out.size() - 13;
    // The 13 bytes subtracted above are the 9 here and the 4 that close the array, LF included.
    out += ",{\"end\":\"";
    out += QByteArray(pad, 'x');
    out += "\"}]\n";
    if (out.size() != bytes)
        throw std::logic_error("generated line has the wrong size");
    return out;
}

QByteArray short_lines_text(qint64 bytes)
{
    // The division drops the remainder: 59 bytes give 2 lines, and fewer than 20 give an empty
    // array.
    const qint64 lines = bytes / 20;
    QByteArray out(lines * 20, Qt::Uninitialized);
    char* p = out.data();
    for (qint64 line = 0; line < lines; ++line, p += 20) {
        // "row 0000012 makmoqs" and its LF: 20 bytes, the letters turning with the number.
        std::memcpy(p, "row 0000000 aakmoqs\n", 20);
        // Seven digits, filled from the last to the first. They would start again at 0 after
        // 9,999,999; 100 MB is 5,000,000 lines and stays below that.
        qint64 n = line % 10000000;
        for (int digit = 10; digit >= 4; --digit, n /= 10)
            p[digit] = char('0' + n % 10);
        p[12] = char('a' + line % 26);
        p[13] = char('a' + line / 26 % 26);
    }
    return out;
}

QString input_file(const QString& folder, const QString& name, const QByteArray& text)
{
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    QFile existing(path);
    // The sizes are compared first, so a file of another length is not read.
    if (existing.open(QIODevice::ReadOnly) && existing.size() == text.size() && existing.readAll() == text)
        return path;
    existing.close();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

// `count` must be at least 1: with 0 the search never runs, `end` stays at -1 and the check below
// throws.
QByteArray generated_line_text(int count)
{
    // Lines average under 150 bytes; the filler of the text's last kilobyte is never reached.
    const qint64 bytes = qint64(count) * 250 + 4000;
    QByteArray text = generated_text(bytes);
    qsizetype end = -1;
    for (int line = 0; line < count; ++line) {
        end = text.indexOf('\n', end + 1);
        if (end < 0)
            break;
    }
    // Filler may start past this point, so a last line ending there is refused.
    if (end < 0 || end + 1 > bytes - 1000)
        throw std::logic_error("the generated text has too few lines");
    text.truncate(end + 1);
    return text;
}

QList<QByteArray> generated_lines(int count)
{
    // Three lines split into four pieces, the fourth one empty.
    QList<QByteArray> lines = generated_line_text(count).split('\n');
    lines.removeLast();  // after the last line end
    return lines;
}

QByteArray docx_document_part(const QList<QByteArray>& lines)
{
    pugi::xml_document doc;
    // pugixml adds a declaration of its own only to a document without one; this one also carries
    // the encoding and standalone attributes.
    pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    declaration.append_attribute("standalone") = "yes";
    pugi::xml_node document = doc.append_child("w:document");
    document.append_attribute("xmlns:w") = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    pugi::xml_node body = document.append_child("w:body");
    for (const QByteArray& line : lines) {
        pugi::xml_node paragraph = body.append_child("w:p");
        if (line.isEmpty())
            continue;
        pugi::xml_node text = paragraph.append_child("w:r").append_child("w:t");
        // Without the attribute, a reader may drop spaces at the ends of the text.
        if (line.startsWith(' ') || line.endsWith(' '))
            text.append_attribute("xml:space") = "preserve";
        // pugixml escapes what XML needs escaped.
        text.text().set(line.constData(), size_t(line.size()));
    }
    // The section properties have to be the last child of the body, so they follow the paragraphs.
    body.append_child("w:sectPr");
    ByteWriter writer;
    // Raw format adds no indents or line breaks.
    doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return writer.bytes;
}

QByteArray docx_package(const QByteArray& document_part)
{
    // The first two parts refer to the third by its path, so the name word/document.xml must stay
    // the same in all of them.
    return zipped({{"[Content_Types].xml", QByteArray(content_types)},
                   {"_rels/.rels", QByteArray(package_relationships)},
                   {"word/document.xml", document_part}});
}

DocxInput docx_file(const QString& folder, int paragraphs)
{
    QDir().mkpath(folder);
    DocxInput input;
    input.path = QDir(folder).filePath(QStringLiteral("paragraphs-%1.docx").arg(paragraphs));
    const QByteArray part = docx_document_part(generated_lines(paragraphs));
    // Size and fingerprint describe the uncompressed XML, not the file at `path`.
    input.part_bytes = part.size();
    input.part_fingerprint = fingerprint(part);
    const QByteArray package = docx_package(part);
    QFile file(input.path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(package) != package.size())
        throw std::runtime_error("cannot write " + input.path.toStdString());
    return input;
}

quint64 fingerprint(const QByteArray& bytes)
{
    quint64 hash = 14695981039346656037ULL;
    for (const char c : bytes) {
        // Where char is signed, a byte of 0x80 or more would be sign-extended without the cast and
        // change the upper bits of the hash as well.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

QString text_file(const QString& folder, qint64 bytes)
{
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("text-%1.txt").arg(bytes));
    // Built on every call, even when the file is reused, because the file is compared with these
    // very bytes.
    const QByteArray text = generated_text(bytes);
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.size() == bytes && existing.readAll() == text)
        return path;
    existing.close();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

}  // namespace vexlin::bench

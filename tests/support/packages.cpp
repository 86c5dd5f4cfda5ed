/*
 * Builds zip archives and .docx packages in memory with libzip and returns their bytes. The two
 * archive builders share one path: new_archive opens an archive over a growable buffer, entries
 * are added as sources that libzip reads during the close, and closed_bytes closes the archive and
 * copies the buffer out. The data behind those sources must therefore live until closed_bytes
 * returns. make_docx composes the package's XML and hands it to make_zip, while with_declared_size
 * patches finished bytes. A libzip failure seen by check becomes a std::runtime_error.
 */
#include "packages.h"

#include <QtEndian>

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace vexlin::test {

namespace {

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test archive: ") + what);
}

/// Opens an archive that writes into memory; `buffer` keeps the bytes readable after closing.
zip_t* new_archive(zip_source_t*& buffer)
{
    zip_error_t error;
    zip_error_init(&error);
    buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    check(buffer, "buffer");
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    check(archive, "open");
    // Closing the archive drops its own reference to the source; this extra one keeps the buffer
    // readable for closed_bytes, which gives it back with zip_source_free.
    zip_source_keep(buffer);
    return archive;
}

QByteArray closed_bytes(zip_t* archive, zip_source_t* buffer)
{
    // libzip compresses and writes while closing, so a failed read of an entry's source shows up
    // here, not where the entry was added.
    check(zip_close(archive) == 0, "close");
    zip_stat_t stat;
    zip_stat_init(&stat);
    check(zip_source_open(buffer) == 0 && zip_source_stat(buffer, &stat) == 0, "reopen");
    // Left uninitialized because the exact-length check on the read below throws unless the whole
    // array was filled.
    QByteArray bytes(qsizetype(stat.size), Qt::Uninitialized);
    check(zip_source_read(buffer, bytes.data(), stat.size) == zip_int64_t(stat.size), "read back");
    zip_source_close(buffer);
    zip_source_free(buffer);
    return bytes;
}

/// Streams head + unit * count + tail to libzip without ever holding it whole.
struct Repeated {
    QByteArray head;
    QByteArray block;  // whole units, about 64 KiB
    qsizetype unit_size;
    zip_uint64_t body;
    QByteArray tail;
    // The next byte to hand out, counted over head, body and tail as one run.
    zip_uint64_t position = 0;

    // `unit` must not be empty, as its size is a divisor here and in copy. A 100-byte unit gives a
    // block of 655 copies, 65500 bytes; a unit larger than 64 KiB gives one copy.
    Repeated(QByteArray head_, const QByteArray& unit, zip_uint64_t count, QByteArray tail_)
        : head(std::move(head_))
        , block(unit.repeated(std::max<qsizetype>(1, 65536 / unit.size())))
        , unit_size(unit.size())
        , body(zip_uint64_t(unit.size()) * count)
        , tail(std::move(tail_))
    {
    }
    zip_uint64_t total() const { return zip_uint64_t(head.size()) + body + zip_uint64_t(tail.size()); }

    // Copies from one region at a time and may return less than `room`; the loop under
    // ZIP_SOURCE_READ calls again until the request is met or the content ends.
    zip_uint64_t copy(char* out, zip_uint64_t room)
    {
        const auto head_end = zip_uint64_t(head.size());
        const char* from;
        zip_uint64_t available;
        if (position < head_end) {
            from = head.constData() + position;
            available = head_end - position;
        } else if (position < head_end + body) {
            // The block holds whole units, so the offset within a unit is enough to resume: 70000
            // bytes into a body of 3-byte units, 70000 % 3 = 1, the unit's second byte.
            const zip_uint64_t offset = (position - head_end) % zip_uint64_t(unit_size);
            from = block.constData() + offset;
            available = std::min(zip_uint64_t(block.size()) - offset, head_end + body - position);
        } else {
            from = tail.constData() + (position - head_end - body);
            available = total() - position;
        }
        const zip_uint64_t n = std::min(available, room);
        std::memcpy(out, from, n);
        position += n;
        return n;
    }

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto* self = static_cast<Repeated*>(state);
        switch (command) {
        case ZIP_SOURCE_OPEN:
            // Rewinding on open lets libzip read the content from its start more than once.
            self->position = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            zip_uint64_t n = 0;
            while (n < length && self->position < self->total())
                n += self->copy(static_cast<char*>(data) + n, length - n);
            return zip_int64_t(n);
        }
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->size = self->total();
            // libzip heeds a field of the stat only when its bit is set in `valid`.
            stat->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_ERROR:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            return -1;
        }
    }
};

}  // namespace

QByteArray make_zip(const ZipEntries& entries, bool deflate)
{
    zip_source_t* buffer = nullptr;
    zip_t* archive = new_archive(buffer);
    for (const auto& [name, data] : entries) {
        // The final 0 leaves the bytes with the caller: libzip neither copies nor frees them, so
        // `entries` has to outlive the close.
        zip_source_t* source = zip_source_buffer(archive, data.constData(), zip_uint64_t(data.size()), 0);
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, 0);
        check(index >= 0, "add");
        check(zip_set_file_compression(archive, zip_uint64_t(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) == 0,
              "compression");
    }
    return closed_bytes(archive, buffer);
}

QByteArray streamed_zip(const QByteArray& head, const QByteArray& unit, quint64 count, const QByteArray& tail)
{
    Repeated content(head, unit, count, tail);
    zip_source_t* buffer = nullptr;
    zip_t* archive = new_archive(buffer);
    // libzip keeps the address of `content` and reads through it during closed_bytes, while the
    // local is still alive.
    zip_source_t* source = zip_source_function(archive, &Repeated::callback, &content);
    const zip_int64_t index = zip_file_add(archive, "word/document.xml", source, 0);
    check(index >= 0, "add streamed part");
    check(zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9) == 0, "level");
    return closed_bytes(archive, buffer);
}

QByteArray zip_bomb(quint64 inflated)
{
    // A one-byte unit makes the repeat count equal to the inflated size.
    return streamed_zip({}, " ", inflated, {});
}

namespace {

// Values are pasted in as they stand, so callers pass text already fit for an XML attribute.
QByteArray relationships_xml(const QList<PartRelationship>& relationships)
{
    QByteArray rels;
    for (const PartRelationship& rel : relationships) {
        rels += R"(<Relationship Id=")" + rel.id + R"(" Type=")" + rel.type + R"(" Target=")" + rel.target + '"';
        if (!rel.target_mode.isEmpty())
            rels += R"( TargetMode=")" + rel.target_mode + '"';
        rels += "/>";
    }
    return rels;
}

}  // namespace

QByteArray make_docx(const QByteArray& document_xml, const QList<PartRelationship>& relationships,
                     const QList<PackagePart>& parts, const QList<PartRelationship>& package_relationships)
{
    QByteArray types = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                       R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                       R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                       R"(<Default Extension="xml" ContentType="application/xml"/>)"
                       R"(<Override PartName="/word/document.xml" ContentType="application/)"
                       R"(vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)";
    for (const PackagePart& part : parts)
        types += R"(<Override PartName="/)" + part.name + R"(" ContentType=")" + part.content_type + R"("/>)";
    types += "</Types>";
    const QByteArray package_rels =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/)"
        R"(officeDocument" Target="word/document.xml"/>)" +
        relationships_xml(package_relationships) + "</Relationships>";

    ZipEntries entries{{"[Content_Types].xml", types}, {"_rels/.rels", package_rels}, {"word/document.xml", document_xml}};
    if (!relationships.isEmpty()) {
        QByteArray rels = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
        rels += relationships_xml(relationships) + "</Relationships>";
        entries.append({"word/_rels/document.xml.rels", rels});
    }
    for (const PackagePart& part : parts)
        entries.append({part.name, part.data});
    return make_zip(entries);
}

// Needs an archive with at least one entry whose local header starts at byte 0. `zip` is taken by
// value, so the caller's bytes stay as they were.
QByteArray with_declared_size(QByteArray zip, quint32 size)
{
    // Local header +22, central directory header +24; the end record holds the directory's offset at +16.
    const qsizetype end = zip.lastIndexOf(QByteArrayLiteral("PK\x05\x06"));
    const auto central = qFromLittleEndian<quint32>(zip.constData() + end + 16);
    qToLittleEndian(size, zip.data() + 22);
    qToLittleEndian(size, zip.data() + central + 24);
    return zip;
}

}  // namespace vexlin::test

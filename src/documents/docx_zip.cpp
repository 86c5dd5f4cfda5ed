#include "documents/docx_zip.h"

#include "documents/docx.h"
#include "documents/docx_failure.h"

#include <algorithm>
#include <array>
#include <string>

namespace vexlin::docx {
namespace {

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct SourceFreer {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using ArchiveFile = std::unique_ptr<zip_file_t, FileCloser>;
using Source = std::unique_ptr<zip_source_t, SourceFreer>;

std::string take_message(zip_error_t& error)
{
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return message;
}

/// Inflates an entry chunk by chunk into `sink`, refusing it once it grows past `bound`.
template <class Sink>
void inflate(zip_t* archive, zip_uint64_t index, const std::string& label, zip_uint64_t bound, Sink&& sink)
{
    ArchiveFile file(zip_fopen_index(archive, index, 0));
    if (!file)
        fail(label + " cannot be opened: " + zip_strerror(archive));
    std::array<char, 64 * 1024> chunk;
    zip_uint64_t total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), chunk.data(), chunk.size());
        if (n < 0)
            fail(label + " cannot be inflated: " + zip_file_strerror(file.get()));
        if (n == 0)
            return;
        total += zip_uint64_t(n);
        if (total > bound)
            fail(label + " inflates to more than its zip header declares");
        sink(chunk.data(), size_t(n));
    }
}

}  // namespace

Archive open_archive(std::string_view bytes)
{
    if (bytes.empty())
        fail("not a zip archive: the data is empty");
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), zip_uint64_t(bytes.size()), 0, &error);
    if (!source)
        fail("cannot read the zip archive: " + take_message(error));
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        zip_source_free(source);
        fail("not a valid zip archive: " + take_message(error));
    }
    zip_error_fini(&error);
    return Archive(archive);
}

/// The whole inflated entry. The size in the zip header is checked against the limit first, and the
/// reading is bounded by it too, because the header may understate what the stream inflates to.
/// Where the declared size could hold more tags than the limit, a first pass keeps nothing: it
/// measures the part and counts its tags, so that a part over a limit costs no memory and the
/// second pass allocates once. A smaller part is read once, into room for its declared size.
std::string read_entry(zip_t* archive, zip_uint64_t index, const std::string& label, qint64 limit)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0)
        fail(label + " cannot be examined: " + zip_strerror(archive));
    auto bound = zip_uint64_t(limit);
    if (stat.valid & ZIP_STAT_SIZE) {
        if (stat.size > bound)
            fail(label + " is larger than the limit of " + std::to_string(limit / (1024 * 1024)) + " MiB");
        bound = stat.size;
    }

    std::string data;
    if ((stat.valid & ZIP_STAT_SIZE) && bound <= zip_uint64_t(max_part_tags)) {
        // Every tag takes a byte at least: these bytes cannot hold too many.
        data.reserve(bound);
        inflate(archive, index, label, bound, [&](const char* chunk, size_t n) { data.append(chunk, n); });
        return data;
    }
    zip_uint64_t size = 0;
    qint64 tags = 0;
    inflate(archive, index, label, bound, [&](const char* chunk, size_t n) {
        size += n;
        tags += std::count(chunk, chunk + n, '<');
        if (tags > max_part_tags)
            fail(label + " has more than " + std::to_string(max_part_tags) + " tags");
    });
    data.reserve(size);
    inflate(archive, index, label, size, [&](const char* chunk, size_t n) { data.append(chunk, n); });
    return data;
}

zip_int64_t locate(zip_t* archive, const std::string& name)
{
    return zip_name_locate(archive, name.c_str(), ZIP_FL_NOCASE);
}

std::string entry_name(zip_t* archive, zip_uint64_t index)
{
    const char* raw = zip_get_name(archive, index, 0);
    return raw ? raw : "";
}

std::string Budget::read(zip_t* archive, zip_uint64_t index, const std::string& label, qint64 limit)
{
    const auto left = qint64(zip_uint64_t(max_document_part_bytes) - used_);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) && stat.size > zip_uint64_t(left))
        fail("the imported parts together are larger than the limit of " +
             std::to_string(max_document_part_bytes / (1024 * 1024)) + " MiB");
    std::string bytes = read_entry(archive, index, label, std::min(limit, left));
    used_ += bytes.size();
    return bytes;
}

QByteArray zipped(const std::array<ZipPart, 3>& parts)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer)
        fail("cannot create the zip archive: " + take_message(error));
    zip_t* opened = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!opened) {
        zip_source_free(buffer);
        fail("cannot create the zip archive: " + take_message(error));
    }
    zip_error_fini(&error);
    // The archive frees its source on close; our extra reference keeps the written bytes readable.
    zip_source_keep(buffer);
    const Source output(buffer);
    Archive archive(opened);

    for (const ZipPart& part : parts) {
        zip_source_t* source = zip_source_buffer(archive.get(), part.bytes.data(), part.bytes.size(), 0);
        if (!source)
            fail("cannot add " + std::string(part.name) + " to the zip archive: " + zip_strerror(archive.get()));
        const zip_int64_t index = zip_file_add(archive.get(), part.name, source, 0);
        if (index < 0) {
            zip_source_free(source);
            fail("cannot add " + std::string(part.name) + " to the zip archive: " + zip_strerror(archive.get()));
        }
        // The fastest level: on this markup barely larger than the default, and much quicker.
        if (zip_set_file_compression(archive.get(), zip_uint64_t(index), ZIP_CM_DEFLATE, 1) != 0)
            fail("cannot compress " + std::string(part.name) + ": " + zip_strerror(archive.get()));
    }
    if (zip_close(archive.get()) != 0)
        fail("cannot write the zip archive: " + std::string(zip_strerror(archive.get())));
    (void)archive.release();

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_open(buffer) != 0 || zip_source_stat(buffer, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        fail("cannot read back the zip archive: " + std::string(zip_error_strerror(zip_source_error(buffer))));
    QByteArray bytes(qsizetype(stat.size), Qt::Uninitialized);
    const zip_int64_t read = zip_source_read(buffer, bytes.data(), stat.size);
    zip_source_close(buffer);
    if (read != zip_int64_t(stat.size))
        fail("cannot read back the zip archive: " + std::string(zip_error_strerror(zip_source_error(buffer))));
    return bytes;
}

}  // namespace vexlin::docx

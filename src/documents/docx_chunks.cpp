/*
 * Turns the relationship id of an imported part into its bytes and a format. A lookup first
 * collects the main part's aFChunk relationships, then maps the id to a part name, classifies that
 * name, and only then reads the part under the shared budget. An id that leads to no usable part
 * gives an empty Chunk, whereas a nested package without a document part is reported as a failure.
 */
#include "documents/docx_chunks.h"

#include "documents/docx.h"
#include "documents/docx_failure.h"

#include <algorithm>

namespace vexlin::docx {

ChunkSource::ChunkSource(zip_t* archive, std::string part_name, Budget& budget)
    : archive_(archive), part_name_(std::move(part_name)), budget_(budget)
{
}

Chunk ChunkSource::find(std::string_view id)
{
    load();
    const auto target = targets_.find(std::string(id));
    if (target == targets_.end())
        return {};
    const zip_int64_t index = locate(archive_, target->second);
    if (index < 0)
        return {};
    Chunk chunk;
    chunk.format = format_of(target->second);
    // Checked before the read, so that a part of no usable format costs none of the budget.
    if (chunk.format == Chunk::Format::none)
        return {};
    chunk.label = "the imported part " + target->second;
    chunk.bytes = budget_.read(archive_, zip_uint64_t(index), chunk.label,
                               chunk.format == Chunk::Format::html ? max_html_chunk_bytes : max_document_part_bytes);
    // The Open XML SDK merges documents as a whole package under the main part's content type.
    if (chunk.format == Chunk::Format::wordprocessing && chunk.bytes.starts_with("PK\x03\x04"))
        chunk.format = Chunk::Format::package;
    return chunk;
}

std::string ChunkSource::package_document(const Chunk& chunk)
{
    const Archive archive = open_archive(chunk.bytes);
    const zip_int64_t index = locate_document_part(archive.get(), &budget_);
    if (index < 0)
        fail(chunk.label + " has no document part");
    return budget_.read(archive.get(), zip_uint64_t(index), "the document part of " + chunk.label,
                        max_document_part_bytes);
}

void ChunkSource::load()
{
    if (loaded_)
        return;
    // Set before the work, so that a load that throws is not repeated by the next lookup.
    loaded_ = true;
    // When two relationships share an id, emplace keeps the first.
    for (Relationship& rel : relationships_of(archive_, part_name_, "/aFChunk"))
        targets_.emplace(std::move(rel.id), std::move(rel.target));
    // format_of runs only once a target has been found, so without targets the types are never
    // needed.
    if (!targets_.empty())
        types_.load(archive_);
}

Chunk::Format ChunkSource::format_of(const std::string& name) const
{
    const std::string extension = extension_of(name);
    const std::string type = types_.of(name);
    // The extension counts only when the package gives no type: "a.html" with a type not listed
    // below is still none.
    if (type.empty()) {
        if (extension == "htm" || extension == "html" || extension == "xhtml")
            return Chunk::Format::html;
        if (extension == "txt")
            return Chunk::Format::plain;
        if (extension == "docx" || extension == "docm")
            return Chunk::Format::package;
        return extension == "xml" ? Chunk::Format::wordprocessing : Chunk::Format::none;
    }
    if (type == "text/html" || type == "application/xhtml+xml")
        return Chunk::Format::html;
    if (type == "text/plain")
        return Chunk::Format::plain;
    if (type.ends_with(".main+xml") || type == "application/xml" || type == "text/xml")
        return Chunk::Format::wordprocessing;
    if (type == "application/vnd.openxmlformats-officedocument.wordprocessingml.document" ||
        type == "application/vnd.ms-word.document.macroenabled.12")
        return Chunk::Format::package;
    return Chunk::Format::none;
}

}  // namespace vexlin::docx

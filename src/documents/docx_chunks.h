#pragma once
#include "documents/docx_package.h"
#include "documents/docx_zip.h"
#include <map>
#include <string>
#include <string_view>
namespace vexlin::docx {
/// What a part imported by w:altChunk holds (ECMA-376-1 §17.17.2.1).
struct Chunk {
    enum class Format { none, html, plain, wordprocessing, package } format = Format::none;
    std::string bytes;
    std::string label;
};
/// The parts that w:altChunk elements of the main part name, looked up in the package when the
/// first one is met, and read under `budget`.
class ChunkSource {
public:
    ChunkSource(zip_t* archive, std::string part_name, Budget& budget);
    /// The part the relationship `id` names; Format::none when there is none or it cannot be read as text.
    Chunk find(std::string_view id);
    /// The main document part of a chunk that is a whole package, read under the same limits and
    /// budget as the package around it.
    std::string package_document(const Chunk& chunk);

private:
    void load();
    Chunk::Format format_of(const std::string& name) const;

    zip_t* archive_;
    std::string part_name_;
    Budget& budget_;
    bool loaded_ = false;
    std::map<std::string, std::string> targets_;
    ContentTypes types_;
};
}  // namespace vexlin::docx

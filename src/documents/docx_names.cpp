/*
 * Resolves element prefixes to namespaces while a part is walked, and tracks which namespaces a
 * markup-compatibility attribute makes ignorable. Entering an element pushes what it declares onto
 * per-prefix stacks and counters and logs each addition; leaving it shortens the logs to their
 * earlier lengths, undoing each entry. Elements must therefore be left in the reverse of the order
 * they were entered. Stacks, counters and logs hold views into the parsed document, which has to
 * outlive them.
 */
#include "documents/docx_names.h"

#include "documents/docx_xml.h"

#include <algorithm>
#include <array>

namespace vexlin::docx {
namespace {

constexpr std::string_view strict_word_ns = "http://purl.oclc.org/ooxml/wordprocessingml/main";
constexpr std::string_view strict_math_ns = "http://purl.oclc.org/ooxml/officeDocument/math";

/// Namespaces whose markup this reader reads, or knows to hold no body text beyond what it reads
/// elsewhere (drawings, shapes and the text boxes it skips): a markup-compatibility choice that
/// requires only these is taken, and their elements are never ignored.
constexpr std::array<std::string_view, 14> other_understood_ns = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "http://purl.oclc.org/ooxml/officeDocument/relationships",
    "http://schemas.microsoft.com/office/word/2010/wordml",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingShape",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup",
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing",
    "http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing",
    "http://schemas.openxmlformats.org/drawingml/2006/main",
    "http://purl.oclc.org/ooxml/drawingml/main",
    "http://schemas.openxmlformats.org/drawingml/2006/picture",
    "http://purl.oclc.org/ooxml/drawingml/picture",
    "urn:schemas-microsoft-com:vml",
    "urn:schemas-microsoft-com:office:office",
    "urn:schemas-microsoft-com:office:word",
};

}  // namespace

// Only the Space is unified: a Binding keeps the URI as written, so the strict and the
// transitional URI of one vocabulary are still counted apart as ignorable.
Space space_of(std::string_view uri)
{
    if (uri == word_ns || uri == strict_word_ns)
        return Space::word;
    if (uri == math_ns || uri == strict_math_ns)
        return Space::math;
    if (uri == markup_compatibility_ns)
        return Space::compatibility;
    if (std::find(other_understood_ns.begin(), other_understood_ns.end(), uri) != other_understood_ns.end())
        return Space::understood;
    return uri.empty() ? Space::none : Space::other;
}

void Scopes::declare_attributes(pugi::xml_node node)
{
    // A scope is pushed at the first declaration found, holding the log lengths from before it. An
    // element with only ordinary attributes pushes none, and leave() then finds another element on
    // top and does nothing.
    bool opened = false;
    const auto open = [&] {
        if (!opened)
            scopes_.push_back({node, declared_.size(), ignorable_log_.size(), processed_log_.size()});
        opened = true;
        // The cached prefix may be the one being redeclared, so the next name_of() has to look it
        // up again.
        cached_prefix_ = nullptr;
    };
    bool compatibility_attributes = false;
    for (const pugi::xml_attribute attribute : node.attributes()) {
        const std::string_view name = attribute.name();
        // The colon test keeps out names that merely begin with "xmlns". "xmlns:w" yields the
        // prefix "w", plain "xmlns" the empty prefix.
        if (name.starts_with("xmlns") && (name.size() == 5 || name[5] == ':')) {
            open();
            const std::string_view uri = attribute.value();
            const std::string_view prefix = name.size() == 5 ? std::string_view() : name.substr(6);
            bindings_[prefix].push_back({prefix, uri, space_of(uri)});
            declared_.push_back(prefix);
        } else if (name.ends_with(":Ignorable") || name.ends_with(":ProcessContent")) {
            // Only the suffix is checked here, because the declaration of its prefix may come
            // later on the same element. The second pass resolves it once all declarations are in.
            compatibility_attributes = true;
        }
    }
    if (!compatibility_attributes)
        return;
    for (const pugi::xml_attribute attribute : node.attributes()) {
        const std::string_view name = attribute.name();
        const auto colon = name.find(':');
        if (colon == std::string_view::npos || binding_of(name.substr(0, colon)).space != Space::compatibility)
            continue;
        const std::string_view local = name.substr(colon + 1);
        if (local == "Ignorable") {
            open();
            for_each_word(attribute.value(), [&](std::string_view prefix) {
                // The prefix is turned into its URI at once, so the entry keeps its meaning if a
                // descendant rebinds the prefix or uses another one for the same namespace. A
                // prefix with no namespace is skipped.
                const Binding binding = binding_of(prefix);
                if (!binding.uri.empty()) {
                    // Counter and log grow together, so a namespace listed twice, or again by a
                    // descendant, is taken back exactly as often as it was added.
                    ++ignorable_[binding.uri];
                    ignorable_log_.push_back(binding.uri);
                }
            });
        } else if (local == "ProcessContent") {
            open();
            for_each_word(attribute.value(), [&](std::string_view qualified) {
                // An entry is "prefix:name" or "prefix:*"; a word without a colon names no
                // namespace and is passed over.
                const auto separator = qualified.find(':');
                if (separator == std::string_view::npos)
                    return;
                const Binding binding = binding_of(qualified.substr(0, separator));
                if (!binding.uri.empty()) {
                    const ProcessedContent entry{binding.uri, qualified.substr(separator + 1)};
                    ++processed_[entry];
                    processed_log_.push_back(entry);
                }
            });
        }
    }
}

void Scopes::leave_scope()
{
    // Needs a non-empty stack, which leave() checks. The reference points into scopes_, so the
    // scope may be popped only after the three logs are unwound.
    const Scope& scope = scopes_.back();
    // If the log held 4 prefixes on entry and holds 6 now, the last two bindings are popped,
    // newest first, and any outer binding of those prefixes shows again.
    for (; declared_.size() > scope.declared; declared_.pop_back())
        bindings_[declared_.back()].pop_back();
    for (; ignorable_log_.size() > scope.ignorable; ignorable_log_.pop_back())
        --ignorable_[ignorable_log_.back()];
    for (; processed_log_.size() > scope.processed; processed_log_.pop_back())
        --processed_[processed_log_.back()];
    scopes_.pop_back();
    cached_prefix_ = nullptr;
}

Scopes::Binding Scopes::binding_of(std::string_view prefix) const
{
    // An empty stack remains once every declaration of a prefix has been left; it counts as
    // undeclared and falls through to the defaults.
    if (const auto found = bindings_.find(prefix); found != bindings_.end() && !found->second.empty())
        return found->second.back();
    if (prefix == "w")
        return {prefix, word_ns, Space::word};
    if (prefix == "m")
        return {prefix, math_ns, Space::math};
    if (prefix == "mc")
        return {prefix, markup_compatibility_ns, Space::compatibility};
    return {prefix, {}, Space::none};
}

bool Scopes::ignored(std::string_view uri) const
{
    // Counters drop to zero without being erased, so finding the key is not enough.
    const auto found = ignorable_.find(uri);
    return found != ignorable_.end() && found->second > 0;
}

bool Scopes::processed(const Name& name) const
{
    const auto named = [&](std::string_view local) {
        const auto found = processed_.find({name.uri, local});
        return found != processed_.end() && found->second > 0;
    };
    // Either an entry for this very element or the wildcard of its namespace suffices.
    return named(name.local) || named("*");
}

}  // namespace vexlin::docx

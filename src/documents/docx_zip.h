#pragma once
#include <QByteArray>
#include <zip.h>
#include <array>
#include <memory>
#include <string>
#include <string_view>
namespace vexlin::docx {
struct ArchiveDiscarder {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveDiscarder>;
/// The archive held in `bytes`, which must outlive it: libzip reads them in place.
Archive open_archive(std::string_view bytes);
/// The whole inflated entry at `index`, refused when it inflates to more than `limit` bytes or holds
/// more tags than a part may. `label` names it in the reason.
std::string read_entry(zip_t* archive, zip_uint64_t index, const std::string& label, qint64 limit);
/// The entry called `name` (case aside), or -1.
zip_int64_t locate(zip_t* archive, const std::string& name);
/// The name of entry `index` (empty when it has none).
std::string entry_name(zip_t* archive, zip_uint64_t index);
/// A deflated archive of the named parts, in order.
struct ZipPart {
    const char* name;
    std::string bytes;
};
QByteArray zipped(const std::array<ZipPart, 3>& parts);
}  // namespace vexlin::docx
namespace vexlin::docx {
/// What the parts read beside the main part may inflate to together: no more than one part may,
/// so that one part named many times cannot make the text grow without end.
class Budget {
public:
    /// The entry as read_entry reads it, refused when it would take the budget past its end;
    /// `limit` bounds this part alone.
    std::string read(zip_t* archive, zip_uint64_t index, const std::string& label, qint64 limit);

private:
    zip_uint64_t used_ = 0;
};
}  // namespace vexlin::docx

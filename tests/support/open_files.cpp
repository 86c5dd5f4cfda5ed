/*
 * Lists the process's own open files under a folder by resolving each descriptor link in
 * /proc/self/fd.
 */
#include "open_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace vexlin::test {

QStringList files_held_open_in(const QString& folder)
{
    // Link targets are resolved paths, so the folder must be too; the slash keeps /tmp/ab out of
    // /tmp/a.
    const QString prefix = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    QStringList held;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    const auto every_entry = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const QString& name : descriptors.entryList(every_entry)) {
        char buffer[4096];
        const ssize_t length = ::readlink(QFile::encodeName(descriptors.filePath(name)).constData(), buffer,
                                          sizeof buffer);
        if (length <= 0)
            continue;  // closed since it was listed
        // readlink writes no terminating null, so the length bounds the text.
        const QString target = QFile::decodeName(QByteArray(buffer, int(length)));
        if (target.startsWith(prefix))
            held << target;
    }
    return held;
}

}  // namespace vexlin::test

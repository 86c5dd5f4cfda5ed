#pragma once

#include <QByteArray>
#include <QString>

namespace vexlin::test {

/// The bytes of the file at `path`, or "<missing>" when it cannot be read.
QByteArray file_bytes(const QString& path);
/// Writes `bytes` to `path`; a failure fails the calling test function's check.
void put_file(const QString& path, const QByteArray& bytes);

}  // namespace vexlin::test

/*
 * Reads and writes whole files for tests, reporting a failed read as a marker value and failed
 * writes through QtTest's checks.
 */
#include "test_files.h"

#include <QFile>
#include <QTest>

namespace vexlin::test {

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

void put_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

}  // namespace vexlin::test

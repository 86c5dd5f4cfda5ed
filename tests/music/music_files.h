#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <cmath>

namespace vexlin::test {

/// A mono 16-bit PCM WAV file of `ms` milliseconds: a RIFF header and a quiet sine tone.
inline QByteArray wav_bytes(int ms, int rate = 22050)
{
    const int samples = rate * ms / 1000;
    const quint32 data_size = static_cast<quint32>(samples) * 2;
    QByteArray bytes;
    auto u32 = [&bytes](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        bytes.append(b, 4);
    };
    auto u16 = [&bytes](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        bytes.append(b, 2);
    };
    bytes.append("RIFF", 4);
    u32(36 + data_size);
    bytes.append("WAVE", 4);
    bytes.append("fmt ", 4);
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(static_cast<quint32>(rate));
    u32(static_cast<quint32>(rate) * 2);
    u16(2);
    u16(16);
    bytes.append("data", 4);
    u32(data_size);
    for (int i = 0; i < samples; ++i)
        u16(static_cast<quint16>(static_cast<qint16>(800 * std::sin(i * 2 * 3.14159265 * 440 / rate))));
    return bytes;
}

/// Makes `path` the working directory while it lives.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const QString& path) : before_(QDir::currentPath()) { QDir::setCurrent(path); }
    ~WorkingDirectory() { QDir::setCurrent(before_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    QString before_;
};

/// Writes `bytes` to `path`; false when it cannot.
inline bool write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace vexlin::test

#pragma once

#include <QByteArray>
#include <QString>

namespace vexlin::bench {

/// Text of exactly `bytes` bytes, the same on every call: Cyrillic and ASCII lines of 40 to 120
/// characters, now and then a 2,000-character paragraph, emoji scattered through, LF line ends.
QByteArray generated_text(qint64 bytes);

/// A generated text of `bytes` bytes in `folder`, written on first use and reused while its size
/// and content hash match.
QString text_file(const QString& folder, qint64 bytes);

/// FNV-1a of the bytes, to show that two runs used the same inputs.
quint64 fingerprint(const QByteArray& bytes);

}  // namespace vexlin::bench

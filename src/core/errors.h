#pragma once

#include <QString>

#include <stdexcept>

namespace vexlin {

/// The exception a command throws to end itself; the event-loop guard reports its text.
class Failure : public std::runtime_error {
public:
    explicit Failure(const QString& reason) : std::runtime_error(reason.toStdString()) {}
};

/// A failure that names the file it concerns: "'<path>': <reason>".
inline Failure file_failure(const QString& path, const QString& reason)
{
    return Failure(QStringLiteral("'%1': %2").arg(path, reason));
}

}  // namespace vexlin

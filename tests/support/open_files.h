#pragma once

#include <QString>
#include <QStringList>

namespace vexlin::test {

/// What this process holds open inside `folder`, as /proc/self/fd names it: a file that has lost
/// its name ends in " (deleted)". Empty where /proc is missing.
QStringList files_held_open_in(const QString& folder);

}  // namespace vexlin::test

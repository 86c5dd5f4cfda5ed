#pragma once

#include <QString>

#include <atomic>

namespace vexlin {

/// Which of Qt's messages go on to standard error.
///
/// Text in a script that no installed font covers makes Qt's font engine warn "OpenType support
/// missing for "<family>", script N" once for every installed family it tries: a screenful about
/// one missing font, which the editor cannot help. The first of them goes on, so the lack is told;
/// the others do not. Every other message goes on.
class QtMessageFilter {
public:
    bool lets_through(const QString& message);

private:
    std::atomic<bool> told_missing_script_{false};  // messages may come from any thread
};

/// Puts a QtMessageFilter in front of the message handler in place (Qt's own, which writes to
/// standard error, unless one was installed before). Called once, before the QApplication.
void filter_qt_messages();

}  // namespace vexlin

/*
 * Stands between Qt and the message handler installed before it, dropping the repeats of one font
 * warning and passing other messages on.
 */
#include "core/qt_messages.h"

#include <QtGlobal>

#include <cstdio>

namespace vexlin {

bool QtMessageFilter::lets_through(const QString& message)
{
    if (!message.trimmed().startsWith(QLatin1String("OpenType support missing for ")))
        return true;
    // The exchange returns the old value, so of several threads warning at once only the first is
    // let through.
    return !told_missing_script_.exchange(true);
}

namespace {

QtMessageFilter filter;
QtMessageHandler next = nullptr;

void filtered(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!filter.lets_through(message))
        return;
    if (next) {
        next(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        std::fflush(stderr);
    }
}

}  // namespace

void filter_qt_messages()
{
    next = qInstallMessageHandler(filtered);
}

}  // namespace vexlin

/*
 * Implements the clock, timer and random interfaces with Qt and the standard library.
 */
#include "core/system_services.h"

#include <QTimer>

namespace vexlin {

QDateTime SystemClock::now()
{
    return QDateTime::currentDateTime();
}

void QtTimers::single_shot(int ms, QObject* context, std::function<void()> callback)
{
    // Even with 0 ms the callback waits for the event loop instead of running inside this call.
    QTimer::singleShot(ms, context, std::move(callback));
}

PlatformRandom::PlatformRandom() : engine_(std::random_device{}()) {}

int PlatformRandom::uniform_int(int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(engine_);
}

double PlatformRandom::uniform_real(double low, double high)
{
    return std::uniform_real_distribution<double>(low, high)(engine_);
}

}  // namespace vexlin

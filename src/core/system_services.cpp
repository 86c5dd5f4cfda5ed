#include "core/system_services.h"

namespace vexlin {

QDateTime SystemClock::now()
{
    return QDateTime::currentDateTime();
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

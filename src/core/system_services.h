#pragma once

#include "core/services.h"

#include <random>

namespace vexlin {

/// The system's local clock.
class SystemClock : public Clock {
public:
    QDateTime now() override;
};

/// Qt's own single-shot timers.
class QtTimers : public Timers {
public:
    void single_shot(int ms, QObject* context, std::function<void()> callback) override;
};

/// A generator seeded by the platform's entropy source.
class PlatformRandom : public Random {
public:
    PlatformRandom();
    int uniform_int(int low, int high) override;
    double uniform_real(double low, double high) override;

private:
    std::mt19937_64 engine_;
};

}  // namespace vexlin

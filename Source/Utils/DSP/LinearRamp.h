#pragma once

// A value that glides linearly to a new target over a fixed number of steps.
//
// Setting a target different from the current one restarts the glide from
// where the value stands; each advance() moves one step, and the value lands
// exactly on the target when the steps run out. Not thread-safe: set and
// advance on the same thread.

namespace tessera::audio
{

struct LinearRamp
{
    float current = 1.0f;
    float target = 1.0f;
    float step = 0.0f;
    double remaining = 0.0;
    double length = 1024.0;

    explicit LinearRamp(float initial = 1.0f) : current(initial), target(initial) {}

    void setTarget(float newTarget)
    {
        if (newTarget == target)
            return;
        target = newTarget;
        step = static_cast<float>((newTarget - current) / length);
        remaining = length;
    }

    void advance()
    {
        if (remaining > 0.0)
        {
            remaining -= 1.0;
            current += step;
        }
        else
        {
            current = target;
        }
    }

    bool isIdle() const { return remaining <= 0.0; }

    // Ends the glide at the target.
    void jumpToTarget()
    {
        current = target;
        remaining = 0.0;
    }
};

} // namespace tessera::audio

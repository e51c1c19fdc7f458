// A linear parameter ramp: a new target is reached in `rampSteps` calls of next().
#pragma once

#include <cstdint>

struct TSmoother
{
    float current = 0.0f;
    float target = 0.0f;
    int32_t stepsLeft = 0;
    float stepSize = 0.0f;
    int32_t rampSteps = 441;

    // A value that differs from the target starts a new ramp from `current`.
    void setTarget(float value) noexcept
    {
        if (value == target)
            return;
        target = value;
        if (rampSteps > 0)
        {
            stepsLeft = rampSteps;
            stepSize = (value - current) / static_cast<float>(rampSteps);
        }
        else
        {
            current = value;
            stepsLeft = 0;
        }
    }

    // The next value of the ramp; the last step lands exactly on the target.
    float next() noexcept
    {
        if (stepsLeft <= 0)
            return target;
        --stepsLeft;
        current = stepsLeft == 0 ? target : current + stepSize;
        return current;
    }

    void jumpToTarget() noexcept
    {
        current = target;
        stepsLeft = 0;
    }
};

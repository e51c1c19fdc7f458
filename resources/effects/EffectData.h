// The effects' built-in data, made by make_effect_data.py beside this file.
#pragma once

constexpr int clipCurvePoints = 10001;       // y = -5 .. +5 in steps of 0.001
constexpr int cabinetImpulseLength = 4352;   // samples at 44.1 kHz

extern const float clipCurveTable[clipCurvePoints];
extern const float cabinetImpulseResponse[cabinetImpulseLength];

#include "engine/node/ProcessorTables.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>

namespace kst::core {

namespace {

constexpr std::size_t FADE_ALIGNMENT = 32;
// Close to 1 / ln 2, so that the exponent is about −log2 of the half-range position; the curve shapes that
// documents store were drawn with this value.
constexpr double CURVE_EXPONENT_SCALE = 1.4427;
constexpr double CURVE_RANGE = 0.9;

float gCurveTable[ProcessorTables::CURVE_COUNT * ProcessorTables::CURVE_POINTS];
float* gFadeTable = nullptr;
std::atomic<bool> gBuilt{false};

double curveValue(double k, double x)
{
    if (x < 0.0) {
        return std::pow(k, -CURVE_EXPONENT_SCALE * std::log((1.0 + x) / 2.0));
    }
    if (x > 0.0) {
        return 1.0 - std::pow(1.0 - k, -CURVE_EXPONENT_SCALE * std::log((1.0 - x) / 2.0));
    }
    return k < 0.0 ? 0.0 : (k > 1.0 ? 1.0 : k);
}

void buildCurves()
{
    for (std::size_t point = 0; point < ProcessorTables::CURVE_POINTS; ++point) {
        const double x = CURVE_RANGE * (static_cast<double>(point) * 2.0 / 1023.0 - 1.0);
        for (std::size_t curve = 0; curve < ProcessorTables::CURVE_COUNT; ++curve) {
            const double k = static_cast<double>(curve) / 63.0;
            gCurveTable[point * ProcessorTables::CURVE_COUNT + curve] = static_cast<float>(curveValue(k, x));
        }
    }
}

void buildFades(float* table)
{
    for (std::size_t row = 0; row < ProcessorTables::FADE_COUNT; ++row) {
        float* fade = table + row * ProcessorTables::FADE_LENGTH;
        const std::size_t length = 4 * (row + 1);
        for (std::size_t j = 1; j <= length; ++j) {
            fade[j - 1] = static_cast<float>(
                0.5 - 0.5 * std::cos(static_cast<double>(j) * std::numbers::pi / static_cast<double>(length + 1)));
        }
        for (std::size_t j = length; j < ProcessorTables::FADE_LENGTH; ++j) {
            fade[j] = 1.0f;
        }
    }
}

} // namespace

void ProcessorTables::build()
{
    if (gBuilt.load(std::memory_order_acquire)) {   // pairs with the release below
        return;
    }
    auto* fades = static_cast<float*>(
        std::aligned_alloc(FADE_ALIGNMENT, FADE_COUNT * FADE_LENGTH * sizeof(float)));
    if (fades == nullptr) {
        throw std::bad_alloc();
    }
    buildCurves();
    buildFades(fades);
    gFadeTable = fades;
    gBuilt.store(true, std::memory_order_release);   // pairs with the acquires of the readers
}

const float* ProcessorTables::getCurveTable() noexcept
{
    return gBuilt.load(std::memory_order_acquire) ? gCurveTable : nullptr;   // pairs with the release in build()
}

const float* ProcessorTables::getFadeTable() noexcept
{
    return gBuilt.load(std::memory_order_acquire) ? gFadeTable : nullptr;   // pairs with the release in build()
}

} // namespace kst::core

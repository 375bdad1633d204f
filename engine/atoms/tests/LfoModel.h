// engine/atoms/tests/LfoModel.h — the LFOs' random source written plainly from its definition, for the tests to
// replay a processor's draws from the seed it was given: six points, three cubic segments through them, one point
// and one segment on per advance.
#pragma once

#include "platform/libc/Rand.h"

#include <cmath>
#include <cstdint>

namespace kst::common_atoms::test {

struct ModelRandomSource {
    explicit ModelRandomSource(std::uint64_t seed) : random(seed)
    {
        for (std::int32_t i = 0; i < 6; ++i) {
            points[i] = static_cast<float>(random.next()) * 4.656613e-10f;
        }
        for (std::int32_t s = 0; s < 3; ++s) {
            build(s, s, s + 1, s + 2, s + 3);
        }
    }

    void build(std::int32_t segment, std::int32_t i0, std::int32_t i1, std::int32_t i2, std::int32_t i3)
    {
        const float y0 = points[i0 % 6], y1 = points[i1 % 6], y2 = points[i2 % 6], y3 = points[i3 % 6];
        float* a = segments[segment];
        a[0] = y3 - y2 - y0 + y1;
        a[1] = y0 - y1 - a[0];
        a[2] = y2 - y0;
        a[3] = y1;
    }

    void advance()
    {
        points[writeIndex] = static_cast<float>(random.next()) * 4.656613e-10f;
        writeIndex = (writeIndex + 1) % 6;
        segmentIndex = (segmentIndex + 1) % 3;
        build((segmentIndex + 2) % 3, writeIndex + 2, writeIndex + 3, writeIndex + 4, writeIndex + 5);
        ++advances;
    }

    static std::int64_t modulo(std::int64_t value, std::int64_t by) { return ((value % by) + by) % by; }

    float held(std::int64_t n) const { return points[modulo(writeIndex + 2 + n, 6)]; }
    float slide(std::int64_t n, float d) const
    {
        const float* a = segments[modulo(segmentIndex + 1 + n, 3)];
        return d * a[2] + (d * d * (d * a[0]) + d * d * a[1]) + a[3];
    }

    /// The shape table's unipolar value at d (n whole cycles ahead for the random shapes).
    float unipolar(std::int32_t shape, double d, std::int64_t n) const
    {
        switch (shape) {
        case 0: return 0.5f + 0.5f * static_cast<float>(std::sin(d * 2.0 * 3.141592653589793));
        case 1: return 2.0f * static_cast<float>(d <= 0.5 ? d : 1.0 - d);
        case 2: return d >= 0.5 ? 1.0f : 0.0f;
        case 3: return static_cast<float>(d);
        case 4: return static_cast<float>(1.0 - d);
        case 5: return held(n);
        case 6: return slide(n, static_cast<float>(d));
        default: return 0.0f;
        }
    }

    platform::RandomState random;
    float points[6] = {};
    std::int32_t writeIndex = 0;
    float segments[3][4] = {};
    std::int32_t segmentIndex = 0;
    std::int32_t advances = 0;
};

} // namespace kst::common_atoms::test

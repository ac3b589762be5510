// The racing craft: a tall, narrow chrome hull on a wider belly, a long drooping
// nose, a bubble canopy behind a front deck, side intakes, an arched wing that
// sweeps down to both sides, a raised rear fuselage with a ventral stinger, a
// rear stabiliser bar and a top engine (intake nacelle, pod, nozzle ring).
//
// Each part is designed roughly at its final size; the builder then fits it to
// its box exactly. The nose points along +z, y is up.
#include <algorithm>
#include <cmath>

#include "tools/modelgen/model.h"

namespace modelgen {

namespace {

constexpr double Pi = 3.14159265358979323846;

// A rounded end over the first fraction k of the length: a quarter ellipse that
// is 0 at t = 0 and joins 1 with zero slope at t = k.
double RoundIn(double t, double k) {
    const double u = std::clamp(t / k, 0.0, 1.0);
    return std::sqrt(std::max(0.0, 1.0 - (1.0 - u) * (1.0 - u)));
}

// Rounded at both ends: over fraction k0 at t = 0 and k1 at t = 1.
double Ends(double t, double k0, double k1) {
    return RoundIn(t, k0) * RoundIn(1.0 - t, k1);
}

double Lerp(double a, double b, double t) {
    return a + (b - a) * t;
}

// A straight spine along z from z0 (t = 0) to z1 (t = 1), centre line (x, y(t)).
std::function<V3(double)> AlongZ(double x, std::function<double(double)> y, double z0, double z1) {
    return [=](double t) { return V3{x, y(t), Lerp(z0, z1, t)}; };
}

std::function<double(double)> Constant(double v) {
    return [v](double) { return v; };
}

const V3 Up{0, 1, 0};
const V3 Forward{0, 0, 1};

Section Ellipse(double a, double b, double p = 2.0) {
    return {a, b, b, p, 0.0};
}

} // namespace

std::vector<PartSpec> CraftParts() {
    std::vector<PartSpec> parts;

    // 0: side intakes, one each side of the hull, mouths forward.
    {
        PartSpec p{"side intakes", {{-6.0, -9.7, -0.9}, {5.0, 0.7, 15.0}}, 1153, 1034, 353, {}};
        for (double x : {-4.7, 3.7}) {
            p.pieces.push_back({AlongZ(x, Constant(-4.5), -0.9, 15.0), Up,
                                [](double t) {
                                    const double e = Ends(t, 0.6, 0.12) * (0.55 + 0.45 * t);
                                    return Ellipse(1.3 * e, 5.2 * e, 2.6);
                                },
                                false, 1.0});
        }
        parts.push_back(p);
    }
    // 1: rear stabiliser bar, across the tail.
    {
        PartSpec p{"stabiliser bar", {{-4.5, -3.6, -26.9}, {3.9, -1.5, -24.8}}, 196, 192, 36, {}};
        p.pieces.push_back({[](double t) {
                                return V3{Lerp(-4.5, 3.9, t), -2.55, -25.85};
                            },
                            Up,
                            [](double t) {
                                const double e = Ends(t, 0.12, 0.12);
                                return Ellipse(1.05 * e, 1.05 * e);
                            },
                            false, 1.0});
        parts.push_back(p);
    }
    // 2: tail: the rear fuselage narrowing to a cone, with a swept dorsal fin
    // and a shorter ventral fin.
    {
        PartSpec p{"tail", {{-4.8, -13.8, -32.6}, {4.2, 9.8, -18.2}}, 1052, 992, 288, {}};
        p.pieces.push_back({AlongZ(
                                -0.3, [](double t) { return Lerp(1.0, -3.0, t); }, -32.6, -18.2),
                            Up,
                            [](double t) {
                                const double e = Ends(t, 0.35, 0.25) * (0.3 + 0.7 * t);
                                return Section{4.5 * e, 4.5 * e, 6.0 * e, 2.3, 0.0};
                            },
                            false, 0.3});
        // Fins: spines from root to tip, chord along the fore-and-aft direction.
        const V3 across{0, 0, 1};
        p.pieces.push_back({[](double t) {
                                return V3{-0.3, Lerp(-0.5, 9.8, t), Lerp(-22.0, -30.5, t)};
                            },
                            across,
                            [](double t) {
                                const double e = Ends(t, 0.1, 0.12);
                                return Ellipse(1.0 * std::pow(e, 0.6),
                                               Lerp(5.0, 1.8, t) * std::pow(e, 1.4));
                            },
                            false, 0.4});
        p.pieces.push_back({[](double t) {
                                return V3{-0.3, Lerp(-5.0, -13.8, t), Lerp(-24.0, -30.0, t)};
                            },
                            across,
                            [](double t) {
                                const double e = Ends(t, 0.1, 0.15);
                                return Ellipse(0.9 * std::pow(e, 0.6),
                                               Lerp(3.5, 1.4, t) * std::pow(e, 1.4));
                            },
                            false, 0.3});
        parts.push_back(p);
    }
    // 3: front deck, a flattened fairing over the hull's front.
    {
        PartSpec p{"front deck", {{-5.6, -0.4, 1.8}, {4.6, 6.3, 29.6}}, 249, 440, 124, {}};
        // It dips toward the front to run into the nose.
        p.pieces.push_back({AlongZ(
                                -0.5, [](double t) { return 3.6 - 3.5 * t * t; }, 1.8, 29.6),
                            Up,
                            [](double t) {
                                const double e = Ends(t, 0.35, 0.45) * (1.0 - 0.3 * t);
                                return Section{5.1 * e, 2.4 * e, 3.35 * e, 2.4, 0.0};
                            },
                            false, 1.0});
        parts.push_back(p);
    }
    // 4: engine nozzle ring.
    {
        PartSpec p{"nozzle ring", {{-3.8, 4.2, -26.9}, {2.8, 10.8, -25.9}}, 192, 192, 4, {}};
        p.pieces.push_back({[](double t) {
                                const double a = 2 * Pi * t;
                                return V3{-0.5 + 2.8 * std::cos(a), 7.5 + 2.8 * std::sin(a), -26.4};
                            },
                            Forward, [](double) { return Ellipse(0.5, 0.5); }, true, 1.0});
        parts.push_back(p);
    }
    // 5: engine pod, blunt at the nozzle.
    {
        PartSpec p{"engine pod", {{-3.9, 4.2, -25.9}, {3.0, 10.8, -19.3}}, 269, 380, 95, {}};
        p.pieces.push_back({AlongZ(-0.45, Constant(7.5), -25.9, -19.3), Up,
                            [](double t) {
                                const double e = Ends(t, 0.06, 0.15) * (0.85 + 0.15 * t);
                                return Ellipse(3.45 * e, 3.3 * e, 2.2);
                            },
                            false, 1.0});
        parts.push_back(p);
    }
    // 6: arched wing, over the hull and down to both sides.
    {
        PartSpec p{"arch wing", {{-12.6, -18.6, -17.0}, {11.7, 1.8, -13.9}}, 654, 1088, 218, {}};
        p.pieces.push_back({[](double t) {
                                const double phiMax = 0.62 * Pi;
                                const double phi = (2 * t - 1) * phiMax;
                                const double x = -0.45 + 12.1 * std::sin(phi);
                                const double y =
                                    1.0 - 19.0 * (1 - std::cos(phi)) / (1 - std::cos(phiMax));
                                return V3{x, y, -15.45};
                            },
                            Forward,
                            [](double t) {
                                const double s = 2 * t - 1;
                                const double e = Ends(t, 0.04, 0.04) * (1.0 - 0.4 * s * s);
                                return Ellipse(0.8 * e, 1.55 * e);
                            },
                            false, 1.0});
        parts.push_back(p);
    }
    // 7: belly, wider than the hull, under its whole length.
    {
        PartSpec p{"belly", {{-7.9, -19.0, -24.7}, {6.6, -6.7, 27.0}}, 1447, 2070, 515, {}};
        p.pieces.push_back({AlongZ(-0.65, Constant(-12.85), -24.7, 27.0), Up,
                            [](double t) {
                                const double e = Ends(t, 0.12, 0.35) * (1.0 - 0.25 * t * t);
                                return Ellipse(7.25 * e, 6.15 * e, 2.6);
                            },
                            false, 1.0});
        parts.push_back(p);
    }
    // 8: hull, tall and narrow.
    {
        PartSpec p{"hull", {{-5.2, -18.7, -18.7}, {4.4, 6.9, 29.3}}, 2181, 3578, 653, {}};
        p.pieces.push_back({AlongZ(-0.4, Constant(-5.9), -18.7, 29.3), Up,
                            [](double t) {
                                const double e =
                                    Ends(t, 0.08, 0.4) * (1.0 - 0.15 * std::pow(t, 2.0));
                                return Ellipse(4.8 * e, 12.8 * e, 2.3);
                            },
                            false, 1.0});
        parts.push_back(p);
    }
    // 9: ventral stinger, sweeping back and down from under the tail.
    {
        PartSpec p{"stinger", {{-2.8, -13.4, -41.1}, {1.8, 0.4, -17.8}}, 244, 407, 135, {}};
        p.pieces.push_back(
            {[](double t) {
                 return V3{-0.5, -1.5 - 9.5 * std::pow(t, 1.4), Lerp(-17.8, -41.1, t)};
             },
             Up,
             [](double t) {
                 const double e = Ends(t, 0.15, 0.06) * (1.0 - 0.75 * t);
                 return Ellipse(2.3 * e, 3.5 * e);
             },
             false, 1.0});
        parts.push_back(p);
    }
    // 10: nose, long and drooping.
    {
        PartSpec p{"nose", {{-3.1, -12.7, 6.6}, {2.2, 0.8, 35.7}}, 268, 452, 142, {}};
        p.pieces.push_back({AlongZ(
                                -0.45, [](double t) { return -5.0 - 3.0 * t * t; }, 6.6, 35.7),
                            Up,
                            [](double t) {
                                const double e =
                                    RoundIn(t, 0.15) * std::pow(1.0 - std::pow(t, 1.8), 0.6);
                                return Ellipse(2.65 * e, 6.75 * e, 2.2);
                            },
                            false, 1.0});
        parts.push_back(p);
    }
    // 11: canopy, a teardrop bubble on top of the hull.
    {
        PartSpec p{"canopy", {{-5.7, -1.4, -16.8}, {4.8, 8.5, 1.7}}, 872, 1468, 411, {}};
        p.pieces.push_back({AlongZ(-0.45, Constant(3.55), -16.8, 1.7), Up,
                            [](double t) {
                                const double e = Ends(t, 0.6, 0.3) * (0.55 + 0.45 * t);
                                return Ellipse(5.25 * e, 4.95 * e, 2.2);
                            },
                            false, 1.0});
        parts.push_back(p);
    }
    // 12: engine intake nacelle, in front of the pod.
    {
        PartSpec p{"intake nacelle", {{-5.4, 1.4, -23.1}, {4.5, 10.4, -15.7}}, 752, 696, 158, {}};
        p.pieces.push_back({AlongZ(-0.45, Constant(5.9), -23.1, -15.7), Up,
                            [](double t) {
                                const double e = Ends(t, 0.06, 0.35) * (0.7 + 0.3 * t);
                                return Ellipse(4.95 * e, 4.5 * e, 2.2);
                            },
                            false, 1.0});
        parts.push_back(p);
    }
    return parts;
}

} // namespace modelgen

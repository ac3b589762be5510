// The racing craft: a jet hydroplane drawn as one wedge.
//
// A boat-like belly (flat deck, V keel, a bow that narrows to a point in plan
// and rises in profile) carries a narrower cabin. A knife-edged prow continues
// the bow; a hood, a little wider than the cabin so that a shoulder line runs
// along it, falls from the canopy to the prow along the craft's top line. The
// cabin's top runs low under a bubble canopy whose tail flows into the pylon of
// a top-mounted engine (intake nacelle, pod, nozzle ring). Slim intake pods sit
// on the cabin's flanks, an arched pair of struts reaches down to both sides
// behind the canopy, and the cabin runs back into a tail boom with a swept
// dorsal fin, a rudder, a stabiliser bar and a keel that sweeps back and down.
//
// Every part shares the craft's centre plane (x = -0.45), every end is rounded
// (fin tips included), and the parts that meet have matching widths where they
// meet. Each part is designed at its final size; the builder then fits it to
// its box exactly. The nose points along +z, y is up.
#include <algorithm>
#include <cmath>

#include "tools/modelgen/model.h"

namespace modelgen {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double CentreX = -0.45;

double Clamp01(double x) {
    return std::clamp(x, 0.0, 1.0);
}

// 0 at e0, 1 at e1, smooth in between (either order of edges).
double Smooth(double e0, double e1, double x) {
    const double t = Clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

double Lerp(double a, double b, double t) {
    return a + (b - a) * t;
}

// A rounded end over the first fraction k of the length: a quarter ellipse that
// is 0 at t = 0 and joins 1 with zero slope at t = k.
double RoundIn(double t, double k) {
    const double u = Clamp01(t / k);
    return std::sqrt(std::max(0.0, 1.0 - (1.0 - u) * (1.0 - u)));
}

// Rounded at both ends: over fraction k0 at t = 0 and k1 at t = 1.
double Ends(double t, double k0, double k1) {
    return RoundIn(t, k0) * RoundIn(1.0 - t, k1);
}

const V3 Up{0, 1, 0};
const V3 Forward{0, 0, 1};

using Profile = std::function<double(double)>;

// The craft's top line at z, from the rear of the hood (z = 1.8, y = 6.3) to the
// prow's tip (z = 35.7): the hood and the top of the prow follow it, so the
// front reads as one falling line.
double TopLine(double z) {
    const double u = Clamp01((z - 1.8) / (35.7 - 1.8));
    return 6.3 - 5.3 * u - 7.0 * std::pow(u, 9.6);
}

// Half-width of the cabin at z: full behind the intakes, narrowing toward the
// prow.
double CabinHalfWidth(double z) {
    return 4.8 - 2.2 * Smooth(0.0, 29.3, z);
}

// A body along z from z0 (t = 0) to z1 (t = 1) described by its side and plan
// lines: top and bottom in y and half-width in x, all functions of t, with ends
// rounded over fractions k0 and k1 of the length. Sections are superellipses
// of exponent p (2 an ellipse, larger boxier); pBottom shapes the lower half.
struct BodyLines {
    double z0, z1;
    Profile top, bottom, halfWidth;
    double p = 2.0;
    double k0 = 0.05, k1 = 0.05;
    double pBottom = 0.0;
    double x = CentreX;
    double weight = 1.0;
};

Sweep Body(const BodyLines& b) {
    return {[=](double t) {
                return V3{b.x, 0.5 * (b.top(t) + b.bottom(t)), Lerp(b.z0, b.z1, t)};
            },
            Up,
            [=](double t) {
                const double e = Ends(t, b.k0, b.k1);
                const double h = 0.5 * (b.top(t) - b.bottom(t)) * e;
                return Section{b.halfWidth(t) * e, h, h, b.p, 0.0, b.pBottom};
            },
            false,
            b.weight,
            true};
}

// A fin from root to tip along a straight line, its chord along z (the flow)
// and its thickness across: a flattened section whose chord and thickness taper
// linearly, with a rounded tip and a blunt root buried in the body it grows
// from.
Sweep Fin(V3 root, V3 tip, double rootChord, double tipChord, double rootThickness,
          double tipThickness, double weight) {
    const double span = Length(tip - root);
    // The tip closes over about its own size in each direction: over the tip
    // chord along the chord, over the tip thickness across it, so that it is
    // round both ways.
    const double kChord = std::min(0.45, 0.8 * tipChord / span);
    const double kThin = std::min(kChord, 1.0 * tipThickness / span);
    return {[=](double t) { return root + (tip - root) * t; }, Forward,
            [=](double t) {
                const double chord = 0.5 * Lerp(rootChord, tipChord, t) * Ends(t, 0.12, kChord);
                const double thick =
                    0.5 * Lerp(rootThickness, tipThickness, t) * Ends(t, 0.12, kThin);
                return Section{thick, chord, chord, 2.0, 0.0};
            },
            false, weight};
}

} // namespace

std::vector<PartSpec> CraftParts() {
    std::vector<PartSpec> parts;

    // 0: intake pods, one on each flank of the cabin: a rounded lip at the
    // front, tapering away to the rear.
    {
        PartSpec p{"side intakes", {{-6.0, -9.7, -0.9}, {5.0, 0.7, 15.0}}, 1153, 1034, 353, {}};
        for (double side : {-1.0, 1.0}) {
            BodyLines b;
            b.z0 = -0.9;
            b.z1 = 15.0;
            b.top = [](double t) { return Lerp(-1.6, 0.7, Smooth(0.0, 0.8, t)); };
            b.bottom = [](double) { return -9.7; };
            b.halfWidth = [](double t) { return 1.3 * (0.8 + 0.2 * t); };
            b.p = 2.4;
            b.k0 = 0.65;
            b.k1 = 0.14;
            b.x = CentreX + side * 4.2;
            p.pieces.push_back(Body(b));
        }
        parts.push_back(p);
    }
    // 1: stabiliser bar, across the tail boom.
    {
        PartSpec p{"stabiliser bar", {{-4.5, -3.6, -26.9}, {3.9, -1.5, -24.8}}, 196, 192, 36, {}};
        p.pieces.push_back({[](double t) {
                                return V3{Lerp(-4.5, 3.9, t), -2.55, -25.85};
                            },
                            Up,
                            [](double t) {
                                const double e = Ends(t, 0.12, 0.12);
                                return Section{1.05 * e, 0.9 * e, 0.9 * e, 2.0, 0.0};
                            },
                            false, 1.0});
        parts.push_back(p);
    }
    // 2: tail: the boom that continues the cabin backward past the transom,
    // narrowing, with a swept dorsal fin and a rudder below.
    {
        PartSpec p{"tail", {{-4.8, -13.8, -32.6}, {4.2, 9.8, -18.2}}, 1052, 992, 288, {}};
        BodyLines boom;
        boom.z0 = -32.6; // t = 0 at the back
        boom.z1 = -18.2;
        boom.top = [](double t) { return Lerp(0.8, 3.4, std::pow(t, 0.9)); };
        boom.bottom = [](double t) { return Lerp(-2.2, -6.2, std::pow(t, 0.9)); };
        boom.halfWidth = [](double t) { return Lerp(1.2, 4.5, std::pow(t, 1.1)); };
        boom.p = 2.4;
        boom.k0 = 0.1;
        boom.k1 = 0.02;
        boom.weight = 0.4;
        p.pieces.push_back(Body(boom));
        // The dorsal fin and the rudder mirror each other, like the lobes of a
        // fish's tail; the keel (part 9) lengthens the lower one.
        p.pieces.push_back(
            Fin({CentreX, 1.5, -24.5}, {CentreX, 9.8, -30.6}, 9.0, 3.0, 1.4, 1.0, 0.3));
        p.pieces.push_back(
            Fin({CentreX, -3.8, -24.5}, {CentreX, -13.8, -30.6}, 9.0, 3.0, 1.4, 1.0, 0.3));
        parts.push_back(p);
    }
    // 3: hood: the top of the front of the cabin, along the top line from the
    // canopy to the prow. Its section is the upper half of a superellipse
    // whose widest line lies inside the cabin, a little wider than the cabin,
    // so that a shoulder line runs along the cabin's flank.
    {
        PartSpec p{"front deck", {{-5.6, -0.4, 1.8}, {4.6, 6.3, 29.6}}, 249, 440, 124, {}};
        p.pieces.push_back(
            {[](double t) {
                 const double z = Lerp(1.8, 29.6, t);
                 return V3{CentreX, TopLine(z) - Lerp(4.5, 1.3, t), z};
             },
             Up,
             [](double t) {
                 const double z = Lerp(1.8, 29.6, t);
                 const double e = Ends(t, 0.05, 0.15);
                 const double h = Lerp(4.5, 1.3, t);
                 return Section{(CabinHalfWidth(z) + 0.25) * e, h * e, 1.0 * e, 3.0, 0.0};
             },
             false, 1.0, true});
        parts.push_back(p);
    }
    // 4: engine nozzle ring, round the back of the pod.
    {
        PartSpec p{"nozzle ring", {{-3.8, 4.2, -26.9}, {2.8, 10.8, -25.9}}, 192, 192, 4, {}};
        p.pieces.push_back(
            {[](double t) {
                 const double a = 2 * Pi * t;
                 return V3{CentreX + 2.8 * std::cos(a), 7.5 + 2.8 * std::sin(a), -26.4};
             },
             Forward,
             [](double) {
                 return Section{0.5, 0.5, 0.5, 2.0, 0.0};
             },
             true, 1.0});
        parts.push_back(p);
    }
    // 5: engine pod, narrowing slightly to the nozzle.
    {
        PartSpec p{"engine pod", {{-3.9, 4.2, -25.9}, {3.0, 10.8, -19.3}}, 269, 380, 95, {}};
        p.pieces.push_back({[](double t) {
                                return V3{CentreX, 7.5, Lerp(-25.9, -19.3, t)};
                            },
                            Up,
                            [](double t) {
                                const double e = Ends(t, 0.06, 0.25) * (0.9 + 0.1 * t);
                                return Section{3.45 * e, 3.3 * e, 3.3 * e, 2.0, 0.0};
                            },
                            false, 1.0});
        parts.push_back(p);
    }
    // 6: arched struts: one arch through the cabin, reaching out and down to
    // both sides, of even chord and thickness, its feet rounded.
    {
        PartSpec p{"arch wing", {{-12.6, -18.6, -17.0}, {11.7, 1.8, -13.9}}, 654, 1088, 218, {}};
        p.pieces.push_back({[](double t) {
                                const double phiMax = 0.6 * Pi;
                                const double phi = (2 * t - 1) * phiMax;
                                const double x = CentreX + 11.3 * std::sin(phi);
                                const double y =
                                    1.0 - 19.0 * (1 - std::cos(phi)) / (1 - std::cos(phiMax));
                                return V3{x, y, -15.45};
                            },
                            Forward,
                            [](double t) {
                                const double s = 2 * t - 1;
                                const double e = Ends(t, 0.03, 0.03);
                                const double taper = 1.0 - 0.2 * s * s;
                                return Section{0.85 * std::sqrt(e) * taper, 1.55 * e * taper,
                                               1.55 * e * taper, 2.0, 0.0};
                            },
                            false, 1.0});
        parts.push_back(p);
    }
    // 7: belly: a flat deck, a V keel, a bow that narrows to a point in plan and
    // rises in profile to meet the prow, and a near-flat transom.
    {
        PartSpec p{"belly", {{-7.9, -19.0, -24.7}, {6.6, -6.7, 27.0}}, 1447, 2070, 515, {}};
        BodyLines b;
        b.z0 = -24.7;
        b.z1 = 27.0;
        b.top = [](double) { return -6.7; };
        b.bottom = [](double t) { return -19.0 + 8.0 * std::pow(Smooth(0.4, 1.0, t), 1.4); };
        b.halfWidth = [](double t) {
            const double bow = Clamp01((t - 0.3) / 0.7);
            return 7.25 * (0.8 + 0.2 * Smooth(0.0, 0.3, t)) *
                   std::pow(std::max(0.0, 1.0 - std::pow(bow, 2.2)), 0.6);
        };
        b.p = 2.6;
        b.pBottom = 1.7;
        b.k0 = 0.04;
        b.k1 = 0.02;
        p.pieces.push_back(Body(b));
        parts.push_back(p);
    }
    // 8: cabin (the hull above the belly's deck): its top runs low under the
    // canopy, rises at the back into the engine's pylon and falls under the
    // hood toward the prow.
    {
        PartSpec p{"hull", {{-5.2, -18.7, -18.7}, {4.4, 6.9, 29.3}}, 2181, 3578, 653, {}};
        BodyLines b;
        b.z0 = -18.7;
        b.z1 = 29.3;
        b.top = [](double t) {
            const double z = Lerp(-18.7, 29.3, t);
            const double pylon = Lerp(6.9, 2.8, Smooth(-16.0, -8.0, z));
            return std::min(pylon, TopLine(z) - 2.4);
        };
        b.bottom = [](double t) { return -18.7 + 6.0 * Smooth(0.55, 1.0, t); };
        b.halfWidth = [](double t) { return CabinHalfWidth(Lerp(-18.7, 29.3, t)); };
        b.p = 2.4;
        b.k0 = 0.02;
        b.k1 = 0.05;
        p.pieces.push_back(Body(b));
        parts.push_back(p);
    }
    // 9: keel: a blade from under the tail boom, sweeping back and down in
    // the rudder's plane to a rounded tip.
    {
        PartSpec p{"stinger", {{-2.8, -13.4, -41.1}, {1.8, 0.4, -17.8}}, 244, 407, 135, {}};
        p.pieces.push_back({[](double t) {
                                // t = 0 at the front, inside the boom.
                                return V3{CentreX, -3.0 - 8.6 * t, Lerp(-17.8, -41.1, t)};
                            },
                            V3{1, 0, 0},
                            [](double t) {
                                // Full width only at the front, inside the boom.
                                const double e = Ends(t, 0.05, 0.08);
                                const double inside = 1.0 - Smooth(0.05, 0.3, t);
                                const double thick = Lerp(0.55, 0.35, t) + 1.75 * inside;
                                return Section{Lerp(2.6, 0.9, t) * e, thick * std::sqrt(e),
                                               thick * std::sqrt(e), 2.0, 0.0};
                            },
                            false, 1.0});
        parts.push_back(p);
    }
    // 10: prow: tall and knife-edged, its top on the top line, its stem rising
    // from the belly's bow to a rounded tip.
    {
        PartSpec p{"nose", {{-3.1, -12.7, 6.6}, {2.2, 0.8, 35.7}}, 268, 452, 142, {}};
        BodyLines b;
        b.z0 = 6.6;
        b.z1 = 35.7;
        b.top = [](double t) { return std::min(0.8, TopLine(Lerp(6.6, 35.7, t)) - 0.2); };
        b.bottom = [](double t) { return -12.7 + 4.2 * std::pow(Smooth(0.45, 1.0, t), 1.3); };
        b.halfWidth = [](double t) { return 2.65 * (1.0 - 0.6 * Smooth(0.5, 1.0, t)); };
        b.p = 2.2;
        b.k0 = 0.05;
        b.k1 = 0.07;
        p.pieces.push_back(Body(b));
        parts.push_back(p);
    }
    // 11: canopy, a teardrop bubble on the cabin's low top, widest below the
    // cabin's top so that only its dome shows; its tail runs into the pylon.
    {
        PartSpec p{"canopy", {{-5.7, -1.4, -16.8}, {4.8, 8.5, 1.7}}, 872, 1468, 411, {}};
        p.pieces.push_back({[](double t) {
                                return V3{CentreX, 0.6, Lerp(-16.8, 1.7, t)};
                            },
                            Up,
                            [](double t) {
                                const double e = Ends(t, 0.72, 0.25);
                                return Section{5.25 * e, 7.9 * e, 2.0 * e, 2.0, 0.0};
                            },
                            false, 1.0});
        parts.push_back(p);
    }
    // 12: engine intake nacelle, on the pylon in front of the pod: a rounded
    // intake lip, narrowing and rising at the back into the pod so that the
    // two read as one engine.
    {
        PartSpec p{"intake nacelle", {{-5.4, 1.4, -23.1}, {4.5, 10.4, -15.7}}, 752, 696, 158, {}};
        p.pieces.push_back(
            {[](double t) {
                 return V3{CentreX, Lerp(7.2, 5.9, Smooth(0.0, 0.7, t)), Lerp(-23.1, -15.7, t)};
             },
             Up,
             [](double t) {
                 const double e = Ends(t, 0.04, 0.5);
                 const double r = Lerp(0.72, 1.0, Smooth(0.0, 0.5, t));
                 return Section{4.95 * e * r, 4.5 * e * r, 4.5 * e * r, 2.1, 0.0};
             },
             false, 1.0, true});
        parts.push_back(p);
    }
    return parts;
}

} // namespace modelgen

// A greedy triangle stripifier.
//
// Triangles are oriented (clockwise seen from outside). A strip lists vertices
// s0, s1, s2, ...; its triangle m is (s[m], s[m+1], s[m+2]) for even m and
// (s[m+1], s[m], s[m+2]) for odd m, so every triangle keeps its orientation.
// Growing a strip from its last two vertices u, v: the next triangle (number j)
// must contain the directed edge v->u when j is odd and u->v when j is even.
//
// Each strip starts at the unused triangle with the fewest unused neighbours (so
// that strips do not strand isolated triangles), from whichever of its three
// rotations gives the longest strip.
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "tools/modelgen/model.h"

namespace modelgen {

namespace {

uint64_t EdgeKey(uint32_t from, uint32_t to) {
    return (uint64_t(from) << 32) | to;
}

struct Adjacency {
    std::unordered_map<uint64_t, uint32_t> edgeOwner; // directed edge -> triangle
    const std::vector<uint16_t>* triangles;

    // The triangle holding the directed edge from->to, or -1.
    int64_t Find(uint32_t from, uint32_t to) const {
        auto it = edgeOwner.find(EdgeKey(from, to));
        return it == edgeOwner.end() ? -1 : int64_t(it->second);
    }
    uint32_t Third(uint32_t t, uint32_t u, uint32_t v) const {
        for (int k = 0; k < 3; ++k) {
            const uint32_t w = (*triangles)[3 * t + k];
            if (w != u && w != v) {
                return w;
            }
        }
        return u;
    }
};

// Grows a strip from triangle t given as (a, b, c); returns its triangles.
std::vector<uint32_t> Grow(const Adjacency& adj, const std::vector<char>& used, uint32_t t,
                           uint32_t a, uint32_t b, uint32_t c, uint32_t maxLength,
                           std::vector<uint16_t>* indices) {
    std::vector<uint32_t> strip{t};
    std::vector<uint32_t> s{a, b, c};
    while (strip.size() < maxLength) {
        const uint32_t u = s[s.size() - 2];
        const uint32_t v = s[s.size() - 1];
        const size_t j = strip.size();
        const int64_t next = (j % 2 == 1) ? adj.Find(v, u) : adj.Find(u, v);
        if (next < 0 || used[size_t(next)] ||
            std::find(strip.begin(), strip.end(), uint32_t(next)) != strip.end()) {
            break;
        }
        strip.push_back(uint32_t(next));
        s.push_back(adj.Third(uint32_t(next), u, v));
    }
    if (indices) {
        for (uint32_t i : s) {
            indices->push_back(uint16_t(i));
        }
    }
    return strip;
}

} // namespace

void Stripify(const std::vector<uint16_t>& triangles, uint32_t maxLength,
              std::vector<uint16_t>& stripIndices, std::vector<uint16_t>& stripLengths) {
    stripIndices.clear();
    stripLengths.clear();
    const size_t count = triangles.size() / 3;
    Adjacency adj;
    adj.triangles = &triangles;
    for (size_t t = 0; t < count; ++t) {
        for (int k = 0; k < 3; ++k) {
            adj.edgeOwner[EdgeKey(triangles[3 * t + k], triangles[3 * t + (k + 1) % 3])] =
                uint32_t(t);
        }
    }
    std::vector<char> used(count, 0);
    auto freeNeighbours = [&](size_t t) {
        int n = 0;
        for (int k = 0; k < 3; ++k) {
            const int64_t o = adj.Find(triangles[3 * t + (k + 1) % 3], triangles[3 * t + k]);
            if (o >= 0 && !used[size_t(o)]) {
                ++n;
            }
        }
        return n;
    };

    size_t remaining = count;
    while (remaining > 0) {
        size_t start = count;
        int best = 4;
        for (size_t t = 0; t < count && best > 0; ++t) {
            if (!used[t]) {
                const int n = freeNeighbours(t);
                if (n < best) {
                    best = n;
                    start = t;
                }
            }
        }
        const uint32_t a = triangles[3 * start], b = triangles[3 * start + 1],
                       c = triangles[3 * start + 2];
        const uint32_t rotations[3][3] = {{a, b, c}, {b, c, a}, {c, a, b}};
        size_t bestRotation = 0;
        size_t bestLength = 0;
        for (size_t r = 0; r < 3; ++r) {
            const size_t length = Grow(adj, used, uint32_t(start), rotations[r][0], rotations[r][1],
                                       rotations[r][2], maxLength, nullptr)
                                      .size();
            if (length > bestLength) {
                bestLength = length;
                bestRotation = r;
            }
        }
        const auto& rot = rotations[bestRotation];
        const std::vector<uint32_t> strip =
            Grow(adj, used, uint32_t(start), rot[0], rot[1], rot[2], maxLength, &stripIndices);
        for (uint32_t t : strip) {
            used[t] = 1;
        }
        remaining -= strip.size();
        stripLengths.push_back(uint16_t(strip.size()));
    }
}

} // namespace modelgen

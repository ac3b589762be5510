// modelgen: builds the demo's thirteen-mesh model deterministically.
//
//   modelgen --out scene/data        write the generated sources
//   modelgen --preview DIR           write preview frames (BMP) of the model,
//            [--env FILE]            environment-mapped with FILE
//                                    (default resources/tex_env.bmp)
//   modelgen --coverage [--env FILE] print which rows and columns of the
//                                    environment map the model's pixels sample
//                                    over one turn of the demo, with the
//                                    diffuse term there
//
// Any of them may be given; with none, it only prints the per-mesh counts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/modelgen/model.h"

int main(int argc, char** argv) {
    std::string outDir, previewDir, environment = "resources/tex_env.bmp";
    bool coverage = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            outDir = argv[++i];
        } else if (std::strcmp(argv[i], "--preview") == 0 && i + 1 < argc) {
            previewDir = argv[++i];
        } else if (std::strcmp(argv[i], "--coverage") == 0) {
            coverage = true;
        } else if (std::strcmp(argv[i], "--env") == 0 && i + 1 < argc) {
            environment = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: modelgen [--out DIR] [--preview DIR] [--coverage] [--env FILE]\n");
            return 2;
        }
    }

    const std::vector<modelgen::PartSpec> parts = modelgen::CraftParts();
    std::vector<modelgen::Mesh> meshes;
    size_t totals[3] = {0, 0, 0};
    for (const modelgen::PartSpec& spec : parts) {
        meshes.push_back(modelgen::BuildPart(spec));
        const modelgen::Mesh& m = meshes.back();
        const size_t v = m.positions.size() / 3, t = m.triangles.size() / 3,
                     s = m.stripLengths.size();
        totals[0] += v;
        totals[1] += t;
        totals[2] += s;
        size_t longest = 0;
        for (uint16_t l : m.stripLengths) {
            longest = l > longest ? l : longest;
        }
        std::printf("%2zu %-16s vertices %5zu (%5u)  triangles %5zu (%5u)  strips %4zu (%4u)  "
                    "longest %zu\n",
                    meshes.size() - 1, spec.name, v, spec.vertices, t, spec.triangles, s,
                    spec.strips, longest);
    }
    std::printf("   all              vertices %5zu         triangles %5zu         strips %4zu\n",
                totals[0], totals[1], totals[2]);

    if (!outDir.empty() && !modelgen::WriteSources(meshes, outDir)) {
        return 1;
    }
    if (!previewDir.empty() && !modelgen::WritePreview(meshes, previewDir, environment)) {
        return 1;
    }
    if (coverage && !modelgen::PrintCoverage(meshes, environment)) {
        return 1;
    }
    return 0;
}

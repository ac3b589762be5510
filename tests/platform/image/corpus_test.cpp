// Runs the readers over every saved fuzzing input: crashes found by the fuzzer
// and inputs that reached new code. Under the sanitizer build this repeats the
// fuzzer's memory checks on each of them.
#include "fuzz/bitmap_readers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

TEST(BitmapCorpus, EveryInputIsReadSafely) {
    namespace fs = std::filesystem;
    size_t files = 0, accepted = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(VD_IMAGE_CORPUS_DIR)) {
        if (!e.is_regular_file())
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        SCOPED_TRACE(e.path().filename().string());
        fuzzing::ReaderOutcome outcome = fuzzing::RunBitmapReaders(data.data(), data.size());
        EXPECT_TRUE(outcome.consistent) << outcome.problem;
        accepted += outcome.accepted;
        ++files;
    }
    // The corpus holds the seeds (valid files of every kind) and what the fuzzer found.
    EXPECT_GE(files, 20u);
    EXPECT_GT(accepted, 0u);
}

} // namespace

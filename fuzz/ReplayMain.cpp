// The main of the replay build: runs the fuzz target once on each file named on the command
// line, in order, and reports a file it cannot read. Built without libFuzzer and sanitizers, so
// that Valgrind or glibc's heap checks watch every library the target reaches.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    int unreadable = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
            ++unreadable;
            continue;
        }
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
        if (std::getenv("FUZZ_REPLAY_VERBOSE"))
            std::fprintf(stderr, "replay: %s\n", argv[i]);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    return unreadable == 0 ? 0 : 1;
}

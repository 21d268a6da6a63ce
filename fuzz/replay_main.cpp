// Stands in for libFuzzer where it is not linked: runs a fuzz target once on every file named on
// the command line, or found directly in a folder named there, so that the seeds and the
// regression inputs run as ordinary tests in every build. A folder that does not exist holds no
// inputs; finding no input at all is a failure.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputsIn(const fs::path& place) {
    std::error_code error;
    if (fs::is_regular_file(place, error)) {
        return {place};
    }
    std::vector<fs::path> files;
    if (!fs::is_directory(place, error)) {
        std::printf("replay: %s: no such file or folder, no inputs from it\n", place.c_str());
        return files;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(place, error)) {
        if (entry.is_regular_file(error)) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Reads `file` whole; its bytes go to the target in a buffer of their own size, so that a read
// past the end is caught by AddressSanitizer as it is under libFuzzer. As there, the buffer of an
// empty input is a real one, not a null pointer.
bool replay(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        std::printf("replay: %s: cannot open\n", file.c_str());
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("replay: %s (%zu bytes)\n", file.c_str(), bytes.size());
    std::fflush(stdout);
    auto data = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), data.get());
    LLVMFuzzerTestOneInput(data.get(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const fs::path& file : inputsIn(argv[i])) {
            if (!replay(file)) {
                return 1;
            }
            ++replayed;
        }
    }
    std::printf("replay: %zu inputs, all passed\n", replayed);
    return replayed == 0 ? 1 : 0;
}

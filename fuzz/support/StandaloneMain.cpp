// The driver of a fuzz target where libFuzzer is missing (GCC builds): every input named (files,
// or folders of them) runs once, then, with -max_total_time=N, mutated copies of them run for N
// seconds (from -seed=S, else a random seed). An input that fails, or runs longer than -timeout=T
// seconds, is written to crash-<seed>-<run> in the working folder first. Options libFuzzer knows
// and this driver doesn't are ignored, so one command line serves both.
#include <sanitizer/common_interface_defs.h>

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Weak, so a target may leave it undefined: its address is then null, and main tests that before
// calling.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Input = std::vector<uint8_t>;

constexpr const char* kTimeOption = "-max_total_time=";
constexpr const char* kSeedOption = "-seed=";
constexpr const char* kTimeoutOption = "-timeout=";
// The limit holds for a finished mutation; while changes are being applied, a copy can grow past
// it.
constexpr size_t kMaxMutatedBytes = 64 * 1024;
constexpr int kMaxMutationsPerRun = 4;

// Set only while the target runs, and not owned: it points at the vector run was given, which must
// stay alive until the call returns. Null tells saveCurrentInput there is nothing to write.
const Input* g_current = nullptr;
std::string g_crashName;

// Reached from two places, the sanitizer's death callback and the time-out handler. It relies on
// run having stored the pointer and the file name before the target was entered.
void saveCurrentInput()
{
    if (!g_current)
        return;
    std::ofstream out(g_crashName, std::ios::binary);
    out.write(reinterpret_cast<const char*>(g_current->data()), std::streamsize(g_current->size()));
    std::fprintf(stderr, "The failing input is in %s\n", g_crashName.c_str());
}

void onSlowInput(int)
{
    std::fprintf(stderr, "An input ran past its time-out\n");
    saveCurrentInput();
    _exit(1);
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

const char* valueOf(const std::string& arg, const char* option) { return arg.c_str() + std::char_traits<char>::length(option); }

bool readInput(const std::filesystem::path& path, std::vector<Input>& inputs)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "Cannot read %s\n", path.c_str());
        return false;
    }
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

unsigned g_timeoutSeconds = 0;

void run(const Input& input, const std::string& name)
{
    // The pointer and name go in before the alarm is set, because the handler reads both; the
    // alarm is cancelled before the pointer is cleared. Without -timeout the first call is
    // alarm(0) too, so no limit applies.
    g_current = &input;
    g_crashName = name;
    alarm(g_timeoutSeconds);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    alarm(0);
    g_current = nullptr;
}

// A few byte-level changes: flips, inserts, removals, a repeated slice, or a splice of another input.
Input mutated(const std::vector<Input>& inputs, std::mt19937& random)
{
    // The modulo needs at least one input; main returns before the mutation loop when there is
    // none.
    Input out = inputs[random() % inputs.size()];
    const int changes = 1 + int(random() % kMaxMutationsPerRun);
    for (int i = 0; i < changes; ++i) {
        // Drawn anew for each change, because the size may have changed. It is the index of an
        // existing byte, or 0 for an empty input, which is still a valid insert position.
        const size_t at = out.empty() ? 0 : random() % out.size();
        switch (random() % 5) {
        case 0:
            if (!out.empty())
                out[at] ^= uint8_t(1u << (random() % 8));
            break;
        case 1:
            out.insert(out.begin() + std::ptrdiff_t(at), uint8_t(random()));
            break;
        case 2:
            if (!out.empty())
                out.erase(out.begin() + std::ptrdiff_t(at));
            break;
        case 3:
            if (!out.empty() && out.size() < kMaxMutatedBytes) {
                // Keeps the slice inside the buffer: with 100 bytes and at = 90, ten remain, so
                // the length is 1 to 10; far from the end it is 1 to 64.
                const size_t length = 1 + random() % std::min<size_t>(out.size() - at, 64);
                // A separate copy, since a vector can't insert a range of its own elements.
                const Input slice(out.begin() + std::ptrdiff_t(at), out.begin() + std::ptrdiff_t(at + length));
                out.insert(out.begin() + std::ptrdiff_t(random() % (out.size() + 1)), slice.begin(), slice.end());
            }
            break;
        default: {
            const Input& other = inputs[random() % inputs.size()];
            const size_t from = other.empty() ? 0 : random() % other.size();
            // Keeps the bytes before at and appends the other's tail: at = 4 with an 8-byte input
            // cut from 6 gives 4 + 2 = 6 bytes.
            out.resize(at);
            out.insert(out.end(), other.begin() + std::ptrdiff_t(from), other.end());
            break;
        }
        }
    }
    if (out.size() > kMaxMutatedBytes)
        out.resize(kMaxMutatedBytes);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before the options are read, since it gets pointers to argc and argv and may change
    // them.
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    __sanitizer_set_death_callback(saveCurrentInput);
    std::signal(SIGALRM, onSlowInput);
    double seconds = 0;
    unsigned seed = std::random_device{}();
    std::vector<Input> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (startsWith(arg, kTimeOption))
            seconds = std::atof(valueOf(arg, kTimeOption));
        else if (startsWith(arg, kSeedOption))
            seed = unsigned(std::strtoul(valueOf(arg, kSeedOption), nullptr, 10));
        else if (startsWith(arg, kTimeoutOption))
            g_timeoutSeconds = unsigned(std::strtoul(valueOf(arg, kTimeoutOption), nullptr, 10));
        // Also skips the options handled above, so that none of them is opened as a file.
        if (startsWith(arg, "-"))
            continue;
        const std::filesystem::path path(arg);
        if (std::filesystem::is_directory(path)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            // Directory order is unspecified; sorting keeps the input numbers, and what a given
            // seed picks, the same from one start to the next.
            std::sort(files.begin(), files.end());
            for (const auto& file : files)
                if (!readInput(file, inputs))
                    return 1;
        } else if (!readInput(path, inputs)) {
            return 1;
        }
    }
    for (size_t i = 0; i < inputs.size(); ++i)
        run(inputs[i], "crash-input-" + std::to_string(i));
    std::printf("%zu inputs ran\n", inputs.size());
    if (seconds <= 0 || inputs.empty())
        return 0;

    std::mt19937 random(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        const Input input = mutated(inputs, random);
        // The third mutated run with seed 7 is named crash-7-2.
        run(input, "crash-" + std::to_string(seed) + "-" + std::to_string(runs));
        ++runs;
    }
    std::printf("%ld mutated inputs ran (seed %u)\n", runs, seed);
    return 0;
}

/*
 * Measures how a piece of work divides its CPU time among phases by sampling its call stack. While
 * the work runs, a timer signal stores raw return addresses in a buffer allocated beforehand. Only
 * after the timer has stopped are the addresses turned into function names, with dladdr and the
 * output of nm, and each stack handed to the caller's classifier. The buffer is reached through a
 * global, so only one run may be active at a time.
 */
#include "bench/PhaseSampler.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace {

// Includes the two signal frames that Run skips, so at most 46 frames of real code remain; deeper
// stacks lose their outermost callers.
constexpr int kDepth = 48;
// At one sample per millisecond this covers 200 seconds of CPU time; later samples are dropped.
constexpr size_t kMaxSamples = 200000;

struct Samples {
    void* frames[kMaxSamples][kDepth];
    int depth[kMaxSamples];
    std::atomic<size_t> count{0};
};
Samples* gSamples = nullptr;

void OnProfile(int) {
    // The signal may land between a failed call and the code that reads its errno, so the value is
    // put back at the end.
    const int saved = errno;
    const size_t i = gSamples->count.load(std::memory_order_relaxed);
    if (i < kMaxSamples) {
        gSamples->depth[i] = backtrace(gSamples->frames[i], kDepth);
        // Raised only after the record is filled, so the count covers finished samples.
        gSamples->count.store(i + 1, std::memory_order_relaxed);
    }
    errno = saved;
}

// Every function of a file with its start address, from `nm` (the hidden ones included).
struct SymbolTable {
    std::map<uintptr_t, std::string> byAddress;
    bool relative = true;  // a position-independent file: addresses count from its load base
    explicit SymbolTable(const std::string& file) {
        {
            std::ifstream elf(file, std::ios::binary);
            unsigned char header[18] = {};
            elf.read(reinterpret_cast<char*>(header), sizeof header);
            // The file type is at offset 16 of an ELF header. The buffer starts zeroed, so an
            // unreadable file counts as not relative.
            relative = header[16] == 3;  // ET_DYN
        }
        char tmpl[] = "/tmp/phase-nm-XXXXXX";
        const int fd = ::mkstemp(tmpl);
        if (fd < 0)
            return;
        ::close(fd);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, tmpl, O_WRONLY | O_TRUNC, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {"nm", "-C", "--defined-only", file};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        // The pointers refer to the strings in args, which must stay unchanged until the spawn is
        // done.
        argv.push_back(nullptr);
        pid_t pid = 0;
        int status = 0;
        if (posix_spawnp(&pid, "nm", &actions, nullptr, argv.data(), environ) == 0)
            ::waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        std::ifstream in(tmpl);
        std::string line;
        while (std::getline(in, line)) {
            // A line has 16 hex digits, a space, the type letter at 17, a space and the name from
            // 19: "0000000000001139 T main" stores main under 0x1139. Only code and weak symbols
            // are kept.
            if (line.size() < 20 || (line[17] != 't' && line[17] != 'T' && line[17] != 'W' && line[17] != 'w'))
                continue;
            byAddress[std::stoull(line.substr(0, 16), nullptr, 16)] = line.substr(19);
        }
        ::unlink(tmpl);
    }
    // Takes the last function that starts at or before the offset: with starts at 0x1000 and
    // 0x1200, 0x11FF belongs to the first. Sizes aren't known, so an address past the last
    // function still gets its name.
    std::string Find(uintptr_t offset) const {
        auto it = byAddress.upper_bound(offset);
        return it == byAddress.begin() ? std::string() : std::prev(it)->second;
    }
};

} // namespace

// Needs at least one phase. The shares add up to 1, or are all 0 when the pass was too short for a
// sample. Time spent sleeping isn't counted, since the timer runs on CPU time.
std::vector<double> PhaseSampler::Run(const std::function<void()>& pass, size_t phases, const Classifier& classify) {
    auto samples = std::make_unique<Samples>();
    gSamples = samples.get();
    void* warm[4];
    backtrace(warm, 4);  // the first call loads the unwinder: not in a signal handler
    struct sigaction action {}, previous{};
    action.sa_handler = OnProfile;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPROF, &action, &previous);
    itimerval every{{0, 1000}, {0, 1000}}, off{};
    setitimer(ITIMER_PROF, &every, nullptr);
    pass();
    // The timer stops before the old handler returns, because the default action of SIGPROF ends
    // the process.
    setitimer(ITIMER_PROF, &off, nullptr);
    sigaction(SIGPROF, &previous, nullptr);

    std::map<std::string, std::unique_ptr<SymbolTable>> tables;
    // Names are cached by address and tables by file, so nm runs once per file however many
    // samples hit it.
    std::map<void*, Frame> named;
    std::vector<double> counts(phases, 0);
    const size_t n = samples->count.load();
    for (size_t i = 0; i < n; ++i) {
        std::vector<Frame> stack;
        // The handler's own frame and the signal trampoline come first: the interrupted
        // function is the next.
        for (int k = 2; k < samples->depth[i]; ++k) {
            void* address = samples->frames[i][k];
            auto found = named.find(address);
            if (found == named.end()) {
                Frame f;
                Dl_info info{};
                if (dladdr(address, &info) && info.dli_fname) {
                    f.file = info.dli_fname;
                    auto& table = tables[f.file];
                    if (!table)
                        table = std::make_unique<SymbolTable>(f.file);
                    const uintptr_t base = table->relative ? reinterpret_cast<uintptr_t>(info.dli_fbase) : 0;
                    // A return address points past its call, which may be the function's last
                    // instruction; stepping back one byte keeps it inside the caller.
                    f.function = table->Find(reinterpret_cast<uintptr_t>(address) - 1 - base);
                    if (f.function.empty() && info.dli_sname) {
                        int status = 0;
                        std::unique_ptr<char, void (*)(void*)> plain(
                            abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), std::free);
                        // Plain C names don't demangle and are used as they are.
                        f.function = status == 0 ? plain.get() : info.dli_sname;
                    }
                }
                found = named.emplace(address, f).first;
            }
            stack.push_back(found->second);
        }
        // An answer beyond the range counts for the last phase: with 4 phases, 9 becomes 3.
        counts[std::min(classify(stack), phases - 1)] += 1;
    }
    gSamples = nullptr;
    std::vector<double> shares(phases, 0);
    for (size_t p = 0; p < phases; ++p)
        shares[p] = n ? counts[p] / double(n) : 0;
    return shares;
}

} // namespace bench

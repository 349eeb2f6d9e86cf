// The output stream: SDL's audio subsystem, or the test sink, or none. The callback runs on
// SDL's thread and touches only the queues under the mixer's lock.
#include "quicktime/playback/Output.h"
#include "quicktime/Playback.h"

#include <SDL.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <type_traits>
#include <mutex>
#include <vector>

namespace vardo::qt::playback::output {
namespace {

enum class Kind { device, sink, none };

// SDL is opened by its stable interface's name at the first playback with sound, not linked:
// with the libraries behind it, it would cost every program of the layer at each start.
struct SDLAudio {
    decltype(&SDL_InitSubSystem) InitSubSystem;
    decltype(&SDL_QuitSubSystem) QuitSubSystem;
    decltype(&SDL_GetError) GetError;
    decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
    decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
    decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
};

// Null when SDL cannot be opened; never closed (its threads may run until the process ends).
const SDLAudio* SDLCalls() {
    static std::once_flag once;
    static SDLAudio calls{};
    static const SDLAudio* loaded = nullptr;
    std::call_once(once, [] {
        void* library = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return;
        auto find = [library](auto& call, const char* name) {
            call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(::dlsym(library, name));
            return call != nullptr;
        };
        if (find(calls.InitSubSystem, "SDL_InitSubSystem") && find(calls.QuitSubSystem, "SDL_QuitSubSystem") &&
            find(calls.GetError, "SDL_GetError") && find(calls.OpenAudioDevice, "SDL_OpenAudioDevice") &&
            find(calls.CloseAudioDevice, "SDL_CloseAudioDevice") &&
            find(calls.PauseAudioDevice, "SDL_PauseAudioDevice"))
            loaded = &calls;
    });
    return loaded;
}

struct Queue {
    std::vector<float> samples;
    size_t head = 0;  // first unplayed sample
    UInt64 played = 0;
    // The device plays what one callback took over the following buffer's time: the count
    // before that callback and what it took of this queue.
    UInt64 playedBefore = 0;
    size_t lastTaken = 0;
    size_t Frames(UInt16 channels) const { return (samples.size() - head) / channels; }
};

struct State {
    std::mutex lock;
    Kind kind = Kind::device;
    UInt32 sinkRate = 0;
    UInt16 sinkChannels = 0;
    bool open = false;
    bool failed = false;  // opening failed once: the process plays silently from then on
    Format format;
    SDL_AudioDeviceID device = 0;
    std::map<int, Queue> queues;
    int nextId = 1;
    std::chrono::steady_clock::time_point lastDrain{};  // the device's latest callback

    ~State() { CloseLocked(); }
    void CloseLocked() {
        if (device) {
            SDLCalls()->CloseAudioDevice(device);
            SDLCalls()->QuitSubSystem(SDL_INIT_AUDIO);
            device = 0;
        }
        open = false;
    }
};

State& TheState() {
    static auto* state = new State;  // never destroyed: playback may be stopped at exit
    return *state;
}

void DrainLocked(State& s, float* out, size_t frames) {
    const UInt16 ch = s.format.channels;
    std::fill(out, out + frames * ch, 0.0f);
    for (auto& [id, q] : s.queues) {
        size_t n = std::min(frames, q.Frames(ch));
        const float* from = q.samples.data() + q.head;
        for (size_t i = 0; i < n * ch; ++i)
            out[i] += from[i];
        q.head += n * ch;
        q.playedBefore = q.played;
        q.lastTaken = n;
        q.played += n;
        if (q.head > 65536 && q.head * 2 > q.samples.size()) {
            q.samples.erase(q.samples.begin(), q.samples.begin() + long(q.head));
            q.head = 0;
        }
    }
}

void DeviceCallback(void*, Uint8* stream, int len) {
    // SDL's thread: nothing may escape into C.
    try {
        State& s = TheState();
        std::lock_guard g(s.lock);
        size_t frames = size_t(len) / (sizeof(float) * s.format.channels);
        DrainLocked(s, reinterpret_cast<float*>(stream), frames);
        s.lastDrain = std::chrono::steady_clock::now();
    } catch (...) {
        std::memset(stream, 0, size_t(len));
    }
}

bool OpenDeviceLocked(State& s) {
    const SDLAudio* sdl = SDLCalls();
    if (!sdl) {
        std::fprintf(stderr, "sound output: no SDL library (libSDL2-2.0.so.0); movies play silently\n");
        return false;
    }
    if (sdl->InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "sound output: no audio driver (%s); movies play silently\n", sdl->GetError());
        return false;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = DeviceCallback;
    SDL_AudioDeviceID dev = sdl->OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (!dev) {
        std::fprintf(stderr, "sound output: no audio device (%s); movies play silently\n", sdl->GetError());
        sdl->QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    s.device = dev;
    s.format = {UInt32(have.freq), UInt16(have.channels)};
    return true;
}

} // namespace

bool Open(Format* format) {
    State& s = TheState();
    bool startDevice = false;
    {
        std::lock_guard g(s.lock);
        if (!s.open && !s.failed) {
            switch (s.kind) {
            case Kind::none:
                s.failed = true;
                break;
            case Kind::sink:
                s.format = {s.sinkRate, s.sinkChannels};
                s.open = true;
                break;
            case Kind::device:
                s.open = OpenDeviceLocked(s);
                s.failed = !s.open;
                startDevice = s.open;
                break;
            }
        }
        if (format)
            *format = s.format;
        if (!s.open)
            return false;
    }
    // Unpaused outside the lock: the callback may start at once and takes the lock itself.
    if (startDevice)
        SDLCalls()->PauseAudioDevice(s.device, 0);
    return true;
}

int AddSource() {
    State& s = TheState();
    std::lock_guard g(s.lock);
    int id = s.nextId++;
    s.queues[id];
    return id;
}

void RemoveSource(int id) {
    State& s = TheState();
    std::lock_guard g(s.lock);
    s.queues.erase(id);
}

void Push(int id, const float* samples, size_t frames) {
    State& s = TheState();
    std::lock_guard g(s.lock);
    auto it = s.queues.find(id);
    if (it != s.queues.end())
        it->second.samples.insert(it->second.samples.end(), samples, samples + frames * s.format.channels);
}

void Flush(int id) {
    State& s = TheState();
    std::lock_guard g(s.lock);
    auto it = s.queues.find(id);
    if (it != s.queues.end())
        it->second = Queue{};
}

UInt64 Played(int id) {
    State& s = TheState();
    std::lock_guard g(s.lock);
    auto it = s.queues.find(id);
    if (it == s.queues.end())
        return 0;
    const Queue& q = it->second;
    if (s.kind != Kind::device || !s.device || !s.format.rate)
        return q.played;
    // A callback hands over a whole buffer that the device then plays in real time: counted as
    // it plays, the clock moves on smoothly between callbacks instead of in buffer-sized
    // jumps, and never past what the callback took.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.lastDrain).count();
    const double playing = std::max(0.0, elapsed) * s.format.rate;
    return q.playedBefore + std::min<UInt64>(q.lastTaken, UInt64(playing));
}

size_t Queued(int id) {
    State& s = TheState();
    std::lock_guard g(s.lock);
    auto it = s.queues.find(id);
    return it == s.queues.end() || !s.format.channels ? 0 : it->second.Frames(s.format.channels);
}

void Drain(float* out, size_t frames) {
    State& s = TheState();
    std::lock_guard g(s.lock);
    DrainLocked(s, out, frames);
}

} // namespace vardo::qt::playback::output

namespace vardo::qt::playback {

namespace {
void Choose(output::Kind kind, UInt32 rate, UInt16 channels) {
    auto& s = output::TheState();
    SDL_AudioDeviceID device = 0;
    {
        std::lock_guard g(s.lock);
        device = s.device;
        s.device = 0;
        s.open = false;
    }
    // Closed outside the lock: closing waits for a callback that may be waiting for it.
    if (device) {
        output::SDLCalls()->CloseAudioDevice(device);
        output::SDLCalls()->QuitSubSystem(SDL_INIT_AUDIO);
    }
    std::lock_guard g(s.lock);
    s.kind = kind;
    s.sinkRate = rate;
    s.sinkChannels = channels;
    s.failed = false;
    s.queues.clear();
    s.format = {};
}
} // namespace

void UseDeviceOutput() { Choose(output::Kind::device, 0, 0); }
void UseTestSink(UInt32 rate, UInt16 channels) { Choose(output::Kind::sink, rate, channels); }
void UseNoOutput() { Choose(output::Kind::none, 0, 0); }

std::vector<float> PlayTestSink(size_t frames) {
    auto& s = output::TheState();
    std::lock_guard g(s.lock);
    if (!s.open || s.kind != output::Kind::sink)
        return {};
    std::vector<float> out(frames * s.format.channels);
    output::DrainLocked(s, out.data(), frames);
    return out;
}

bool OutputOpen() {
    auto& s = output::TheState();
    std::lock_guard g(s.lock);
    return s.open;
}

} // namespace vardo::qt::playback

// Playing a movie in a window: a 640x480 30 fps motion-JPEG clip with 16-bit PCM sound (60 s,
// made by ffmpeg) in a window with a movie controller, idled by the timer centre, its sound to
// SDL's dummy driver, on an X display (Xvfb through xvfb-run when no display is set, xcb).
// Frames drawn and dropped per second and CPU time per second of playback, beside two anchors
// on the same display, run interleaved with it, medians of several runs:
// - a bare Qt widget decoding each frame with libjpeg-turbo into a QImage painted from a
//   precise 30 Hz QTimer (picture only), compared with ours played silent (its sound track
//   disabled) so that both sides do the same work; ours with sound is measured too;
// - `ffplay -autoexit -loglevel error clip.avi` with SDL_AUDIODRIVER=dummy.
// Target: no frame dropped, at most 20% of one core, silent within 1.3x of the bare widget's CPU.
//
//   playback_bench [--runs N] [--seconds S]
//
// Each player runs in its own process (this program again, with --ours or --widget), so each
// one's CPU time is its own and every process starts cold.
#include "library/Foundation/TimerCenter.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/MacWindows.h"
#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieController.h"
#include "quicktime/MovieImport.h"
#include "quicktime/Playback.h"
#include "testing/support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <turbojpeg.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kWidth = 640, kHeight = 480, kFps = 30;

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What one run of a player measured over its playback.
struct Result {
    double seconds = 0;    // wall time of the playback
    double cpu = 0;        // CPU seconds of the playback (every thread)
    double frames = 0;     // frames drawn
    double dropped = 0;    // frames passed over
    double paints = 0;     // paint passes of the window
    double processCpu = 0; // CPU seconds of the whole process, start-up included
};

void Report(const Result& r) {
    std::printf("RESULT %.6f %.6f %.0f %.0f %.0f\n", r.seconds, r.cpu, r.frames, r.dropped,
                r.paints);
    std::fflush(stdout);
}

// --- ours: the real layer, a window with a movie controller idled by the timer centre
struct Ours {
    MovieController mc = nullptr;
    Movie movie = nullptr;
    WindowRef window = nullptr;
    bool started = false;
};

void Tick(const void* owner, unsigned long) {
    auto* o = static_cast<const Ours*>(owner);
    // As a movie box idles its controller: the window's port current, origin at 0,0.
    SetPortWindowPort(o->window);
    MCIdle(o->mc);
    if (o->started && GetMovieRate(o->movie) == 0)
        QuitApplicationEventLoop();
}

class PaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++count;
        return false;
    }
    long count = 0;
};

int RunOurs(const char* clip, bool silent) {
    vardo::hit::InitializeUserInterface();
    if (EnterMovies() != noErr)
        return 1;
    Ours o;
    if (vardo::qt::movieimport::ImportFileAsMovie(clip, 0, &o.movie) != noErr || !o.movie) {
        std::fprintf(stderr, "cannot open %s\n", clip);
        return 1;
    }
    // Silent: the picture alone, as the bare widget plays it.
    for (long i = 1; silent; ++i) {
        Track t = GetMovieIndTrackType(o.movie, i, SoundMediaType, movieTrackMediaType);
        if (!t)
            break;
        SetTrackEnabled(t, false);
    }
    const Rect content{40, 40, short(40 + kHeight + kControllerBarHeight), short(40 + kWidth)};
    if (CreateNewWindow(kDocumentWindowClass, 0, &content, &o.window) != noErr)
        return 1;
    SetPortWindowPort(o.window);
    SetMovieGWorld(o.movie, GetWindowPort(o.window), nullptr);
    const Rect at{0, 0, 0, 0};
    o.mc = NewMovieController(o.movie, &at, mcTopLeftMovie);
    ShowWindow(o.window);
    MCDraw(o.mc, o.window);
    PaintCounter paints;
    static_cast<QWidget*>(vardo::hit::WindowQWidget(o.window))->installEventFilter(&paints);
    QApplication::processEvents();

    TimerCenter centre;
    centre.Init(true);
    centre.AddObserver(&o, Tick);
    const double cpu0 = CpuSeconds(RUSAGE_SELF), t0 = Now();
    const long paints0 = paints.count;
    MCDoAction(o.mc, mcActionPrerollAndPlay,
               reinterpret_cast<void*>(intptr_t(GetMoviePreferredRate(o.movie))));
    o.started = true;
    RunApplicationEventLoop();
    Result r;
    r.seconds = Now() - t0;
    r.cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    const auto stats = vardo::qt::playback::StatsOf(o.movie);
    r.frames = double(stats.framesShown);
    r.dropped = double(stats.framesSkipped);
    r.paints = double(paints.count - paints0);
    centre.RemoveObserver(&o);
    Report(r);
    return 0;
}

// --- the bare widget: libjpeg-turbo into a QImage, painted from a precise 30 Hz timer
struct Frame {
    off_t offset;
    size_t size;
};

UInt32 LE32(const unsigned char* p) {
    return UInt32(p[0]) | UInt32(p[1]) << 8 | UInt32(p[2]) << 16 | UInt32(p[3]) << 24;
}

// The video chunks of the AVI's 'movi' list, in order.
std::vector<Frame> VideoFrames(int fd) {
    std::vector<Frame> frames;
    const off_t end = lseek(fd, 0, SEEK_END);
    std::vector<std::pair<off_t, off_t>> lists{{12, end}}; // inside RIFF 'AVI '
    while (!lists.empty()) {
        auto [at, stop] = lists.back();
        lists.pop_back();
        std::vector<std::pair<off_t, off_t>> inner;
        while (at + 8 <= stop) {
            unsigned char head[12];
            if (pread(fd, head, sizeof head, at) < 8)
                break;
            const UInt32 size = LE32(head + 4);
            if (std::memcmp(head, "LIST", 4) == 0)
                inner.emplace_back(at + 12, std::min<off_t>(stop, at + 8 + size));
            else if (head[2] == 'd' && (head[3] == 'c' || head[3] == 'b'))
                frames.push_back(Frame{at + 8, size});
            at += 8 + size + (size & 1);
        }
        lists.insert(lists.end(), inner.rbegin(), inner.rend());
    }
    return frames;
}

class BareWidget : public QWidget {
public:
    BareWidget(int fd, std::vector<Frame> frames)
        : fFd(fd), fFrames(std::move(frames)), fImage(kWidth, kHeight, QImage::Format_RGB32),
          fJpeg(tjInitDecompress()) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        resize(kWidth, kHeight);
        fTimer.setTimerType(Qt::PreciseTimer);
        fTimer.setSingleShot(true);
        QObject::connect(&fTimer, &QTimer::timeout, [this] { Tick(); });
    }
    ~BareWidget() override { tjDestroy(fJpeg); }

    void Start() {
        fClock.start();
        Show(0);
        Arm();
    }
    long shown = 0, dropped = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).drawImage(0, 0, fImage);
    }

public:
    long paints = 0;

private:
    void Tick() {
        const long due = long(fClock.nsecsElapsed() * kFps / 1000000000LL);
        if (due >= long(fFrames.size())) {
            fTimer.stop();
            QApplication::quit();
            return;
        }
        if (due > fLast) {
            dropped += due - fLast - 1;
            Show(due);
        }
        Arm();
    }
    // 30 Hz on the frames' own times: the timer aims at the next frame's start.
    void Arm() {
        const qint64 next = (fLast + 1) * 1000000000LL / kFps;
        const qint64 left = next - fClock.nsecsElapsed();
        fTimer.start(int(std::max<qint64>(0, (left + 999999) / 1000000)));
    }
    void Show(long n) {
        fLast = n;
        const Frame& f = fFrames[size_t(n)];
        fBytes.resize(f.size);
        if (pread(fFd, fBytes.data(), f.size, f.offset) != ssize_t(f.size))
            return;
        if (tjDecompress2(fJpeg, fBytes.data(), f.size, fImage.bits(), kWidth,
                          int(fImage.bytesPerLine()), kHeight, TJPF_BGRX, 0) == 0)
            ++shown;
        update();
    }

    int fFd;
    std::vector<Frame> fFrames;
    std::vector<unsigned char> fBytes;
    QImage fImage;
    tjhandle fJpeg;
    QTimer fTimer;
    QElapsedTimer fClock;
    long fLast = -1;
};

int RunWidget(const char* clip) {
    static int argc = 1;
    static char name[] = "playback_bench";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const int fd = open(clip, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    BareWidget w(fd, VideoFrames(fd));
    w.move(40, 40);
    w.show();
    QApplication::processEvents();
    const double cpu0 = CpuSeconds(RUSAGE_SELF), t0 = Now();
    const long paints0 = w.paints;
    w.Start();
    app.exec();
    Result r;
    r.seconds = Now() - t0;
    r.cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    r.frames = double(w.shown);
    r.dropped = double(w.dropped);
    r.paints = double(w.paints - paints0);
    close(fd);
    Report(r);
    return 0;
}

// --- the parent: runs each player as its own process
std::string Self() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// Runs argv to its end; its RESULT line (when it prints one) and its whole CPU time.
bool Run(const std::vector<std::string>& args, Result* out) {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const double t0 = Now();
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipefd[1]);
    std::string text;
    if (spawned == 0) {
        char buf[4096];
        for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;)
            text.append(buf, size_t(n));
    }
    close(pipefd[0]);
    if (spawned != 0)
        return false;
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    const double wall = Now() - t0;
    *out = Result{};
    out->processCpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                      double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    const size_t at = text.find("RESULT ");
    if (at == std::string::npos) {
        // A program that reports nothing (ffplay): its whole run is the playback.
        out->seconds = wall;
        out->cpu = out->processCpu;
        out->frames = out->dropped = out->paints = -1;
    } else if (std::sscanf(text.c_str() + at, "RESULT %lf %lf %lf %lf %lf", &out->seconds,
                           &out->cpu, &out->frames, &out->dropped, &out->paints) != 5) {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty())
        return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Series {
    const char* name;
    std::vector<Result> runs;
};

void PrintRow(const char* name, const Result& r) {
    auto perSecond = [&](double x) {
        return x < 0 ? std::string("-") : std::to_string(x / r.seconds).substr(0, 6);
    };
    std::printf("%-22s %8.2f %10s %10s %10s %9.1f%% %12.1f%%\n", name, r.seconds,
                perSecond(r.frames).c_str(), perSecond(r.dropped).c_str(),
                perSecond(r.paints).c_str(), 100 * r.cpu / r.seconds,
                100 * r.processCpu / r.seconds);
}

int Orchestrate(int runs, double seconds) {
    vardo::test::TempFolder folder("vardo-playback-bench");
    const std::string clip = folder.Path("clip.avi");
    vardo::test::CameraClip spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.fps = kFps;
    spec.seconds = seconds;
    spec.sampleRate = 44100;
    spec.channels = 2;
    std::string log;
    if (!vardo::test::MakeCameraClip(clip, spec, &log)) {
        std::fprintf(stderr, "ffmpeg could not make the clip: %s\n", log.c_str());
        return 1;
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    const std::string self = Self();
    Series ours{"ours (window + MC)", {}}, quiet{"ours silent", {}}, widget{"bare Qt widget", {}},
        ffplay{"ffplay", {}};
    std::printf(
        "display %s, clip %.0f s 640x480 30 fps motion-JPEG, PCM 16-bit 44.1 kHz stereo, %d runs\n",
        std::getenv("DISPLAY"), seconds, runs);
    std::printf("%-22s %8s %10s %10s %10s %10s %13s\n", "player", "seconds", "frames/s",
                "dropped/s", "paints/s", "cpu/s", "process cpu/s");
    for (int i = 0; i < runs; ++i) {
        Result r;
        if (!Run({self, "--ours", clip}, &r)) {
            std::fprintf(stderr, "ours failed\n");
            return 1;
        }
        ours.runs.push_back(r);
        PrintRow(ours.name, r);
        if (!Run({self, "--ours-silent", clip}, &r)) {
            std::fprintf(stderr, "ours silent failed\n");
            return 1;
        }
        quiet.runs.push_back(r);
        PrintRow(quiet.name, r);
        if (!Run({self, "--widget", clip}, &r)) {
            std::fprintf(stderr, "the bare widget failed\n");
            return 1;
        }
        widget.runs.push_back(r);
        PrintRow(widget.name, r);
        if (!Run({"ffplay", "-autoexit", "-loglevel", "error", clip}, &r)) {
            std::fprintf(stderr, "ffplay failed\n");
            return 1;
        }
        ffplay.runs.push_back(r);
        PrintRow(ffplay.name, r);
        std::fflush(stdout);
    }
    std::printf("medians:\n");
    Result med[4];
    Series* all[] = {&ours, &widget, &ffplay, &quiet};
    for (int s = 0; s < 4; ++s) {
        auto pick = [&](double Result::*field, bool perSecond) {
            std::vector<double> v;
            for (const Result& r : all[s]->runs)
                v.push_back(perSecond && r.*field >= 0 ? r.*field / r.seconds : r.*field);
            return Median(v);
        };
        // Medians of the per-second figures, shown over a one-second span.
        med[s].seconds = 1;
        med[s].frames = pick(&Result::frames, true);
        med[s].dropped = pick(&Result::dropped, true);
        med[s].paints = pick(&Result::paints, true);
        std::vector<double> cpu, process;
        for (const Result& r : all[s]->runs) {
            cpu.push_back(r.cpu / r.seconds);
            process.push_back(r.processCpu / r.seconds);
        }
        med[s].cpu = Median(cpu);
        med[s].processCpu = Median(process);
        PrintRow(all[s]->name, med[s]);
    }
    std::printf(
        "cpu ours silent / bare widget: %.2f (target <= 1.3); ours with sound / bare widget: %.2f; "
        "ours / ffplay: %.2f; ours: %.1f%% of a core (target <= 20%%), %.2f frames dropped per second "
        "(target 0)\n",
        med[3].cpu / med[1].cpu, med[0].cpu / med[1].cpu, med[0].cpu / med[2].cpu, 100 * med[0].cpu,
        med[0].dropped);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--ours") == 0)
        return RunOurs(argv[2], false);
    if (argc == 3 && std::strcmp(argv[1], "--ours-silent") == 0)
        return RunOurs(argv[2], true);
    if (argc == 3 && std::strcmp(argv[1], "--widget") == 0)
        return RunWidget(argv[2]);
    int runs = 3;
    double seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(1.0, std::atof(argv[i + 1]));
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        // No display: the same program under a fresh X server of its own.
        const std::string self = Self();
        std::vector<std::string> args{"xvfb-run", "-a", "-s", "-screen 0 1280x800x24", self};
        for (int i = 1; i < argc; ++i)
            args.emplace_back(argv[i]);
        std::vector<char*> v;
        for (std::string& a : args)
            v.push_back(a.data());
        v.push_back(nullptr);
        execvp("xvfb-run", v.data());
        std::perror("xvfb-run");
        return 1;
    }
    return Orchestrate(runs, seconds);
}

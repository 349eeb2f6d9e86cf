// The camera asks again while an import runs, over both doors (the simulated camera's module as
// a USB camera, Skyhook for a network camera), as real processes: a second request while the
// first is under way, and five requests back to back, land every picture asked for exactly
// once, whole, with its sound memo, a movie the camera gives no thumbnail for among them; the hub
// hears the series end once; and TERM then ends the program at once.
#include "haulier/tests/support/PtpIpRoad.h"
#include "haulier/tests/support/RoadV2.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;

// How many pictures the roads ask for: the first request, the second asked once `when` of the
// first have landed, and each of the five requests back to back. Small, so that the suite stays
// quick; a person tries the roads at full size by setting VARDO_OVERLAP_COUNTS to
// "first,second,when,each" (say "200,50,20,1000").
struct Counts {
    int first = 30, second = 10, when = 5, each = 8;
    static Counts FromEnvironment() {
        Counts counts;
        const char* text = getenv("VARDO_OVERLAP_COUNTS");
        Counts given;
        if (text && std::sscanf(text, "%d,%d,%d,%d", &given.first, &given.second, &given.when, &given.each) == 4 &&
            given.when > 0 && given.when < given.first && given.second > 0 && given.each > 0 &&
            given.first + given.second <= 8000 && 5 * given.each <= 8000)
            counts = given;
        return counts;
    }
    int Pictures() const { return std::max(first + second, 5 * each); }
};

// The card of these roads: small pictures IMG_1001.JPG onwards, every fifth with its sound
// memo, and MOV_0020.AVI, a movie without a thumbnail the camera could place (or a movie of the
// person's own, named by VARDO_OVERLAP_MOVIE, read back by ffprobe once it has landed).
struct CardOfManyPictures {
    const Counts counts = Counts::FromEnvironment();
    static std::string Picture(int i) {
        return "IMG_" + std::to_string(1000 + i) + ".JPG";
    }
    static bool HasMemo(int i) { return i % 5 == 0; }
    static std::string Memo(int i) { return Picture(i).substr(0, 8) + ".WAV"; }
    static constexpr const char* kMovie = "MOV_0020.AVI";
    static const char* OwnMovie() { return getenv("VARDO_OVERLAP_MOVIE"); }
    void Make(const std::string& folder) const {
        for (int i = 1; i <= counts.Pictures(); ++i) {
            simcamtest::WriteAll(folder + "/" + Picture(i), NoisePicture(3000 + size_t(i % 200) * 37, UInt32(i)));
            if (HasMemo(i))
                simcamtest::WriteAll(folder + "/" + Memo(i), Noise(900 + size_t(i % 200)));
        }
        std::vector<UInt8> movie = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' ', 'J', 'U', 'N', 'K', 0, 0x10, 0, 0};
        const std::vector<UInt8> junk = Noise(0x1000);
        movie.insert(movie.end(), junk.begin(), junk.end());
        movie[4] = UInt8((movie.size() - 8) & 0xFF), movie[5] = UInt8((movie.size() - 8) >> 8);
        if (OwnMovie())
            movie = vardo::test::ReadBytes(OwnMovie());
        simcamtest::WriteAll(folder + "/" + kMovie, movie);
    }
    // The files one request of pictures `from` to `to` asks for: the pictures, their memos and,
    // with `movie`, the movie.
    static std::vector<std::string> Asked(int from, int to, bool movie = false) {
        std::vector<std::string> names;
        for (int i = from; i <= to; ++i) {
            names.push_back(Picture(i));
            if (HasMemo(i))
                names.push_back(Memo(i));
        }
        if (movie)
            names.push_back(kMovie);
        return names;
    }
};

// What the roads do the same over both doors; each door says how the camera is asked and what
// the hub heard.
class Overlap : protected CardOfManyPictures {
protected:
    virtual ~Overlap() = default;
    // The camera's selection becomes these files and it asks for it (a press of its button).
    virtual void Ask(const std::vector<std::string>& names) = 0;
    // The files under ~/Pictures by name, hidden ones left out.
    virtual std::map<std::string, std::string> Files() = 0;
    // The card's folder of pictures.
    virtual std::string Card() = 0;
    // The 'CPVS' modes the hub heard, in order ("1", "0").
    virtual std::vector<std::string> Modes() = 0;
    virtual pid_t Program() = 0;

    // Every one of these files landed whole, and nothing else.
    bool LandedOnce(const std::vector<std::string>& names) {
        const std::map<std::string, std::string> files = Files();
        return files.size() == names.size() && std::all_of(names.begin(), names.end(), [&](const std::string& name) {
                   const auto file = files.find(name);
                   return file != files.end() &&
                          vardo::test::ReadBytes(file->second) == vardo::test::ReadBytes(Card() + "/" + name);
               });
    }
    // Time enough for the files to land: the small roads' bound, and more for a full-size run.
    static std::chrono::seconds ToLand(const std::vector<std::string>& names) {
        return 120s + std::chrono::seconds(names.size() / 5);
    }
    // Since the modes `before`: the hub heard busy for each request and idle once, last.
    bool EndedOnce(size_t before, size_t requests) {
        const std::vector<std::string> modes = Modes();
        if (modes.size() < before)
            return false;
        const std::vector<std::string> since(modes.begin() + long(before), modes.end());
        return std::count(since.begin(), since.end(), "1") == long(requests) &&
               std::count(since.begin(), since.end(), "0") == 1 && since.back() == "0";
    }
    // TERM ends the program at once (within its end's own bound).
    bool EndsOnTerm() {
        const pid_t program = Program();
        return program > 0 && kill(program, SIGTERM) == 0 && WaitFor([&] { return kill(program, 0) != 0; }, 20s);
    }
    static std::string Join(const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& name : names)
            text += name + " ";
        return text;
    }

    // The files of the requests (`modes` the hub's modes before them) all land once, the series
    // ends once, and TERM then ends the program; nothing more lands and the hub hears no more.
    void AllLandOnceTheSeriesEndsOnceThenTermEnds(const std::vector<std::string>& all, size_t modes, size_t requests) {
        EXPECT_TRUE(WaitFor([&] { return LandedOnce(all) && EndedOnce(modes, requests); }, ToLand(all)))
            << Files().size() << " of " << all.size() << " files landed; modes " << Join(Modes());
        if (OwnMovie()) {
            const std::map<std::string, std::string> files = Files();
            const auto movie = files.find(kMovie);
            EXPECT_TRUE(movie != files.end() && vardo::test::RunCommand({"ffprobe", "-v", "error", movie->second}).ok());
        }
        EXPECT_TRUE(EndsOnTerm());
        EXPECT_TRUE(LandedOnce(all));
        EXPECT_TRUE(EndedOnce(modes, requests)) << Join(Modes());
    }

    // The first request's pictures with their memos and the movie; when some have landed, the
    // pictures after them.
    void TwoRequestsThatOverlap() {
        const size_t before = Modes().size();
        const std::vector<std::string> first = Asked(1, counts.first, true),
                                       second = Asked(counts.first + 1, counts.first + counts.second);
        Ask(first);
        ASSERT_TRUE(WaitFor([&] { return Files().size() >= size_t(counts.when); }, 120s));
        ASSERT_LT(Files().size(), first.size()) << "the first request was over before the second came";
        Ask(second);
        std::vector<std::string> all = first;
        all.insert(all.end(), second.begin(), second.end());
        AllLandOnceTheSeriesEndsOnceThenTermEnds(all, before, 2);
    }
    // Five requests of the same size, each asked as soon as the program has read the last one's list
    // (their memos with them, the movie in the third).
    void FiveRequestsBackToBack() {
        const size_t before = Modes().size();
        std::vector<std::string> all;
        for (int r = 0; r < 5; ++r) {
            const std::vector<std::string> names = Asked(r * counts.each + 1, r * counts.each + counts.each, r == 2);
            Ask(names);
            all.insert(all.end(), names.begin(), names.end());
        }
        AllLandOnceTheSeriesEndsOnceThenTermEnds(all, before, 5);
    }
};

// Over USB: the camera's module serves the card through the device host.
class OverlapOverUsb : public RoadV2, protected Overlap {
protected:
    void SetUp() override {
        simcamtest::MakeCard(dir / "card");
        Make(CardFolder());
        RoadV2::SetUp();
        if (HasFatalFailure())
            return;
        // The camera's handles by name, read once.
        const std::vector<UInt8> list = PassIn(camera, 0x1007, {0xFFFFFFFF, 0, 0});
        for (UInt32 i = 0; list.size() >= 4 && i < LE32(list.data()) && 8 + 4 * size_t(i) <= list.size(); ++i) {
            const UInt32 h = LE32(list.data() + 4 + 4 * i);
            const std::vector<UInt8> info = PassIn(camera, 0x1008, {h});
            std::string name;
            for (size_t c = 0; info.size() >= 53 && c + 1 < info[52] && 53 + 2 * c < info.size(); ++c)
                name += char(info[53 + 2 * c]);
            handles[name] = h;
        }
        hub = StartHub();
        ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    }
    void Ask(const std::vector<std::string>& names) override {
        std::string select = "select 1";
        for (const std::string& name : names) {
            char hex[16];
            std::snprintf(hex, sizeof hex, " %X", unsigned(handles[name]));
            select += hex;
        }
        simcamtest::SendControl(control, select);
        const size_t lists = Journal("9029").size();
        Request(1, 0);
        // The next press comes once the program has read this one's list.
        ASSERT_TRUE(WaitFor([&] { return Journal("9029").size() > lists; })) << Record();
    }
    std::map<std::string, std::string> Files() override { return FilesByName(false); }
    std::string Card() override { return CardFolder(); }
    std::vector<std::string> Modes() override {
        std::vector<std::string> modes;
        for (const std::string& event : HubEvents())
            if (event.starts_with("CPVS "))
                modes.push_back(event.substr(5));
        return modes;
    }
    pid_t Program() override { return ProgramPid(); }
    std::map<std::string, UInt32> handles;
};

TEST_F(OverlapOverUsb, TwoRequestsThatOverlapLandEveryPictureOnceAndTheSeriesEndsOnce) { TwoRequestsThatOverlap(); }

TEST_F(OverlapOverUsb, FiveRequestsBackToBackLandEveryPictureOnceAndTheSeriesEndsOnce) { FiveRequestsBackToBack(); }

// TERM ends the program at once whatever it is doing: waiting for the camera to ask, in the
// middle of an import, or with its alert up over a picture the camera could not give (its file
// gone from the card). The last two start a hub and a program of their own, the program's output
// kept apart to read its alert.
TEST_F(OverlapOverUsb, TermEndsTheProgramAtOnceWhateverItIsDoing) {
    struct Case {
        const char* what;
        std::function<bool()> reach;  // false: the state was not reached
    };
    std::string log;
    const Case cases[] = {
        {"in the middle of an import",
         [&] {
             Ask(Asked(1, 40));
             return WaitFor([&] { return Files().size() >= 5; }) && Files().size() < Asked(1, 40).size();
         }},
        {"with its alert up",
         [&] {
             std::filesystem::remove(CardFolder() + "/" + Picture(1));
             Ask(Asked(1, 3));
             return WaitFor([&] { return vardo::test::ReadFile(log).find("Haulier: alert: ") != std::string::npos; });
         }},
    };
    // Waiting for the camera: the program the hub of SetUp started.
    EXPECT_TRUE(EndsOnTerm());
    // Each case then starts a hub of its own, beside which the test starts the program.
    kill(hub, SIGTERM);
    waitpid(hub, nullptr, 0);
    HubLeavesTheProgram();
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::rename(record, record + "." + std::to_string(++run));
        std::filesystem::remove_all(dir / "home/Pictures");
        log = dir / ("program.out." + std::to_string(run));
        hub = StartHub();
        const pid_t program = StartProgramBesideHub(log);
        ASSERT_GT(program, 0) << Record();
        ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
        ASSERT_TRUE(c.reach()) << vardo::test::ReadFile(log);
        kill(program, SIGTERM);
        int status = 0;
        EXPECT_TRUE(WaitFor([&] { return Exited(program, &status); }, 20s)) << vardo::test::ReadFile(log);
        kill(hub, SIGTERM);
        waitpid(hub, nullptr, 0);
        hub = 0;
    }
}

// Over PTP/IP: the camera in this process behind its network door, through Skyhook.
class OverlapOverPtpIp : public RoadOverPtpIp, protected Overlap {
protected:
    void MakeCardFiles() override {
        simcamtest::MakeCard(dir / "card");
        Make(dir / "card/DCIM/100VARDO");
    }
    void SetUp() override {
        RoadOverPtpIp::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(LoadSkyhook());
        hub = StartHub();
        ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    }
    void Ask(const std::vector<std::string>& names) override {
        ASSERT_TRUE(SelectOnCamera(names));
        sim->TakeOperationLog();
        sim->RaiseEvent(0xC011, {1, 0, 0});
        // The next press comes once the program has read this one's list.
        bool listed = false;
        ASSERT_TRUE(WaitFor([&] {
            for (const simcam::Operation& op : sim->TakeOperationLog())
                listed |= op.code == 0x9029;
            return listed;
        })) << Record();
    }
    std::map<std::string, std::string> Files() override { return FilesByName(false); }
    std::string Card() override { return dir / "card/DCIM/100VARDO"; }
    std::vector<std::string> Modes() override { return ModeEvents(); }
    pid_t Program() override { return ProgramPid(); }
};

TEST_F(OverlapOverPtpIp, TwoRequestsThatOverlapLandEveryPictureOnceAndTheSeriesEndsOnce) { TwoRequestsThatOverlap(); }

TEST_F(OverlapOverPtpIp, FiveRequestsBackToBackLandEveryPictureOnceAndTheSeriesEndsOnce) { FiveRequestsBackToBack(); }

} // namespace

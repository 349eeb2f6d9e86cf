// What the version-2 road tests read besides the shared fixture: the camera's journal of the
// operations it received (archive marks, progress and cancel notices), requests raised on the
// camera, the hub's record as a list of events, and the files landed under the target folder.
#pragma once

#include "haulier/tests/support/RoadFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace roadtest {

// The road with the camera's journal on (VARDO_SIMCAM_JOURNAL, set before the camera starts) and
// the photo library's record; extra pictures are put on the card by `AddToCard` in a subclass's
// SetUp before Road::SetUp starts the camera.
class RoadV2 : public Road {
protected:
    void SetUp() override {
        journal = dir / "camera.journal";
        setenv("VARDO_SIMCAM_JOURNAL", journal.c_str(), 1);
        Road::SetUp();
        lumbra = RecordThePhotoLibrary(false);
    }
    void TearDown() override {
        unsetenv("VARDO_SIMCAM_JOURNAL");
        Road::TearDown();
    }
    std::string CardFolder() const { return dir / "card/DCIM/100VARDO"; }
    // A file of the card made before the camera starts (the card is read then).
    void AddToCard(const std::string& name, const std::vector<UInt8>& bytes) {
        simcamtest::MakeCard(dir / "card");
        simcamtest::WriteAll(CardFolder() + "/" + name, bytes);
    }

    // The hub's record as its events, those it sent among them: "HLCR HlAp", "VKSI", "CPVS 1",
    // "DIWI HlAp", ..., "HLFN", "end  HlAp".
    std::vector<std::string> HubEvents() {
        std::vector<std::string> events;
        std::istringstream in(Record());
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("sent GLYM ", 0) == 0 && line.size() >= 14) {
                events.push_back(line.substr(10, 4));
            } else if (line.rfind("GLYM ", 0) == 0 && line.size() >= 9) {
                std::string event = line.substr(5, 4);
                const size_t param = line.find(" param=");
                if (param != std::string::npos && line.compare(param + 7, 4, "none") != 0)
                    event += " " + line.substr(param + 7);
                events.push_back(event);
            }
        }
        return events;
    }
    size_t CountOf(const std::vector<std::string>& events, const std::string& event) {
        return size_t(std::count(events.begin(), events.end(), event));
    }
    // The program's series are over: as many 'CPVS' 0 after 'DIWI' as requests were answered.
    bool SeriesEnded(size_t requests) {
        const std::vector<std::string> events = HubEvents();
        auto diwi = std::find_if(events.begin(), events.end(), [](const std::string& e) { return e.starts_with("DIWI"); });
        return diwi != events.end() && size_t(std::count(diwi, events.end(), "CPVS 0")) >= requests;
    }

    // The camera's journal lines of one operation ("902A 5 1", ...), in order.
    std::vector<std::string> Journal(const char* code) {
        std::vector<std::string> lines;
        std::istringstream in(vardo::test::ReadFile(journal));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(code, 0) == 0)
                lines.push_back(line);
        return lines;
    }

    // The regular files under the target folder by path relative to it (side files left out).
    std::map<std::string, std::string> Landed(const std::string& under = {}) {
        const std::filesystem::path root = under.empty() ? dir / "home/Pictures" : under;
        std::map<std::string, std::string> found;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file() && !it->path().filename().string().starts_with("._") &&
                it->path().filename() != ".localized")
                found[std::filesystem::relative(it->path(), root).string()] = it->path().string();
        return found;
    }
    bool SameAsCard(const std::string& file, const std::string& name) {
        return vardo::test::RunCommand({"cmp", "-s", CardFolder() + "/" + name, file}).ok();
    }
    std::string journal, lumbra;
};

// A picture's bytes, distinct for each seed: a JPEG start and noise (the camera serves any bytes).
inline std::vector<UInt8> NoisePicture(size_t size, UInt32 seed) {
    std::vector<UInt8> bytes(size);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = UInt8((i + seed) * 2654435761u >> 24);
    bytes[0] = 0xFF, bytes[1] = 0xD8;
    return bytes;
}

// The card of four pictures whose second is big: asked for in blocks of 64 KiB (set by the test,
// property D02E), it takes hundreds of them, so that the test acts while it is being read.
class RoadV2WithABigPicture : public RoadV2, protected CardWithABigSecondPicture {
protected:
    void SetUp() override {
        for (UInt32 i = 1; i <= kPictures; ++i)
            AddToCard(Name(i), NoisePicture(i == kBig ? 24u << 20 : 100000, i));
        RoadV2::SetUp();
    }
    // The hub started and its program ready for the camera's requests; the whole card selected
    // and asked for.
    void ImportTheCard() {
        hub = StartHub();
        ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
        ASSERT_TRUE(Select(Names()));
        Request(1, 0);
    }
    // The camera has begun a middle block of the big picture.
    bool ReadingTheBigPicture(UInt32 bigHandle) {
        const std::string begun = "901B " + std::to_string(bigHandle) + " ";
        for (const std::string& line : Journal("901B"))
            if (line.rfind(begun, 0) == 0 && line.back() == '2')
                return true;
        return false;
    }
};

} // namespace roadtest

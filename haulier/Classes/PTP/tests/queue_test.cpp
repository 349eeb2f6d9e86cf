#include "haulier/Classes/PTP/Queue.h"
#include "haulier/Classes/PTP/SortFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

TEST(HaulierQueue, FullAndEmptyCases) {
    Queue q;
    UInt32 h = 0xDEAD;
    EXPECT_EQ(q.dataIn(1), Queue::kQueueFull);  // no storage yet
    EXPECT_EQ(q.dataOut(&h), Queue::kQueueEmpty);
    EXPECT_FALSE(q.create(0));
    ASSERT_TRUE(q.create(3));
    EXPECT_EQ(q.dataIn(10), 0u);
    EXPECT_EQ(q.dataIn(11), 0u);
    EXPECT_EQ(q.dataIn(12), 0u);
    EXPECT_EQ(q.dataIn(13), Queue::kQueueFull);
    EXPECT_EQ(q.getNumData(), 3u);
    for (UInt32 want : {10u, 11u, 12u}) {
        ASSERT_EQ(q.dataOut(&h), 0u);
        EXPECT_EQ(h, want);
    }
    h = 0xDEAD;
    EXPECT_EQ(q.dataOut(&h), Queue::kQueueEmpty);
    EXPECT_EQ(h, 0xDEADu);

    // Wrapping round the ring keeps the order.
    for (UInt32 i = 0; i < 10; ++i) {
        ASSERT_EQ(q.dataIn(i), 0u);
        ASSERT_EQ(q.dataOut(&h), 0u);
        EXPECT_EQ(h, i);
    }
    ASSERT_TRUE(q.create(3));  // remaking empties it
    EXPECT_EQ(q.getNumData(), 0u);
}

TEST(HaulierQueue, TableInTakesLittleEndianWordsAndStopsWhenFull) {
    Queue q;
    ASSERT_TRUE(q.create(2));
    const UInt8 bytes[] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    UInt32 words[3];
    std::memcpy(words, bytes, sizeof bytes);
    EXPECT_EQ(q.dataTblIn(words, 0), 0u);
    EXPECT_EQ(q.dataTblIn(words, 3), Queue::kQueueFull);
    UInt32 h;
    q.dataOut(&h);
    EXPECT_EQ(h, 1u);
    q.dataOut(&h);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(Queue::swapEndian_W(0x1234), 0x3412);
    EXPECT_EQ(Queue::swapEndian_DW(0x12345678), 0x78563412u);
}

struct Entry {
    UInt32 handle;
    const char* path;
};
struct Want {
    UInt32 handle;
    UInt32 ancillary;
    UInt32 anci;
};

std::unique_ptr<objectHandleAndPathList> ListOf(std::initializer_list<Entry> entries) {
    auto list = std::make_unique<objectHandleAndPathList>();
    std::memset(list.get(), 0, sizeof *list);
    UInt32 i = 0;
    for (const Entry& e : entries) {
        list->entry[i].ObjectHandle = e.handle;
        std::strncpy(list->entry[i].Path, e.path, sizeof list->entry[i].Path - 1);
        ++i;
    }
    list->count = list->count2 = i;
    return list;
}

TEST(HaulierSortFiles, SortAndFoldTable) {
    struct Case {
        const char* name;
        std::initializer_list<Entry> in;
        std::vector<Want> out;
    } cases[] = {
        {"folders, numbers, sound folded",
         {{1, "/DCIM/101XYZAB/IMG_0005.JPG"}, {2, "/DCIM/100XYZAB/IMG_0007.JPG"}, {3, "/DCIM/100XYZAB/IMG_0007.WAV"}},
         {{2, 1, 3}, {1, 0, 0}}},
        {"sound sorted before its image still folds",
         {{3, "/DCIM/100XYZAB/IMG_0007.WAV"}, {2, "/DCIM/100XYZAB/IMG_0007.JPG"}},
         {{2, 1, 3}}},
        {"own sound recording is dropped",
         {{1, "/DCIM/100XYZAB/IMG_0001.JPG"}, {9, "/DCIM/100XYZAB/SDR_0001.WAV"}},
         {{1, 0, 0}}},
        {"sound without its image is dropped",
         {{1, "/DCIM/100XYZAB/IMG_0001.JPG"}, {8, "/DCIM/100XYZAB/IMG_0002.WAV"}},
         {{1, 0, 0}}},
        {"sound alone is dropped", {{8, "/DCIM/100XYZAB/IMG_0002.WAV"}}, {}},
        {"same number in another folder does not fold",
         {{1, "/DCIM/100XYZAB/IMG_0003.JPG"}, {8, "/DCIM/101XYZAB/IMG_0003.WAV"}},
         {{1, 0, 0}}},
        {"lower-case .wav is an image",
         {{5, "/DCIM/100XYZAB/IMG_0002.wav"}, {4, "/DCIM/100XYZAB/IMG_0001.JPG"}},
         {{4, 0, 0}, {5, 0, 0}}},
        {"empty list", {}, {}},
        {"paths without folders",
         {{7, "IMG_0009.JPG"}, {6, "/IMG_0001.JPG"}},
         {{6, 0, 0}, {7, 0, 0}}},
    };
    SortFiles sorter;
    for (const auto& c : cases) {
        auto list = ListOf(c.in);
        sorter.sortFileByPath(list.get());
        ASSERT_EQ(list->count, c.out.size()) << c.name;
        EXPECT_EQ(list->count2, c.out.size()) << c.name;
        for (size_t i = 0; i < c.out.size(); ++i) {
            EXPECT_EQ(UInt32(list->entry[i].ObjectHandle), c.out[i].handle) << c.name << " #" << i;
            EXPECT_EQ(UInt32(list->entry[i].ancillary), c.out[i].ancillary) << c.name << " #" << i;
            EXPECT_EQ(UInt32(list->entry[i].anciHandle[0]), c.out[i].anci) << c.name << " #" << i;
        }
    }
}

} // namespace

// The alert for pictures a camera's request named past what one import takes: it says how many
// were not offered for import.
#include "haulier/app/HLNotOffered.h"

#include <gtest/gtest.h>

namespace {

TEST(HaulierNotOffered, TheTextSaysHowManyPicturesWereNotOffered) {
    EXPECT_EQ(HLNotOfferedText(1),
              "The camera asked for more pictures than one import takes, so 1 picture was not offered for import.");
    EXPECT_EQ(HLNotOfferedText(4468),
              "The camera asked for more pictures than one import takes, so 4468 pictures were not offered for import.");
}

} // namespace

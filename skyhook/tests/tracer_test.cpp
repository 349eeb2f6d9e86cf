// The callbacks' scope tracers: each names its callback, sees the callback's result as it
// changes, and writes nothing.
#include "skyhook/CFunctionTracer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Each instantiation has the same function type whatever the tracer class, which lets one table
// hold them all and makes the test work through the base class.
template <class Tracer>
std::unique_ptr<CBaseFunctionTracer> Make(OSErr* result) {
    return std::make_unique<Tracer>(result);
}

TEST(FunctionTracers, NameTheirCallbackFollowItsResultAndWriteNothing) {
    struct {
        std::unique_ptr<CBaseFunctionTracer> (*make)(OSErr*);
        const char* name;
    } cases[] = {
        {&Make<COpenTCPIPDeviceTracer>, "_ICD_OpenTCPIPDevice"},
        {&Make<CCloseDeviceTracer>, "_ICD_CloseDevice"},
        {&Make<CGetObjectInfoTracer>, "_ICD_GetObjectInfo"},
        {&Make<CCleanupTracer>, "_ICD_Cleanup"},
        {&Make<CGetPropertyDataTracer>, "_ICD_GetPropertyData"},
        {&Make<CSetPropertyDataTracer>, "_ICD_SetPropertyData"},
        {&Make<CReadFileDataTracer>, "_ICD_ReadFileData"},
        {&Make<CWriteFileDataTracer>, "_ICD_WriteFileData"},
        {&Make<CSendMessageTracer>, "_ICD_SendMessage"},
        {&Make<CAddPropertiesToCFDictionaryTracer>, "_ICD_AddPropertiesToCFDictionary"},
    };
    for (const auto& c : cases) {
        // Capture starts before the tracer is built and is read after the inner scope ends, so
        // output from its constructor or destructor would also fail the test.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        OSErr result = 0;
        {
            auto tracer = c.make(&result);
            EXPECT_STREQ(tracer->Name(), c.name);
            EXPECT_EQ(tracer->Result(), 0);
            // Changing the variable after construction shows that the tracer reads through the
            // pointer at each call instead of keeping the value it saw first.
            result = -9900;
            EXPECT_EQ(tracer->Result(), -9900) << c.name;
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    }
    // Without a result to follow, a tracer must report 0.
    CSendMessageTracer nowhere(nullptr);
    EXPECT_EQ(nowhere.Result(), 0);
}

} // namespace

// Small steps the trim and transition dialog tests share: typing into an edit field, reading
// a static text, and a still image made by ffmpeg.
#pragma once

#include "testing/cineloom/ui/DialogTestSupport.h"

#include "cineloom/ui/dialogs/DialogSupport.h"

#include "hitoolbox/Controls.h"

#include <string>

namespace dialogtest {

inline void TypeInto(WindowRef window, SInt32 id, const std::string& text) {
    CFStringRef s = CreateCFString(text);
    SetControlData(CNLControl(window, id), kControlEditTextPart, kControlEditTextCFStringTag,
                   sizeof s, &s);
    CFRelease(s);
}

inline std::string TextOf(WindowRef window, SInt32 id, bool edit) {
    CFStringRef text = nullptr;
    GetControlData(CNLControl(window, id), edit ? kControlEditTextPart : kControlNoPart,
                   edit ? kControlEditTextCFStringTag : kControlStaticTextCFStringTag,
                   sizeof text, &text, nullptr);
    std::string s = StdString(text);
    if (text)
        CFRelease(text);
    return s;
}

// One picture of the test pattern as a JPEG file.
inline std::string StillImage(const std::string& path, const std::string& size = "320x240") {
    std::string log;
    EXPECT_TRUE(vardo::test::MakeWithFfmpeg({"-f", "lavfi", "-i", "testsrc=s=" + size, "-frames:v", "1"}, path, &log))
        << log;
    return path;
}

} // namespace dialogtest

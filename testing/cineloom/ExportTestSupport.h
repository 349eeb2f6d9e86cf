// Helpers the export tests share: strings, the code an entry point reports, and transitions
// and captions set up as their dialogs store them.
#pragma once

#include "cineloom/engine/model/QTAtomParameter.h"
#include "cineloom/engine/model/StoryBoardItem.h"

#include "library/Foundation/FoundationException.h"
#include "corefoundation/CFString.h"
#include "quicktime/AtomContainer.h"

#include <functional>
#include <string>

namespace exportsupport {

// A new string the caller releases.
inline CFStringRef Str(const char* s) {
    return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8);
}

// The code of the application exception f throws (0 when it returns), and its location text.
inline long CodeOf(const std::function<void()>& f, std::string* location = nullptr) {
    try {
        f();
    } catch (const FoundationException& e) {
        if (location)
            *location = e.GetExplanation().value_or("");
        return e.GetCode();
    }
    return 0;
}

// A transition as the dialog stores it: its type, its parameters, its length.
inline void UseTransition(StoryBoardItem* item, MVMTransitionType type, double seconds) {
    item->GetTransition()->SetTransitionType(type);
    item->GetTransition()->SetTransitionDuration(seconds);
    if (type == kMVMTransitionNone)
        return;
    QTAtomContainer p = MakeStoredTransitionParameter(type);
    item->GetTransition()->SetTransitionParameter(p);
    QTDisposeAtomContainer(p);
}

// A caption: white text, red outline, blue shadow.
inline void SetCaption(StoryBoardItem* item, MVMTextKind kind, const char* text, double from,
                       double to, short style = 0, short size = 24) {
    MVModelText* t = item->GetText();
    t->SetTextKind(kind);
    CFStringRef s = Str(text);
    t->SetTextData(s);
    CFRelease(s);
    t->SetTextStartTime(from);
    t->SetTextEndTime(to);
    t->SetTextFontStyle(style);
    t->SetTextFontSize(size);
    t->SetTextFontColor({65535, 65535, 65535});
    t->SetTextOutlineColor({65535, 0, 0});
    t->SetTextShadowColor({0, 0, 65535});
}

} // namespace exportsupport

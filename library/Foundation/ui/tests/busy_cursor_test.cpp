// The busy-cursor guard: nested guards show the watch once and bring the arrow back only when
// the outermost ends, on the application's cursor as a person sees it.
#include "library/Foundation/ui/SetBusyCursor.h"
#include "hitoolbox/Appearance.h"
#include "hitoolbox/MacWindows.h"

#include <QCursor>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {
Qt::CursorShape Shown() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor ? cursor->shape() : Qt::ArrowCursor;
}
} // namespace

TEST(SetBusyCursor, NestedGuardsChangeTheCursorOnlyAtTheOutermostLevel) {
    vardo::hit::InitializeUserInterface();
    const int changes = vardo::hit::ThemeCursorChanges();
    {
        SetBusyCursor outer;
        EXPECT_EQ(vardo::hit::CurrentThemeCursor(), kThemeWatchCursor);
        EXPECT_EQ(Shown(), Qt::WaitCursor);
        {
            SetBusyCursor inner;
            EXPECT_EQ(SetBusyCursor::NestingLevel(), 2);
        }
        EXPECT_EQ(vardo::hit::CurrentThemeCursor(), kThemeWatchCursor);
        EXPECT_EQ(Shown(), Qt::WaitCursor);
        EXPECT_EQ(vardo::hit::ThemeCursorChanges() - changes, 1);
    }
    EXPECT_EQ(SetBusyCursor::NestingLevel(), 0);
    EXPECT_EQ(vardo::hit::CurrentThemeCursor(), kThemeArrowCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(vardo::hit::ThemeCursorChanges() - changes, 2);
}

TEST(SetBusyCursor, UnknownThemeCursorIsRefusedAndKeepsTheShownOne) {
    EXPECT_EQ(SetThemeCursor(99), themeBadCursorIndexErr);
    EXPECT_EQ(vardo::hit::CurrentThemeCursor(), kThemeArrowCursor);
}

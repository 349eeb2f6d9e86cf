// Theme cursors as the application's override cursor: the arrow is Qt's own cursor of each
// widget, every other theme cursor overrides it until the arrow comes back.
#include "hitoolbox/Appearance.h"

#include <QCursor>
#include <QGuiApplication>

namespace {

// Holds the last accepted cursor, even when no Qt application exists to show it.
ThemeCursor gCursor = kThemeArrowCursor;
int gChanges = 0;

// Writes the shape only when it returns true. Plus and cross share Qt's cross shape, so the theme
// cursor cannot be worked out again from the Qt one.
bool ShapeOf(ThemeCursor cursor, Qt::CursorShape* shape) {
    switch (cursor) {
    case kThemeArrowCursor: *shape = Qt::ArrowCursor; return true;
    case kThemeIBeamCursor: *shape = Qt::IBeamCursor; return true;
    case kThemeCrossCursor: *shape = Qt::CrossCursor; return true;
    case kThemePlusCursor: *shape = Qt::CrossCursor; return true;
    case kThemeWatchCursor: *shape = Qt::WaitCursor; return true;
    case kThemeClosedHandCursor: *shape = Qt::ClosedHandCursor; return true;
    case kThemeOpenHandCursor: *shape = Qt::OpenHandCursor; return true;
    case kThemePointingHandCursor: *shape = Qt::PointingHandCursor; return true;
    case kThemeSpinningCursor: *shape = Qt::BusyCursor; return true;
    case kThemeResizeLeftRightCursor: *shape = Qt::SizeHorCursor; return true;
    case kThemeNotAllowedCursor: *shape = Qt::ForbiddenCursor; return true;
    default: return false;
    }
}

} // namespace

OSStatus SetThemeCursor(ThemeCursor cursor) {
    Qt::CursorShape shape;
    if (!ShapeOf(cursor, &shape))
        return themeBadCursorIndexErr;
    // Recorded before the application check, so a call made without one still counts. A refused
    // cursor changes neither value; setting the same cursor twice counts twice.
    gCursor = cursor;
    ++gChanges;
    if (!QGuiApplication::instance())
        return noErr;
    if (cursor == kThemeArrowCursor) {
        // Qt keeps overrides on a stack, and one left there would still hide the widgets' own
        // cursors, so the arrow empties it.
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    } else if (QGuiApplication::overrideCursor()) {
        // Replaces the top entry instead of pushing another, so going from watch to I-beam leaves
        // the stack as deep as it was.
        QGuiApplication::changeOverrideCursor(QCursor(shape));
    } else {
        QGuiApplication::setOverrideCursor(QCursor(shape));
    }
    return noErr;
}

namespace vardo::hit {

ThemeCursor CurrentThemeCursor() { return gCursor; }
int ThemeCursorChanges() { return gChanges; }

} // namespace vardo::hit

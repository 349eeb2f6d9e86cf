// The frame extraction program's notification codes: bits of the one code posted to
// gNotificationCenter.
#pragma once

inline constexpr unsigned long kSPQNotificationChangeMovie = 1;
inline constexpr unsigned long kSPQNotificationUpdateModel = 2;
inline constexpr unsigned long kSPQNotificationChangeToStep2 = 4;
inline constexpr unsigned long kSPQNotificationChangeSelection = 8;
inline constexpr unsigned long kSPQNotificationChangePane = 16;
inline constexpr unsigned long kSPQNotificationChangeSize = 32;
inline constexpr unsigned long kSPQNotificationChangeRotation = 64;
inline constexpr unsigned long kSPQNotificationAppendThumbnail = 128;
inline constexpr unsigned long kSPQNotificationFireTimer = 0x80000000UL;
inline constexpr unsigned long kSPQNotificationAll = 0xFFFFFFFFUL;

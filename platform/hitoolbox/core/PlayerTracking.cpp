/*
 * Keeps one process-wide source pointer, set and read atomically; the object is not owned here.
 */
#include "hitoolbox/PlayerTracking.h"

#include <atomic>

namespace {
std::atomic<vardo::hit::PlayerTrackingSource*> gSource{nullptr};
}

void vardo::hit::SetPlayerTrackingSource(PlayerTrackingSource* source) { gSource = source; }
vardo::hit::PlayerTrackingSource* vardo::hit::GetPlayerTrackingSource() { return gSource; }

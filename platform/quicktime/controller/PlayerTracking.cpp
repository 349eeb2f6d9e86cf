/*
 * Keeps a duplicate-free list of live players, fed by the two Note functions, which pass each
 * change on to one optional watcher.
 */
#include "quicktime/PlayerTracking.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<vardo::hit::PlayerTrackingSource*> gSource{nullptr};

// Players and the watcher live on the main thread.
vardo::hit::PortPlayerWatcher* gWatcher = nullptr;
std::vector<vardo::hit::PortPlayer*>& Players() {
    static auto* players = new std::vector<vardo::hit::PortPlayer*>;  // never destroyed
    return *players;
}
} // namespace

void vardo::hit::SetPlayerTrackingSource(PlayerTrackingSource* source) { gSource = source; }
vardo::hit::PlayerTrackingSource* vardo::hit::GetPlayerTrackingSource() { return gSource; }

void vardo::hit::SetPortPlayerWatcher(PortPlayerWatcher* watcher) {
    gWatcher = watcher;
    // A new watcher first hears of the players already listed; the loop walks a copy, so a
    // callback that adds or removes players cannot invalidate it.
    if (watcher)
        for (PortPlayer* p : std::vector<PortPlayer*>(Players()))
            watcher->PlayerChanged(p);
}

void vardo::hit::NotePlayerChanged(PortPlayer* player) {
    if (!player)
        return;
    auto& players = Players();
    // Repeated notes list a player once, yet the watcher hears each one.
    if (std::find(players.begin(), players.end(), player) == players.end())
        players.push_back(player);
    if (gWatcher)
        gWatcher->PlayerChanged(player);
}

void vardo::hit::NotePlayerGone(PortPlayer* player) {
    auto& players = Players();
    auto it = std::find(players.begin(), players.end(), player);
    if (it == players.end())
        return;
    // Erased before the watcher is told, so PortPlayers() called from PlayerGone already omits it.
    players.erase(it);
    if (gWatcher)
        gWatcher->PlayerGone(player);
}

std::vector<vardo::hit::PortPlayer*> vardo::hit::PortPlayers() { return Players(); }

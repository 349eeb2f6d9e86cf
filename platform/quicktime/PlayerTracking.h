// What a player in a port needs from the window layer while it handles a click: where the
// port sits on the screen, and the mouse until its button is released (a slider being
// dragged). The window layer installs a source; without one, ports sit at the screen's
// origin and a click ends at once. Qt-free, so the movie layer can use it.
//
// A player also tells the window layer what it drew, so that what is only pixels in the port
// reaches people who cannot see or click them: its parts (buttons, a slider) become
// accessible objects over their pixels, and the player takes the keys while it has the
// keyboard focus.
#pragma once

#include "toolbox/MacTypes.h"

#include <cstddef>
#include <string>
#include <vector>

namespace vardo::hit {

class PlayerTrackingSource {
public:
    virtual ~PlayerTrackingSource() = default;
    // A global point in the local coordinates of the port (a window's or an offscreen one).
    virtual Point GlobalToPortLocal(const void* port, Point global) = 0;
    // Waits for the mouse to move or its button to be released; answers the global point and
    // true while the button is still down.
    virtual bool NextMouse(Point* global) = 0;
};

// The installed source, or null; the caller keeps it alive while installed.
void SetPlayerTrackingSource(PlayerTrackingSource* source);
PlayerTrackingSource* GetPlayerTrackingSource();

enum class PlayerPartRole { Button, Slider };

struct PlayerPart {
    PlayerPartRole role = PlayerPartRole::Button;
    std::string name;  // what a screen reader says: "Play", "Time"
    Rect bounds{0, 0, 0, 0};  // in the port's local coordinates
    bool enabled = true;
    // A slider's position and range (a movie's in seconds) and the position as a person
    // reads it ("0:01.5 of 0:03.0").
    double value = 0, minimum = 0, maximum = 0;
    std::string valueText;
};

// A player drawing into a port. Called on the main thread only.
class PortPlayer {
public:
    virtual ~PortPlayer() = default;
    // The port it draws into (null: none yet).
    virtual const void* Port() const = 0;
    virtual std::string Name() const = 0;
    // Its parts as they are drawn now; none while it shows none.
    virtual std::vector<PlayerPart> Parts() const = 0;
    // A part pressed (a button) or set (a slider), as a click on it would.
    virtual void Press(size_t part) = 0;
    virtual void SetValue(size_t part, double value) = 0;
    // A key while the player has the keyboard focus (classic character code and modifiers);
    // true when the player took it.
    virtual bool Key(UInt8 charCode, UInt32 modifiers) = 0;
};

// The window layer's side: told when a player appears or changes (its port, its parts' places
// or names) and when it goes.
class PortPlayerWatcher {
public:
    virtual ~PortPlayerWatcher() = default;
    virtual void PlayerChanged(PortPlayer* player) = 0;
    virtual void PlayerGone(PortPlayer* player) = 0;
};

// The installed watcher, or null; the caller keeps it alive while installed. Installing one
// tells it of every player already there.
void SetPortPlayerWatcher(PortPlayerWatcher* watcher);
// Players call these: after they appear or change, and before they go.
void NotePlayerChanged(PortPlayer* player);
void NotePlayerGone(PortPlayer* player);
// The players there are now.
std::vector<PortPlayer*> PortPlayers();

} // namespace vardo::hit

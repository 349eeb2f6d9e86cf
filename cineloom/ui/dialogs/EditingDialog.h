// The life cycle the editing dialogs share: the range checked and resolved, the type list's
// selection for one value or a mixed range, the preview box fitted to the work size, the nib's
// layout recorded and put back, and the handler entry point that reports every failure on the
// dialog's own window.
#pragma once

#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/DataBrowser.h"
#include "hitoolbox/MacWindows.h"
#include "quicktime/Movies.h"

#include <functional>
#include <vector>

inline constexpr long kCNLBadRangeCode = 1003;

// -1 as first means the first item and -1 as last the last one (0 when there is none); then
// 0 <= first <= last < count is required (kCNLBadRangeCode otherwise).
OSStatus ResolveEditingRange(short count, short& first, short& last);

// Selects and reveals row `row` (1-based) of the type list; with a mixed range clears the
// selection after revealing row 1, so that no row is selected.
OSStatus ShowListChoice(ControlRef list, bool mixed, DataBrowserItemID row);

// The list's selected row, 0 when none; a failing query answers its status.
OSStatus SelectedListRow(ControlRef list, DataBrowserItemID* row);

// Adds the rows 1..rows, the column as wide as the list (less 8 when it scrolls) and the row
// height that shows `visibleRows` rows.
OSStatus SetupTypeList(ControlRef list, DataBrowserItemDataProcPtr callback, UInt32 rows,
                       UInt32 visibleRows, bool scrolls);

// The window's content bounds and its controls' bounds as the nib laid them out.
class RecordedLayout {
public:
    void Record(WindowRef window, const std::vector<SInt32>& controlIDs);
    // The window and every recorded control back to the recorded bounds.
    void Restore() const;
    // The recorded bounds of a control (empty when not recorded).
    Rect Bounds(SInt32 id) const;
    WindowRef Window() const { return fWindow; }

private:
    WindowRef fWindow = nullptr;
    Rect fContent{};
    std::vector<std::pair<SInt32, Rect>> fControls;
};

// The preview box of a work size: 240 x 180 for 4:3, 240 x 196 for 11:9, 180 x 240 for 3:4,
// otherwise empty (width and height).
void PreviewBoxSize(long workWidth, long workHeight, short* width, short* height);

// Fits the movie box pane to the work size's preview box, centred in its recorded width, and
// moves the strips under it (`followers`: they take the box's left and right and move up by
// what the box lost in height); every other recorded control and the window get their recorded
// bounds.
OSStatus FitPreviewArea(const RecordedLayout& layout, SInt32 boxID,
                        const std::vector<SInt32>& followers);
// The same with a box of the given size (a dialog with a larger preview).
OSStatus FitPreviewAreaTo(const RecordedLayout& layout, SInt32 boxID,
                          const std::vector<SInt32>& followers, short width, short height);

// Runs a dialog handler's work; whatever it throws is shown as the program's stop alert on the
// dialog's window (a bare status as the exception of that code, a failed allocation as -108)
// and answered as the status. Nothing thrown leaves it.
OSStatus RunDialogHandler(WindowRef window, const std::function<OSStatus()>& work) noexcept;

// The window of a nib of the main bundle; the OS status of a failing step.
OSStatus CreateDialogWindow(const char* nibName, const char* windowName, WindowRef* window);

class MovieBoxView;
class StoryBoardItem;
// The movie box's five marks from the item.
void ShowItemMarks(MovieBoxView* box, const StoryBoardItem* item);

// The volume of a dialog's preview movies: 256 until the user sets another; a preview rebuilt
// while the dialog is open, or at its next showing, plays at the user's volume, while the first
// preview of a showing plays at the movie's own.
class PreviewVolume {
public:
    // A first preview of a showing: its own volume is kept.
    void Shown(Movie movie);
    // A rebuilt preview: the remembered volume is applied.
    void Apply(Movie movie);
    // Remembers the volume the user set on the movie, then disposes of it (none: nothing).
    void Dispose(Movie& movie);
    SInt16 Remembered() const { return fRemembered; }

private:
    SInt16 fRemembered = 256;
    SInt16 fShown = 256;
};

// The HICommand of a command event; false when it has none.
bool CommandOf(EventRef event, HICommand* command);

class IconRefUtility;
// A type list's row: its name's localisation key and its icon (bundle file and icon type).
struct TypeListRow {
    const char* key;
    const char* icon;
    OSType iconType;
};
// Registers the bundle's icon file as the icon of the type under the program's creator
// 'Cnlm'; throws as IconRefUtility does.
void RegisterRowIcon(IconRefUtility& icon, OSType iconType, const char* file);
// A type list's item-data answer: a set request is ignored, a property other than the list's
// column refused, and rows 1..count get their localised name and icon (icons indexed as rows).
// Nothing thrown leaves it.
OSStatus AnswerTypeListRow(DataBrowserItemID item, DataBrowserPropertyID property,
                           DataBrowserPropertyID column, DataBrowserItemDataRef itemData,
                           Boolean setValue, const TypeListRow* rows, IconRefUtility* icons,
                           UInt32 count) noexcept;
// Whether the window's keyboard focus is its control {'Cnlm', id}.
bool HasKeyboardFocus(WindowRef window, SInt32 id);

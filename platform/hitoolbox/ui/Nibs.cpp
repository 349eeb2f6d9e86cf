/*
 * Reads window and menu descriptions from Qt Designer's .ui XML and builds Carbon windows,
 * controls and menus out of them. CreateNibReference finds and parses the file into a tree of
 * Node; the window and menu calls then look up a top-level widget by name and build from that
 * tree. A window's tree is checked as a whole before anything is created; controls, label links,
 * tab order and size limits follow in that order. Menu entries name their actions, which are found
 * through an index of pointers into the same tree, so the index is valid just as long as the tree
 * is.
 */
#include "hitoolbox/ui/UIInternal.h"
#include "hitoolbox/ui/MenuInternal.h"

#include "hitoolbox/DataBrowser.h"
#include "hitoolbox/Nibs.h"

#include "corefoundation/CFBundle.h"
#include "corefoundation/CFURL.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QXmlStreamReader>

#include <algorithm>
#include <memory>

namespace vardo::hit {

namespace {

// Folder searched for .ui files ahead of the main bundle's resources; while it is empty,
// FindNibFile goes straight to the bundle.
std::string gNibFolder;

// What the reader keeps of one <widget>, <action> or <addaction>.
struct Node {
    QString element;  // widget, action, addaction
    // The name attribute serves several purposes: a top-level widget is looked up by it, a
    // control's may spell its ControlID as "abcd:12", and an addaction's names the action or
    // submenu it places.
    QString cls, name;
    std::map<QString, QString> props;  // text of simple properties
    Rect geometry{0, 0, 0, 0};
    // Tells a rectangle that was read from the zero default above; Valid turns down a control or
    // window that has none.
    bool hasGeometry = false;
    // Children are held by pointer so that a Node keeps its address when this vector grows; the
    // action and submenu maps store those addresses.
    std::vector<std::unique_ptr<Node>> kids;
};

// Called with the reader on the property's start tag and leaves it on the matching end tag. The
// name of the child element gives the value's type: a rect goes to the node's geometry, a size
// becomes two numbers in one string, and other types are kept as plain text under the property's
// name. A number that does not parse or is out of range returns false, which makes
// CreateNibReference refuse the whole file.
bool ReadProperty(QXmlStreamReader& x, Node& n) {
    QString name = x.attributes().value(QLatin1String("name")).toString();
    while (x.readNextStartElement()) {
        QString type = x.name().toString();
        if (type == QLatin1String("rect")) {
            // In the order x, y, width, height; a field the file leaves out stays 0.
            int vals[4] = {0, 0, 0, 0};
            while (x.readNextStartElement()) {
                QString f = x.name().toString();
                bool ok = false;
                int v = x.readElementText().toInt(&ok);
                if (!ok)
                    return false;
                if (f == QLatin1String("x")) vals[0] = v;
                else if (f == QLatin1String("y")) vals[1] = v;
                else if (f == QLatin1String("width")) vals[2] = v;
                else if (f == QLatin1String("height")) vals[3] = v;
            }
            // Every edge must be a QuickDraw coordinate; the sums are taken wide so that no
            // value in the file can overflow them.
            auto coordinate = [](long long c) { return c >= -32768 && c <= 32767; };
            // For example x = 32000 with width = 1000 is refused, since the right edge would be
            // 33000, though both numbers fit on their own.
            if (vals[2] < 0 || vals[3] < 0 || !coordinate(vals[0]) || !coordinate(vals[1]) ||
                !coordinate(static_cast<long long>(vals[0]) + vals[2]) ||
                !coordinate(static_cast<long long>(vals[1]) + vals[3]))
                return false;
            // Turns position and size into edges, vertical first: x 10, y 20, width 100, height 30
            // becomes top 20, left 10, bottom 50, right 110. The narrowing casts lose nothing
            // because the edges were checked above.
            n.geometry = Rect{static_cast<SInt16>(vals[1]), static_cast<SInt16>(vals[0]),
                              static_cast<SInt16>(vals[1] + vals[3]),
                              static_cast<SInt16>(vals[0] + vals[2])};
            n.hasGeometry = name == QLatin1String("geometry");
        } else if (type == QLatin1String("size")) {
            // Kept as "width height" (minimumSize).
            int vals[2] = {0, 0};
            while (x.readNextStartElement()) {
                QString f = x.name().toString();
                bool ok = false;
                int v = x.readElementText().toInt(&ok);
                if (!ok || v < 0 || v > 32767)
                    return false;
                vals[f == QLatin1String("height") ? 1 : 0] = v;
            }
            // A width of 300 and a height of 200 are stored as "300 200"; ApplyNibSizes splits the
            // string again and relies on this order.
            n.props[name] = QString::number(vals[0]) + QLatin1Char(' ') + QString::number(vals[1]);
        } else {
            // Numbers, booleans and enums also stay text here and are interpreted when a builder
            // asks through PropInt or PropText. Child elements are included so that a value with
            // nested tags yields its text instead of a parse error.
            n.props[name] = x.readElementText(QXmlStreamReader::IncludeChildElements);
        }
    }
    // The loop ends both at the closing tag and on broken XML, so the error state has to tell the
    // two apart.
    return !x.hasError();
}

// Recursive descent over one element, with the reader on its start tag at entry and on its end tag
// at a successful return. Both matter to the caller's loop, which would otherwise take this
// element's children for its own.
bool ReadNode(QXmlStreamReader& x, Node& n) {
    n.element = x.name().toString();
    n.cls = x.attributes().value(QLatin1String("class")).toString();
    n.name = x.attributes().value(QLatin1String("name")).toString();
    // A reference carries nothing but its name, so the rest of the element is passed over;
    // skipping also moves the reader to the end tag the caller expects.
    if (n.element == QLatin1String("addaction")) {
        x.skipCurrentElement();
        return !x.hasError();
    }
    while (x.readNextStartElement()) {
        QString e = x.name().toString();
        // A radio button's button group, as Qt's forms name it, is read as a property of its own.
        if (e == QLatin1String("property") ||
            (e == QLatin1String("attribute") && x.attributes().value(QLatin1String("name")) == QLatin1String("buttonGroup"))) {
            if (!ReadProperty(x, n))
                return false;
        } else if (e == QLatin1String("widget") || e == QLatin1String("action") ||
                   e == QLatin1String("item") ||
                   e == QLatin1String("addaction")) {
            auto k = std::make_unique<Node>();
            if (!ReadNode(x, *k))
                return false;
            n.kids.push_back(std::move(k));
        } else {
            // Other elements are dropped with everything inside them. A <layout> is one of these,
            // so widgets placed inside a layout never reach the tree.
            x.skipCurrentElement();
        }
    }
    return !x.hasError();
}

// Packs four Latin-1 characters into a code, the first in the highest byte: "quit" gives
// 0x71756974. Text of another length gives 0, which the builders pass on as "no command". The
// UInt8 casts keep characters above 0x7F from being sign-extended over their neighbours.
UInt32 FourCC(const QString& s) {
    QByteArray b = s.toLatin1();
    if (b.size() != 4)
        return 0;
    return (UInt32(UInt8(b[0])) << 24) | (UInt32(UInt8(b[1])) << 16) | (UInt32(UInt8(b[2])) << 8) |
           UInt32(UInt8(b[3]));
}

// Splits a control's name into signature and number: "MAIN:128" gives the signature 'MAIN' and the
// id 128. The colon must be the fifth character, so an empty name fails too. On failure *id is
// left untouched.
bool ParseID(const QString& name, ControlID* id) {
    int colon = name.indexOf(QLatin1Char(':'));
    if (colon != 4)
        return false;
    bool ok = false;
    SInt32 n = name.mid(5).toInt(&ok);
    if (!ok)
        return false;
    *id = ControlID{FourCC(name.left(4)), n};
    return true;
}

// Decides which Carbon control a widget becomes; 0 means none. An explicit controlKind property
// wins over the Qt class, and an unknown value there gives 0 without falling back to the class.
// Some kinds have no class of their own in the second table, such as radio groups, little arrows
// and data browsers, and are reached through controlKind alone.
OSType KindOf(const Node& n) {
    static const std::map<QString, OSType> named = {
        {QStringLiteral("userPane"), kControlKindUserPane},
        {QStringLiteral("staticText"), kControlKindStaticText},
        {QStringLiteral("editText"), kControlKindEditText},
        {QStringLiteral("editUnicodeText"), kControlKindEditUnicodeText},
        {QStringLiteral("pushButton"), kControlKindPushButton},
        {QStringLiteral("bevelButton"), kControlKindBevelButton},
        {QStringLiteral("iconControl"), kControlKindIcon},
        {QStringLiteral("pictureControl"), kControlKindPicture},
        {QStringLiteral("checkBox"), kControlKindCheckBox},
        {QStringLiteral("radioButton"), kControlKindRadioButton},
        {QStringLiteral("radioGroup"), kControlKindRadioGroup},
        {QStringLiteral("popupButton"), kControlKindPopupButton},
        {QStringLiteral("scrollBar"), kControlKindScrollBar},
        {QStringLiteral("slider"), kControlKindSlider},
        {QStringLiteral("littleArrows"), kControlKindLittleArrows},
        {QStringLiteral("progressBar"), kControlKindProgressBar},
        {QStringLiteral("separator"), kControlKindSeparator},
        {QStringLiteral("groupBox"), kControlKindGroupBox},
        {QStringLiteral("tabControl"), kControlKindTabs},
        {QStringLiteral("scrollingTextBox"), kControlKindScrollingTextBox},
        {QStringLiteral("dataBrowser"), kControlKindDataBrowser},
    };
    auto it = n.props.find(QStringLiteral("controlKind"));
    if (it != n.props.end()) {
        auto k = named.find(it->second);
        return k == named.end() ? 0 : k->second;
    }
    static const std::map<QString, OSType> byClass = {
        {QStringLiteral("QWidget"), kControlKindUserPane},
        {QStringLiteral("QLabel"), kControlKindStaticText},
        {QStringLiteral("QLineEdit"), kControlKindEditUnicodeText},
        {QStringLiteral("QPushButton"), kControlKindPushButton},
        {QStringLiteral("QToolButton"), kControlKindBevelButton},
        {QStringLiteral("QCheckBox"), kControlKindCheckBox},
        {QStringLiteral("QRadioButton"), kControlKindRadioButton},
        {QStringLiteral("QComboBox"), kControlKindPopupButton},
        {QStringLiteral("QScrollBar"), kControlKindScrollBar},
        {QStringLiteral("QSlider"), kControlKindSlider},
        {QStringLiteral("QProgressBar"), kControlKindProgressBar},
        {QStringLiteral("QFrame"), kControlKindSeparator},
        {QStringLiteral("QGroupBox"), kControlKindGroupBox},
        {QStringLiteral("QTabBar"), kControlKindTabs},
        {QStringLiteral("QTextBrowser"), kControlKindScrollingTextBox},
    };
    auto k = byClass.find(n.cls);
    return k == byClass.end() ? 0 : k->second;
}

// A missing or unrecognized windowClass yields a document window, so a spelling mistake in the nib
// does not stop the window from opening.
WindowClass WindowClassOf(const Node& n) {
    auto it = n.props.find(QStringLiteral("windowClass"));
    QString c = it == n.props.end() ? QStringLiteral("document") : it->second;
    if (c == QLatin1String("alert")) return kAlertWindowClass;
    if (c == QLatin1String("movableAlert")) return kMovableAlertWindowClass;
    if (c == QLatin1String("modal")) return kModalWindowClass;
    if (c == QLatin1String("movableModal")) return kMovableModalWindowClass;
    if (c == QLatin1String("floating")) return kFloatingWindowClass;
    if (c == QLatin1String("utility")) return kUtilityWindowClass;
    if (c == QLatin1String("sheet")) return kSheetWindowClass;
    if (c == QLatin1String("plain")) return kPlainWindowClass;
    return kDocumentWindowClass;
}

// Returns false and leaves *out as it was when the property is absent or not a number. BuildMenu
// depends on that: it fills in its default first and ignores the result.
bool PropInt(const Node& n, const char* name, SInt32* out) {
    auto it = n.props.find(QLatin1String(name));
    if (it == n.props.end())
        return false;
    bool ok = false;
    qlonglong v = it->second.trimmed().toLongLong(&ok);
    if (ok)
        *out = static_cast<SInt32>(v);
    return ok;
}

QString PropText(const Node& n, const char* name) {
    auto it = n.props.find(QLatin1String(name));
    return it == n.props.end() ? QString() : it->second;
}

// Checks a control subtree before anything is built, so a damaged nib builds nothing.
bool Valid(const Node& n, bool top) {
    for (auto& k : n.kids) {
        if (k->element != QLatin1String("widget"))
            continue;
        // Menus may sit inside a window's widget without being controls. They need no geometry
        // here, and BuildControls passes over them because their classes map to no kind.
        if (k->cls == QLatin1String("QMenu") || k->cls == QLatin1String("QMenuBar"))
            continue;
        if (!KindOf(*k) || !k->hasGeometry)
            return false;
        // A name without a colon is just a name, but one with a colon is meant as an ID and has to
        // parse: "MAIN:12" passes, while "ok:5" fails the window.
        ControlID id;
        if (!k->name.isEmpty() && k->name.contains(QLatin1Char(':')) && !ParseID(k->name, &id))
            return false;
        if (!Valid(*k, false))
            return false;
    }
    // Children had their geometry checked by the loop that descended into them, so the flag
    // matters just for the window's own node.
    return top ? n.hasGeometry : true;
}

MenuRef BuildMenu(const Node& n, const std::map<QString, const Node*>& actions, SInt16 id);

// Creates the controls for the widgets directly under n, embeds them in container and recurses.
// The offset is the window-local origin of n, added to each child's rectangle. Expects a tree that
// Valid has accepted.
void BuildControls(WindowRef w, ControlRef container, const Node& n, Point offset) {
    for (auto& k : n.kids) {
        if (k->element != QLatin1String("widget"))
            continue;
        OSType kind = KindOf(*k);
        if (!kind)
            continue;
        // Qt geometry is relative to the parent widget; Carbon bounds are window-local.
        Rect b = k->geometry;
        // With a parent at left 20, top 30, a child at x 5, y 6 lands at left 25, top 36. The
        // shifted rectangle is also the origin for the next level, so offsets add up through the
        // nesting.
        OffsetRect(&b, offset.h, offset.v);
        ControlRef c = NewControlOfKind(w, kind, b);
        if (kind == kControlKindDataBrowser)
            MakeDataBrowserView(c);
        EmbedControl(c, container);
        ControlID id;
        // A name that is no ID leaves the identifier the new control came with.
        if (ParseID(k->name, &id))
            c->id = id;
        c->command = FourCC(PropText(*k, "command"));
        c->text = PropText(*k, "text");
        // Widget classes keep their caption under different properties, so the first non-empty one
        // of text, title and plainText is used.
        if (c->text.isEmpty())
            c->text = PropText(*k, "title");
        if (c->text.isEmpty())
            c->text = PropText(*k, "plainText");
        // Numbers the nib does not give keep the defaults of the new control.
        SInt32 v;
        if (PropInt(*k, "minimum", &v))
            c->minimum = v;
        if (PropInt(*k, "maximum", &v))
            c->maximum = v;
        if (PropInt(*k, "value", &v))
            c->value = v;
        if (PropInt(*k, "viewSize", &v))
            c->viewSize = v;
        if (PropText(*k, "initiallyHidden") == QLatin1String("true"))
            c->visible = false;
        if (PropText(*k, "enabled") == QLatin1String("false"))
            c->enabled = false;
        if (kind == kControlKindPopupButton) {
            // Items of a pop-up button form its own menu, so commands and marks survive.
            MenuRef m = nullptr;
            // The menu takes the number of the control's ID as its own ID, which is why the ID is
            // parsed before this step.
            CreateNewMenu(static_cast<MenuID>(c->id.id), 0, &m);
            for (auto& item : k->kids)
                if (item->element == QLatin1String("action") || item->element == QLatin1String("item")) {
                    CFStringRef s = CFStringFromQ(PropText(*item, "text"));
                    AppendMenuItemTextWithCFString(m, s, 0, FourCC(PropText(*item, "command")),
                                                   nullptr);
                    CFRelease(s);
                }
            c->menu = m;
            // Values of a pop-up are item numbers counted from 1, so the limits follow from the
            // menu and replace any the nib gave. Without a value the first item is chosen.
            c->minimum = 1;
            c->maximum = CountMenuItems(m);
            if (c->value < 1)
                c->value = 1;
        }
        // The children have to exist before the radio group below can count its buttons.
        BuildControls(w, c, *k, Point{b.top, b.left});
        if (kind == kControlKindRadioGroup) {
            // The group's value is the position of the chosen button, counted from 1, with 0 for
            // none. Three buttons of which the second has a value give a maximum of 3 and a value
            // of 2. Other children are not counted, and a value set on the group itself takes
            // precedence.
            SInt32 count = 0, checked = 0;
            for (ControlRef r : c->children)
                if (r->kind == kControlKindRadioButton) {
                    ++count;
                    if (r->value)
                        checked = count;
                }
            c->minimum = 0;
            c->maximum = count;
            if (!c->value)
                c->value = checked;
            // Set through the control call, after the limits are in place and the buttons exist.
            SetControl32BitValue(c, c->value);
        }
        if (kind == kControlKindTabs) {
            // The tabs' titles are the control's items, as a pop-up's entries are.
            for (auto& item : k->kids)
                if (item->element == QLatin1String("item"))
                    c->tabLabels << PropText(*item, "text");
            // The maximum is raised to the number of titles but not lowered: with three titles, 1
            // becomes 3 and 5 stays 5.
            if (c->maximum < c->tabLabels.size())
                c->maximum = static_cast<SInt32>(c->tabLabels.size());
            if (c->value < 1)
                c->value = 1;
        }
        if (c->widget) {
            // Names for screen readers: a control's own, and a label naming the control it
            // stands for (resolved once the window is built).
            const QString accessible = PropText(*k, "accessibleName");
            if (!accessible.isEmpty())
                c->widget->setAccessibleName(accessible);
            const QString buddy = PropText(*k, "buddy").trimmed();
            // Kept on the widget as text because the control it names may not have been created
            // yet; ConnectLabels reads it once the tree is complete.
            if (!buddy.isEmpty())
                c->widget->setProperty("vardoBuddy", buddy);
            if (auto* button = qobject_cast<QPushButton*>(c->widget.data()))
                button->setDefault(PropText(*k, "default") == QLatin1String("true"));
            const QString group = PropText(*k, "buttonGroup").trimmed();
            if (kind == kControlKindRadioButton && !group.isEmpty())
                c->widget->setProperty("vardoButtonGroup", group);
        }
        // Comes last, when the control's fields and its children are filled in.
        SyncSubtree(c);
    }
}

// Labels name the controls their nib gives them (Qt's buddies: the screen reader reads the
// label for the pop-up).
void ConnectLabels(WindowRef w, ControlRef c) {
    // Walks the whole control tree, since a label and its target may sit in different containers.
    // A label without a buddy has an empty property, which ParseID refuses, and a target that
    // cannot be found leaves the label unlinked.
    for (ControlRef k : c->children) {
        if (auto* label = qobject_cast<QLabel*>(k->widget.data())) {
            ControlID id;
            ControlRef target = nullptr;
            if (ParseID(label->property("vardoBuddy").toString(), &id) && GetControlByID(w, &id, &target) == noErr &&
                target->widget)
                label->setBuddy(target->widget);
        }
        ConnectLabels(w, k);
    }
}

// Nib windows are resizable when the nib says so, and then never smaller than its minimum
// size or, without one, than the extent of the controls it places.
void ApplyNibSizes(WindowRef w, const Node& n) {
    w->resizable = PropText(n, "resizable") == QLatin1String("true");
    const QStringList least = PropText(n, "minimumSize").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The width comes first in the string and the vertical part first in a Point, hence the
    // swapped indexes: "300 200" becomes v 200, h 300. A missing property splits into no parts and
    // takes the other branch.
    if (least.size() == 2) {
        w->minimum = Point{SInt16(least[1].toInt()), SInt16(least[0].toInt())};
    } else {
        SInt16 right = 0, bottom = 0;
        // Looks at the direct children of the root. Right edges of 180 and 320 with bottoms of 40
        // and 90 give a minimum 320 wide and 90 high.
        for (ControlRef k : w->root->children) {
            right = std::max(right, k->bounds.right);
            bottom = std::max(bottom, k->bounds.bottom);
        }
        w->minimum = Point{bottom, right};
    }
    ApplySizeLimits(w);
}

// Gathers actions at any depth into one index, since a menu may use an action declared elsewhere
// in the file. If a name occurs twice, the one met last wins.
void CollectActions(const Node& n, std::map<QString, const Node*>& out) {
    for (auto& k : n.kids) {
        if (k->element == QLatin1String("action"))
            out[k->name] = k.get();
        CollectActions(*k, out);
    }
}

// Walks the addaction entries, because they, and not the order of the declarations, give the order
// of the items. An entry is tried as a separator, then as a submenu declared directly in this
// menu, then as an action; a name that matches none of these is left out. The id parameter applies
// when the nib sets no menuID.
MenuRef BuildMenu(const Node& n, const std::map<QString, const Node*>& actions, SInt16 id) {
    MenuRef m = nullptr;
    SInt32 menuID = id;
    PropInt(n, "menuID", &menuID);
    CreateNewMenu(static_cast<MenuID>(menuID), 0, &m);
    m->nibName = n.name;
    if (CFStringRef title = CFStringFromQ(PropText(n, "title"))) {
        SetMenuTitleWithCFString(m, title);
        CFRelease(title);
    }
    std::map<QString, const Node*> submenus;
    for (auto& k : n.kids)
        if (k->element == QLatin1String("widget") && k->cls == QLatin1String("QMenu"))
            submenus[k->name] = k.get();
    for (auto& k : n.kids) {
        if (k->element != QLatin1String("addaction"))
            continue;
        if (k->name == QLatin1String("separator")) {
            CFStringRef s = CFStringFromQ(QStringLiteral("-"));
            AppendMenuItemTextWithCFString(m, s, 0, 0, nullptr);
            CFRelease(s);
            continue;
        }
        if (auto sub = submenus.find(k->name); sub != submenus.end()) {
            CFStringRef s = CFStringFromQ(PropText(*sub->second, "title"));
            MenuItemIndex index;
            AppendMenuItemTextWithCFString(m, s, 0, 0, &index);
            CFRelease(s);
            // The recursion goes down to a child node of the tree, so it ends with the nesting of
            // the file.
            SetMenuItemHierarchicalMenu(m, index, BuildMenu(*sub->second, actions, 0));
            continue;
        }
        auto a = actions.find(k->name);
        if (a == actions.end())
            continue;
        CFStringRef s = CFStringFromQ(PropText(*a->second, "text"));
        // Item numbers start at 1, so the key equivalent below is stored at index - 1. A shortcut
        // written "Cmd+Shift+S" is stored as Ctrl+Shift+S.
        MenuItemIndex index;
        AppendMenuItemTextWithCFString(m, s, 0, FourCC(PropText(*a->second, "command")), &index);
        CFRelease(s);
        if (PropText(*a->second, "initiallyHidden") == QLatin1String("true"))
            ChangeMenuItemAttributes(m, index, kMenuItemAttrHidden, 0);
        if (PropText(*a->second, "checked") == QLatin1String("true"))
            CheckMenuItem(m, index, true);
        // The item's command key; the original's Command is Ctrl here.
        if (QString key = PropText(*a->second, "shortcut"); !key.isEmpty())
            m->items[index - 1].key = QKeySequence::fromString(
                key.replace(QLatin1String("Cmd+"), QLatin1String("Ctrl+")).replace(QLatin1String("Command+"), QLatin1String("Ctrl+")),
                QKeySequence::PortableText);
    }
    return m;
}

} // namespace

void SetNibFolder(const std::string& folder) { gNibFolder = folder; }

} // namespace vardo::hit

using namespace vardo::hit;

// What an IBNibRef points to. The actions map borrows its nodes from root, so the tree must not be
// changed once the map is filled.
struct OpaqueIBNibRef {
    Node root;
    std::map<QString, const Node*> actions;
};

namespace {

// Returns the path of the .ui file, or an empty string when there is none. Names that are empty,
// contain a slash or start with a dot are refused, which keeps the lookup inside the folder.
QString FindNibFile(CFStringRef name) {
    QString n = QStringFromCF(name);
    if (n.isEmpty() || n.contains(QLatin1Char('/')) || n.startsWith(QLatin1Char('.')))
        return QString();
    if (!gNibFolder.empty()) {
        QString p = QString::fromStdString(gNibFolder) + QLatin1Char('/') + n + QStringLiteral(".ui");
        if (QFile::exists(p))
            return p;
    }
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (!bundle)
        return QString();
    CFStringRef type = CFStringCreateWithCString(nullptr, "ui", kCFStringEncodingUTF8);
    CFURLRef url = CFBundleCopyResourceURL(bundle, name, type, nullptr);
    CFRelease(type);
    if (!url)
        return QString();
    char path[4096];
    Boolean ok = CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path),
                                                  sizeof path);
    CFRelease(url);
    return ok ? QString::fromUtf8(path) : QString();
}

// Looks at top-level widgets alone. The menu flag keeps the two sorts apart, so asking for a
// window does not return a menu of the same name.
const Node* FindTop(IBNibRef nib, const QString& name, bool menu) {
    for (auto& k : nib->root.kids) {
        bool isMenu = k->cls == QLatin1String("QMenu") || k->cls == QLatin1String("QMenuBar");
        if (k->element == QLatin1String("widget") && k->name == name && isMenu == menu)
            return k.get();
    }
    return nullptr;
}

} // namespace

OSStatus CreateNibReference(CFStringRef nibName, IBNibRef* outNib) {
    if (!nibName || !outNib)
        return paramErr;
    *outNib = nullptr;
    QString path = FindNibFile(nibName);
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return kIBCarbonRuntimeCantFindNibFile;
    // Owned here until the parse has succeeded, so the early returns below free a half-read tree;
    // release() then hands it to the caller, who gives it back through DisposeNibReference.
    auto nib = std::make_unique<OpaqueIBNibRef>();
    QXmlStreamReader x(&f);
    if (!x.readNextStartElement() || x.name() != QLatin1String("ui"))
        return kIBCarbonRuntimeCantFindNibFile;
    nib->root.element = QStringLiteral("ui");
    while (x.readNextStartElement()) {
        if (x.name() == QLatin1String("widget") || x.name() == QLatin1String("action")) {
            auto k = std::make_unique<Node>();
            if (!ReadNode(x, *k))
                return kIBCarbonRuntimeCantFindNibFile;
            nib->root.kids.push_back(std::move(k));
        } else {
            x.skipCurrentElement();
        }
    }
    if (x.hasError())
        return kIBCarbonRuntimeCantFindNibFile;
    // Done after the last top-level node is in, because actions may follow the widgets that use
    // them.
    CollectActions(nib->root, nib->actions);
    *outNib = nib.release();
    return noErr;
}

// The bundle argument is ignored; the search is the same as for CreateNibReference.
OSStatus CreateNibReferenceWithCFBundle(void*, CFStringRef nibName, IBNibRef* outNib) {
    return CreateNibReference(nibName, outNib);
}

void DisposeNibReference(IBNibRef nib) { delete nib; }

OSStatus CreateWindowFromNib(IBNibRef nib, CFStringRef name, WindowRef* outWindow) {
    if (!nib || !name || !outWindow)
        return paramErr;
    *outWindow = nullptr;
    const Node* n = FindTop(nib, QStringFromCF(name), false);
    if (!n)
        return kIBCarbonRuntimeCantFindObject;
    // Checked before the window is created, so a bad nib leaves no partly filled window behind to
    // be disposed of.
    if (!Valid(*n, true))
        return kIBCarbonRuntimeObjectNotOfRequestedType;
    Rect content = n->geometry;
    WindowRef w = nullptr;
    OSStatus err = CreateNewWindow(WindowClassOf(*n), 0, &content, &w);
    if (err != noErr)
        return err;
    w->name = QStringFromCF(name).toStdString();
    if (w->widget)
        w->widget->setWindowTitle(PropText(*n, "windowTitle"));
    // The window's own origin is not added, since control bounds are local to its content. The
    // steps after this one need the finished controls: labels look them up by ID and the size
    // limits may be taken from their bounds.
    BuildControls(w, w->root, *n, Point{0, 0});
    ConnectLabels(w, w->root);
    OrderTabStops(w);
    ApplyNibSizes(w, *n);
    *outWindow = w;
    return noErr;
}

OSStatus CreateMenuFromNib(IBNibRef nib, CFStringRef name, MenuRef* outMenu) {
    if (!nib || !name || !outMenu)
        return paramErr;
    *outMenu = nullptr;
    const Node* n = FindTop(nib, QStringFromCF(name), true);
    if (!n)
        return kIBCarbonRuntimeCantFindObject;
    *outMenu = BuildMenu(*n, nib->actions, 0);
    return noErr;
}

OSStatus SetMenuBarFromNib(IBNibRef nib, CFStringRef name) {
    if (!nib || !name)
        return paramErr;
    const Node* n = FindTop(nib, QStringFromCF(name), true);
    if (!n)
        return kIBCarbonRuntimeCantFindObject;
    std::vector<MenuRef> menus;
    // The bar's menus are its direct QMenu children in the order they are declared; the bar's own
    // addaction entries are not consulted.
    for (auto& k : n->kids)
        if (k->element == QLatin1String("widget") && k->cls == QLatin1String("QMenu"))
            menus.push_back(BuildMenu(*k, nib->actions, 0));
    InstallMenuBar(std::move(menus));
    return noErr;
}

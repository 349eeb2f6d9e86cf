#include "UIInternal.h"
#include "KeyboardInternal.h"
#include "TextBox.h"

#include "hitoolbox/Menus.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTabBar>
#include <QTextBrowser>
#include <QToolButton>

#include <algorithm>
#include <cstring>
#include <functional>

namespace vardo::hit {

namespace {

// The Qt widget of a kind; every widget sits directly in the window's widget at the control's
// window-local bounds, so containers decide visibility and enabling, not Qt's parentage.
QWidget* MakeWidget(ControlRef c, QWidget* parent) {
    switch (c->kind) {
    case kControlKindRoot:
        return nullptr;
    case kControlKindStaticText: {
        // Texts carry file and camera names: never read as markup. A static text breaks its
        // lines at its carriage returns and wraps the rest within its bounds.
        auto* label = new QLabel(parent);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        return label;
    }
    case kControlKindEditText:
    case kControlKindEditUnicodeText:
        return new QLineEdit(parent);
    case kControlKindPushButton:
        return new QPushButton(parent);
    case kControlKindBevelButton:
    case kControlKindIcon:
        return new QToolButton(parent);
    case kControlKindCheckBox:
        return new QCheckBox(parent);
    case kControlKindRadioButton:
        // Exclusive through its group (JoinButtonGroup), so it is announced and moved through
        // as a radio button; the radio group still keeps the one value.
        return new QRadioButton(parent);
    case kControlKindPopupButton:
        return new QComboBox(parent);
    case kControlKindScrollBar: {
        bool vertical = (c->bounds.bottom - c->bounds.top) > (c->bounds.right - c->bounds.left);
        return new QScrollBar(vertical ? Qt::Vertical : Qt::Horizontal, parent);
    }
    case kControlKindSlider:
        return new QSlider(Qt::Horizontal, parent);
    case kControlKindProgressBar: {
        auto* p = new QProgressBar(parent);
        p->setTextVisible(false);
        return p;
    }
    case kControlKindSeparator: {
        auto* f = new QFrame(parent);
        bool vertical = (c->bounds.bottom - c->bounds.top) > (c->bounds.right - c->bounds.left);
        f->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
        return f;
    }
    case kControlKindGroupBox:
        return new QGroupBox(parent);
    case kControlKindTabs:
        return new QTabBar(parent);
    case kControlKindScrollingTextBox:
        return new QTextBrowser(parent);
    case kControlKindLittleArrows:
        return NewLittleArrowsWidget(c, parent);
    default:
        // User panes, radio groups, pictures: the port shows what they draw.
        return new QWidget(parent);
    }
}

ControlRef RadioGroupOf(ControlRef c) {
    return c->parent && c->parent->kind == kControlKindRadioGroup ? c->parent : nullptr;
}

// Every radio button sits in an exclusive Qt group: its radio group's, or one of its own. Qt
// then treats the group as one Tab stop with the arrows moving inside it.
void JoinButtonGroup(ControlRef c, QRadioButton* radio) {
    ControlRef group = RadioGroupOf(c);
    QObject* holder = group && group->widget ? static_cast<QObject*>(group->widget.data()) : radio;
    auto* buttons = holder->findChild<QButtonGroup*>(QString(), Qt::FindDirectChildrenOnly);
    if (!buttons)
        buttons = new QButtonGroup(holder);
    if (radio->group() == buttons)
        return;
    if (radio->group())
        radio->group()->removeButton(radio);
    buttons->addButton(radio);
}

// The layer decides the checked button, an unchecked group included.
void SetRadioChecked(QRadioButton* radio, bool checked) {
    if (radio->isChecked() == checked)
        return;
    QButtonGroup* group = radio->group();
    const bool exclusive = group && group->exclusive();
    if (exclusive)
        group->setExclusive(false);
    radio->setChecked(checked);
    if (exclusive)
        group->setExclusive(true);
}

// The group's one Tab stop: its checked button, else its first.
void SetRadioStops(ControlRef c) {
    ControlRef group = RadioGroupOf(c);
    if (!group) {
        if (c->widget)
            c->widget->setFocusPolicy(Qt::StrongFocus);
        return;
    }
    ControlRef stop = nullptr;
    for (ControlRef k : group->children)
        if (k->kind == kControlKindRadioButton && (!stop || (k->value && !stop->value)))
            stop = k;
    for (ControlRef k : group->children)
        if (k->kind == kControlKindRadioButton && k->widget)
            k->widget->setFocusPolicy(k == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

void SetRadioGroupValue(ControlRef group, SInt32 value) {
    group->value = value;
    SInt32 i = 0;
    for (ControlRef k : group->children) {
        if (k->kind != kControlKindRadioButton)
            continue;
        ++i;
        k->value = i == value ? 1 : 0;
        SyncControl(k);
    }
}

void Connect(ControlRef c) {
    QWidget* w = c->widget;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        QObject::connect(b, &QAbstractButton::clicked, b, [c](bool checked) {
            if (c->kind == kControlKindCheckBox)
                c->value = checked ? 1 : 0;
            if (c->kind == kControlKindRadioButton) {
                if (ControlRef g = RadioGroupOf(c)) {
                    SInt32 i = 0, index = 0;
                    for (ControlRef k : g->children)
                        if (k->kind == kControlKindRadioButton && (++i, k == c))
                            index = i;
                    SetRadioGroupValue(g, index);
                    ControlWasHit(c, 10);
                    ControlWasHit(g, 10);
                    return;
                }
                c->value = 1;
                SyncControl(c);
            }
            ControlWasHit(c, 10);
        });
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QObject::connect(combo, &QComboBox::activated, combo, [c](int index) {
            c->value = index + 1;
            ControlWasHit(c, 1);
        });
    } else if (auto* bar = qobject_cast<QScrollBar*>(w)) {
        QObject::connect(bar, &QAbstractSlider::actionTriggered, bar, [c, bar](int action) {
            if (c->syncing)
                return;
            ControlPartCode part = 0;
            switch (action) {
            case QAbstractSlider::SliderSingleStepSub: part = kControlUpButtonPart; break;
            case QAbstractSlider::SliderSingleStepAdd: part = kControlDownButtonPart; break;
            case QAbstractSlider::SliderPageStepSub: part = kControlPageUpPart; break;
            case QAbstractSlider::SliderPageStepAdd: part = kControlPageDownPart; break;
            case QAbstractSlider::SliderMove: part = kControlIndicatorPart; break;
            default: return;
            }
            if (part == kControlIndicatorPart) {
                c->value = bar->sliderPosition();
            } else {
                // Arrows and pages move nothing by themselves: the action procedure does.
                c->syncing = true;
                bar->setSliderPosition(c->value);
                c->syncing = false;
            }
            if (c->action)
                c->action(c, part);
            SyncControl(c);
            if (part != kControlIndicatorPart)
                ControlWasHit(c, part);
        });
        QObject::connect(bar, &QAbstractSlider::sliderReleased, bar,
                         [c] { ControlWasHit(c, kControlIndicatorPart); });
    } else if (auto* slider = qobject_cast<QSlider*>(w)) {
        QObject::connect(slider, &QAbstractSlider::sliderMoved, slider, [c](int v) {
            c->value = v;
            if (c->action)
                c->action(c, kControlIndicatorPart);
        });
        QObject::connect(slider, &QAbstractSlider::actionTriggered, slider, [c, slider](int a) {
            if (c->syncing || a == QAbstractSlider::SliderMove)
                return;
            ControlPartCode part = 0;
            switch (a) {
            case QAbstractSlider::SliderSingleStepSub: part = kControlUpButtonPart; break;
            case QAbstractSlider::SliderSingleStepAdd: part = kControlDownButtonPart; break;
            case QAbstractSlider::SliderPageStepSub: part = kControlPageUpPart; break;
            case QAbstractSlider::SliderPageStepAdd: part = kControlPageDownPart; break;
            default: break;
            }
            if (!c->action || !part) {
                c->value = slider->sliderPosition();
                if (part)
                    ControlWasHit(c, part);
                return;
            }
            // A click on the groove (or a step) moves the value through the action procedure,
            // which shows it wherever the owner shows it (a number field, a preview).
            c->syncing = true;
            slider->setSliderPosition(c->value);
            c->syncing = false;
            c->action(c, part);
            SyncControl(c);
            ControlWasHit(c, part);
        });
        QObject::connect(slider, &QAbstractSlider::sliderReleased, slider,
                         [c] { ControlWasHit(c, kControlIndicatorPart); });
    } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
        QObject::connect(tabs, &QTabBar::currentChanged, tabs, [c](int index) {
            if (c->syncing)
                return;
            c->value = index + 1;
            ControlWasHit(c, static_cast<ControlPartCode>(index + 1));
        });
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        QObject::connect(edit, &QLineEdit::textEdited, edit, [c](const QString& t) { c->text = t; });
    }
}

// A picture as a button's face (a colour swatch on a bevel button), drawn at its own size.
QIcon PictureIcon(PicHandle picture) {
    Rect frame{};
    if (!picture || !QDGetPictureBounds(picture, &frame))
        return QIcon();
    OffsetRect(&frame, SInt16(-frame.left), SInt16(-frame.top));
    frame.right = std::min<SInt16>(frame.right, 512);
    frame.bottom = std::min<SInt16>(frame.bottom, 512);
    GWorldPtr world = nullptr;
    if (frame.right <= 0 || frame.bottom <= 0 || NewGWorld(&world, 32, &frame, nullptr, nullptr, 0) != noErr)
        return QIcon();
    CGrafPtr saved;
    GDHandle device;
    GetGWorld(&saved, &device);
    SetGWorld(world, nullptr);
    DrawPicture(picture, &frame);
    SetGWorld(saved, device);
    const PixMap& pm = world->pixMap;
    QImage image(frame.right, frame.bottom, QImage::Format_ARGB32);
    for (int y = 0; y < frame.bottom; ++y) {
        const auto* p = reinterpret_cast<const UInt8*>(pm.baseAddr) + long(y) * pm.rowBytes;
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < frame.right; ++x, p += 4)
            row[x] = qRgba(p[1], p[2], p[3], p[0]);
    }
    DisposeGWorld(world);
    return QIcon(QPixmap::fromImage(image));
}

SInt32 Clamp(ControlRef c, SInt32 v) {
    if (c->maximum < c->minimum)
        return c->minimum;
    return std::clamp(v, c->minimum, c->maximum);
}

bool UsesRange(ControlRef c) {
    switch (c->kind) {
    case kControlKindUserPane:
    case kControlKindRoot:
    case kControlKindScrollingTextBox:
        return false;
    default:
        return true;
    }
}

} // namespace

bool EffectivelyVisible(ControlRef c) {
    for (; c; c = c->parent)
        if (!c->visible)
            return false;
    return true;
}

bool EffectivelyEnabled(ControlRef c) {
    for (; c; c = c->parent)
        if (!c->enabled)
            return false;
    return true;
}

static bool EffectivelyActive(ControlRef c) {
    for (; c; c = c->parent)
        if (!c->active)
            return false;
    return true;
}

void SyncControl(ControlRef c) {
    QWidget* w = c->widget;
    if (!w)
        return;
    c->syncing = true;
    const int below = c->window ? c->window->menuBarHeight : 0;
    w->setGeometry(c->bounds.left, c->bounds.top + below, c->bounds.right - c->bounds.left,
                   c->bounds.bottom - c->bounds.top);
    w->setVisible(EffectivelyVisible(c));
    w->setEnabled(EffectivelyEnabled(c) && EffectivelyActive(c));
    if (auto* label = qobject_cast<QLabel*>(w)) {
        QString text = c->text;
        text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
        label->setText(text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        if (edit->text() != c->text)
            edit->setText(c->text);
        edit->setReadOnly(c->locked);
    } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
        check->setText(c->text);
        check->setChecked(c->value != 0);
    } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
        radio->setText(c->text);
        JoinButtonGroup(c, radio);
        SetRadioChecked(radio, c->value != 0);
        SetRadioStops(c);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->setText(c->text);
        if (c->kind == kControlKindIcon) {
            std::vector<UInt8> argb;
            if (c->icon && vardo::hit::IconImage(c->icon, c->iconTransform, &argb)) {
                // A, R, G, B bytes read as one big-endian word each: Qt's ARGB32 in memory order
                // on this little-endian machine is B, G, R, A, so the bytes are turned.
                QImage image(vardo::hit::kIconSize, vardo::hit::kIconSize, QImage::Format_ARGB32);
                for (int y = 0; y < vardo::hit::kIconSize; ++y) {
                    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                    for (int x = 0; x < vardo::hit::kIconSize; ++x) {
                        const UInt8* p = argb.data() + (y * vardo::hit::kIconSize + x) * 4;
                        row[x] = qRgba(p[1], p[2], p[3], p[0]);
                    }
                }
                button->setIcon(QIcon(QPixmap::fromImage(image)));
            } else {
                button->setIcon(QIcon());
            }
            button->setIconSize(QSize(vardo::hit::kIconSize, vardo::hit::kIconSize));
        } else if (c->kind == kControlKindBevelButton && c->picture) {
            // The picture fills the button inside its bevel.
            button->setIcon(PictureIcon(c->picture));
            button->setIconSize(QSize(std::max(1, c->bounds.right - c->bounds.left - 8),
                                      std::max(1, c->bounds.bottom - c->bounds.top - 8)));
        }
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (c->menu) {
            // A "-" item is a separator line, as in the menus; it keeps its place in the count.
            QStringList items = vardo::hit::MenuItemTexts(c->menu);
            const QString line = QStringLiteral("-");
            bool same = combo->count() == items.size();
            for (int i = 0; same && i < items.size(); ++i)
                same = combo->itemText(i) == (items[i] == line ? QString() : items[i]);
            if (!same) {
                combo->clear();
                for (const QString& item : items) {
                    if (item == line)
                        combo->insertSeparator(combo->count());
                    else
                        combo->addItem(item);
                }
            }
        }
        combo->setCurrentIndex(c->value - 1);
    } else if (auto* slider = qobject_cast<QAbstractSlider*>(w)) {
        slider->setRange(c->minimum, c->maximum);
        slider->setValue(c->value);
        if (c->viewSize > 0)
            slider->setPageStep(c->viewSize);
    } else if (auto* progress = qobject_cast<QProgressBar*>(w)) {
        progress->setRange(c->minimum, c->maximum);
        progress->setValue(c->value);
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        group->setTitle(c->text);
    } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
        while (tabs->count() < c->maximum)
            tabs->addTab(QString());
        for (int i = 0; i < tabs->count() && i < c->tabLabels.size(); ++i)
            if (tabs->tabText(i) != c->tabLabels[i])
                tabs->setTabText(i, c->tabLabels[i]);
        tabs->setCurrentIndex(c->value - 1);
    } else if (auto* text = qobject_cast<QTextBrowser*>(w)) {
        if (text->toPlainText() != c->text)
            text->setPlainText(c->text);
    }
    SyncControlReach(c);
    c->syncing = false;
}

void SyncSubtree(ControlRef c) {
    SyncControl(c);
    for (ControlRef k : c->children)
        SyncSubtree(k);
}

void DrawControlIntoPort(ControlRef c) {
    if (!c || !c->window || c->window->disposed || !EffectivelyVisible(c))
        return;
    CGrafPtr savedPort;
    GDHandle savedDevice;
    GetGWorld(&savedPort, &savedDevice);
    SizeWindowPort(c->window);
    SetGWorld(c->window->port, nullptr);
    if (c->kind == kControlKindUserPane && c->draw) {
        // What the pane sets (colours, pen, text) is its own: the window's next erase uses the
        // window's background, not the colour the pane left.
        const GrafPortRecord& port = *c->window->port;
        const RGBColor fore = port.foreColor, back = port.backColor;
        const Point penLoc = port.penLoc, penSize = port.penSize;
        UInt8 pattern[sizeof port.penPattern];
        std::memcpy(pattern, port.penPattern, sizeof pattern);
        const SInt16 txFont = port.txFont, txSize = port.txSize, txFace = port.txFace;
        try {
            c->draw(c, kControlNoPart);
        } catch (...) {
            // A draw procedure is a C entry point; nothing it throws may unwind the pass.
        }
        if (c->window && c->window->port) {
            GrafPortRecord& after = *c->window->port;
            after.foreColor = fore;
            after.backColor = back;
            after.penLoc = penLoc;
            after.penSize = penSize;
            std::memcpy(after.penPattern, pattern, sizeof pattern);
            after.txFont = txFont;
            after.txSize = txSize;
            after.txFace = txFace;
        }
    } else if (c->kind == kControlKindPicture && c->picture) {
        DrawPicture(c->picture, &c->bounds);
    } else if (c->kind == kControlKindIcon && c->icon) {
        // The icon at its own size, centred in the control.
        const int k = vardo::hit::kIconSize;
        const short left = short(c->bounds.left + (c->bounds.right - c->bounds.left - k) / 2);
        const short top = short(c->bounds.top + (c->bounds.bottom - c->bounds.top - k) / 2);
        const Rect square{top, left, short(top + k), short(left + k)};
        PlotIconRef(&square, c->iconAlignment, c->iconTransform, kIconServicesNormalUsageFlag, c->icon);
    }
    SetGWorld(savedPort, savedDevice);
    if (c->widget)
        c->widget->update();
    RepaintWindow(c->window);
}

void OrderTabStops(WindowRef w) {
    if (!w || !w->root)
        return;
    // The controls' widgets and the players' focus, each at its top left.
    std::vector<std::pair<Rect, QWidget*>> all;
    std::function<void(ControlRef)> walk = [&](ControlRef c) {
        for (ControlRef k : c->children) {
            if (k->widget)
                all.emplace_back(k->bounds, k->widget.data());
            walk(k);
        }
    };
    walk(w->root);
    for (const auto& stop : PlayerFocusStops(w))
        all.push_back(stop);
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        return a.first.top != b.first.top ? a.first.top < b.first.top : a.first.left < b.first.left;
    });
    for (size_t i = 1; i < all.size(); ++i)
        QWidget::setTabOrder(all[i - 1].second, all[i].second);
}

void DisposeControlTree(ControlRef c) {
    if (!c)
        return;
    for (ControlRef k : std::vector<ControlRef>(c->children))
        DisposeControlTree(k);
    c->children.clear();
    if (c->window && c->window->focus == c)
        c->window->focus = nullptr;
    DisposeEventTarget(c->target);
    c->target = nullptr;
    if (c->kind == kControlKindPopupButton && c->menu) {
        DisposeMenu(c->menu);  // a pop-up button owns its menu
        c->menu = nullptr;
    }
    if (c->icon) {
        ReleaseIconRef(c->icon);
        c->icon = nullptr;
    }
    if (c->widget)
        c->widget->deleteLater();
    c->window = nullptr;
    // Stale ControlRefs in records read a dead control, not freed memory.
    static std::vector<std::unique_ptr<OpaqueControlRef>> graveyard;
    graveyard.emplace_back(c);
}

ControlRef FindControlForWidget(QWidget* widget) {
    for (; widget; widget = widget->parentWidget()) {
        QVariant v = widget->property("vardoControl");
        if (v.isValid())
            return static_cast<ControlRef>(v.value<void*>());
    }
    return nullptr;
}

void ControlWasHit(ControlRef c, ControlPartCode part) {
    if (!c || !c->target)
        return;
    EventTargetRef target = c->target;
    EventRef hit;
    CreateEvent(nullptr, kEventClassControl, kEventControlHit, 0, 0, &hit);
    SetEventParameter(hit, kEventParamDirectObject, typeControlRef, sizeof c, &c);
    SetEventParameter(hit, kEventParamControlPart, typeControlPartCode, sizeof part, &part);
    SendEventToEventTarget(hit, target);
    ReleaseEvent(hit);
    if (!c->target)
        return;  // a hit handler disposed it
    UInt32 command = c->command;
    MenuRef menu = nullptr;
    MenuItemIndex item = 0;
    if (c->kind == kControlKindPopupButton && c->menu) {
        menu = c->menu;
        item = static_cast<MenuItemIndex>(c->value);
        MenuCommand itemCommand = 0;
        GetMenuItemCommandID(menu, item, &itemCommand);
        if (itemCommand)
            command = itemCommand;
    }
    if (command)
        SendCommand(target, command, UInt32(kHICommandFromControl) | (menu ? UInt32(kHICommandFromMenu) : 0u), menu,
                    item);
    if (c->window)
        RepaintWindow(c->window);
}

ControlRef NewControlOfKind(WindowRef window, OSType kind, const Rect& bounds) {
    auto* c = new OpaqueControlRef;
    c->window = window;
    c->kind = kind;
    c->bounds = bounds;
    if (kind == kControlKindCheckBox || kind == kControlKindRadioButton)
        c->maximum = 1;
    c->target = NewEventTarget(
        {[c]() -> EventTargetRef {
             if (c->parent)
                 return c->parent->target;
             return c->window ? c->window->target : nullptr;
         },
         nullptr, c, 'ctrl'});
    if (window && kind != kControlKindRoot) {
        c->widget = MakeWidget(c, window->widget);
        if (c->widget) {
            c->widget->setProperty("vardoControl", QVariant::fromValue<void*>(c));
            Connect(c);
        }
        ControlRef root = window->root;
        if (root) {
            c->parent = root;
            root->children.push_back(c);
        }
        SyncControl(c);
    }
    return c;
}

void* ControlWidget(ControlRef c) { return c ? c->widget.data() : nullptr; }

} // namespace vardo::hit

using namespace vardo::hit;

namespace {

bool Alive(ControlRef c) { return c && c->target; }

} // namespace

OSStatus GetControlByID(WindowRef w, const ControlID* id, ControlRef* out) {
    if (!w || w->disposed || !id || !out)
        return paramErr;
    std::function<ControlRef(ControlRef)> find = [&](ControlRef c) -> ControlRef {
        if (c != w->root && c->id.signature == id->signature && c->id.id == id->id)
            return c;
        for (ControlRef k : c->children)
            if (ControlRef f = find(k))
                return f;
        return nullptr;
    };
    *out = w->root ? find(w->root) : nullptr;
    return *out ? noErr : errUnknownControl;
}

OSStatus SetControlID(ControlRef c, const ControlID* id) {
    if (!Alive(c) || !id)
        return paramErr;
    c->id = *id;
    return noErr;
}

OSStatus GetControlID(ControlRef c, ControlID* out) {
    if (!Alive(c) || !out)
        return paramErr;
    *out = c->id;
    return noErr;
}

OSStatus GetControlKind(ControlRef c, ControlKind* out) {
    if (!Alive(c) || !out)
        return paramErr;
    out->signature = kControlKindSignatureApple;
    out->kind = c->kind;
    return noErr;
}

WindowRef GetControlOwner(ControlRef c) { return Alive(c) ? c->window : nullptr; }

EventTargetRef GetControlEventTarget(ControlRef c) { return Alive(c) ? c->target : nullptr; }

OSStatus GetRootControl(WindowRef w, ControlRef* out) {
    if (!w || w->disposed || !out)
        return paramErr;
    *out = w->root;
    return w->root ? noErr : errNoRootControl;
}

OSStatus CountSubControls(ControlRef c, UInt16* out) {
    if (!Alive(c) || !out)
        return paramErr;
    *out = static_cast<UInt16>(c->children.size());
    return noErr;
}

OSStatus GetIndexedSubControl(ControlRef c, UInt16 index, ControlRef* out) {
    if (!Alive(c) || !out)
        return paramErr;
    if (index < 1 || index > c->children.size())
        return errUnknownControl;
    *out = c->children[index - 1];
    return noErr;
}

OSStatus GetSuperControl(ControlRef c, ControlRef* out) {
    if (!Alive(c) || !out || !c->parent)
        return errUnknownControl;
    *out = c->parent;
    return noErr;
}

OSStatus EmbedControl(ControlRef c, ControlRef container) {
    if (!Alive(c) || !Alive(container) || c == container || c->window != container->window)
        return paramErr;
    for (ControlRef p = container; p; p = p->parent)
        if (p == c)
            return paramErr;  // no cycles
    if (c->parent) {
        auto& kids = c->parent->children;
        kids.erase(std::remove(kids.begin(), kids.end(), c), kids.end());
    }
    c->parent = container;
    container->children.push_back(c);
    if (c->widget)
        c->widget->raise();  // drawn above its container
    SyncSubtree(c);
    return noErr;
}

void DisposeControl(ControlRef c) {
    if (!Alive(c) || c->kind == kControlKindRoot)
        return;
    WindowRef w = c->window;
    if (c->parent) {
        auto& kids = c->parent->children;
        kids.erase(std::remove(kids.begin(), kids.end(), c), kids.end());
    }
    Rect b = c->bounds;
    DisposeControlTree(c);
    if (w)
        InvalWindowRect(w, &b);
}

ControlRef FindControlUnderMouse(Point pt, WindowRef w, ControlPartCode* outPart) {
    if (outPart)
        *outPart = kControlNoPart;
    if (!w || w->disposed || !w->root)
        return nullptr;
    std::function<ControlRef(ControlRef)> find = [&](ControlRef c) -> ControlRef {
        if (!c->visible)
            return nullptr;
        // Later children lie above earlier ones.
        for (auto it = c->children.rbegin(); it != c->children.rend(); ++it)
            if (ControlRef f = find(*it))
                return f;
        if (c != w->root && PtInRect(pt, &c->bounds))
            return c;
        return nullptr;
    };
    ControlRef found = find(w->root);
    if (found && outPart)
        *outPart = found->kind == kControlKindEditText || found->kind == kControlKindEditUnicodeText
                       ? kControlEditTextPart
                       : 1;
    return found;
}

Rect* GetControlBounds(ControlRef c, Rect* bounds) {
    if (Alive(c) && bounds)
        *bounds = c->bounds;
    return bounds;
}

void SetControlBounds(ControlRef c, const Rect* bounds) {
    if (!Alive(c) || !bounds)
        return;
    c->bounds = *bounds;
    SyncControl(c);
    EventRef e;
    CreateEvent(nullptr, kEventClassControl, kEventControlBoundsChanged, 0, 0, &e);
    SetEventParameter(e, kEventParamDirectObject, typeControlRef, sizeof c, &c);
    SendEventToEventTarget(e, c->target);
    ReleaseEvent(e);
}

OSStatus SetControlVisibility(ControlRef c, Boolean visible, Boolean) {
    if (!Alive(c))
        return paramErr;
    c->visible = visible;
    SyncSubtree(c);
    if (c->window)
        InvalWindowRect(c->window, &c->bounds);
    return noErr;
}

void ShowControl(ControlRef c) { SetControlVisibility(c, true, true); }
void HideControl(ControlRef c) { SetControlVisibility(c, false, true); }
Boolean IsControlVisible(ControlRef c) { return Alive(c) && EffectivelyVisible(c); }

OSStatus EnableControl(ControlRef c) {
    if (!Alive(c))
        return paramErr;
    c->enabled = true;
    SyncSubtree(c);
    return noErr;
}

OSStatus DisableControl(ControlRef c) {
    if (!Alive(c))
        return paramErr;
    c->enabled = false;
    SyncSubtree(c);
    return noErr;
}

Boolean IsControlEnabled(ControlRef c) { return Alive(c) && EffectivelyEnabled(c); }

OSStatus ActivateControl(ControlRef c) {
    if (!Alive(c))
        return paramErr;
    c->active = true;
    SyncSubtree(c);
    return noErr;
}

OSStatus DeactivateControl(ControlRef c) {
    if (!Alive(c))
        return paramErr;
    c->active = false;
    SyncSubtree(c);
    return noErr;
}

Boolean IsControlActive(ControlRef c) { return Alive(c) && c->active; }

void Draw1Control(ControlRef c) {
    if (!Alive(c))
        return;
    SyncControl(c);
    DrawControlIntoPort(c);
}

SInt32 GetControl32BitValue(ControlRef c) { return Alive(c) ? c->value : 0; }

void SetControl32BitValue(ControlRef c, SInt32 v) {
    if (!Alive(c))
        return;
    if (c->kind == kControlKindRadioGroup) {
        SetRadioGroupValue(c, Clamp(c, v));
        return;
    }
    c->value = UsesRange(c) ? Clamp(c, v) : v;
    SyncControl(c);
}

SInt32 GetControl32BitMinimum(ControlRef c) { return Alive(c) ? c->minimum : 0; }

void SetControl32BitMinimum(ControlRef c, SInt32 v) {
    if (!Alive(c))
        return;
    c->minimum = v;
    if (UsesRange(c))
        c->value = Clamp(c, c->value);
    SyncControl(c);
}

SInt32 GetControl32BitMaximum(ControlRef c) { return Alive(c) ? c->maximum : 0; }

void SetControl32BitMaximum(ControlRef c, SInt32 v) {
    if (!Alive(c))
        return;
    c->maximum = v;
    if (UsesRange(c))
        c->value = Clamp(c, c->value);
    SyncControl(c);
}

SInt32 GetControlViewSize(ControlRef c) { return Alive(c) ? c->viewSize : 0; }

void SetControlViewSize(ControlRef c, SInt32 size) {
    if (!Alive(c))
        return;
    c->viewSize = size;
    SyncControl(c);
}

SInt16 GetControlValue(ControlRef c) {
    SInt32 v = GetControl32BitValue(c);
    return static_cast<SInt16>(std::clamp<SInt32>(v, -32768, 32767));
}

void SetControlValue(ControlRef c, SInt16 v) { SetControl32BitValue(c, v); }

void SetControlAction(ControlRef c, ControlActionUPP action) {
    if (Alive(c))
        c->action = action;
}

ControlActionUPP GetControlAction(ControlRef c) { return Alive(c) ? c->action : nullptr; }

SInt32 GetControlReference(ControlRef c) {
    return Alive(c) ? static_cast<SInt32>(reinterpret_cast<intptr_t>(c->reference)) : 0;
}

void SetControlReference(ControlRef c, SInt32 data) {
    if (Alive(c))
        c->reference = reinterpret_cast<void*>(static_cast<intptr_t>(data));
}

void* GetControlReferencePtr(ControlRef c) { return Alive(c) ? c->reference : nullptr; }

void SetControlReferencePtr(ControlRef c, void* data) {
    if (Alive(c))
        c->reference = data;
}

OSStatus GetControlCommandID(ControlRef c, UInt32* out) {
    if (!Alive(c) || !out)
        return paramErr;
    *out = c->command;
    return noErr;
}

OSStatus SetControlCommandID(ControlRef c, UInt32 command) {
    if (!Alive(c))
        return paramErr;
    c->command = command;
    SyncControlReach(c);  // a picture or pane that now carries a command is pressed from the keys
    return noErr;
}

OSStatus GetControlProperty(ControlRef c, OSType creator, OSType tag, UInt32 bufferSize,
                            UInt32* actualSize, void* buffer) {
    if (!Alive(c))
        return paramErr;
    auto it = c->properties.find({creator, tag});
    if (it == c->properties.end())
        return controlPropertyNotFoundErr;
    if (actualSize)
        *actualSize = static_cast<UInt32>(it->second.size());
    if (buffer)
        std::memcpy(buffer, it->second.data(), std::min<size_t>(bufferSize, it->second.size()));
    return noErr;
}

OSStatus SetControlProperty(ControlRef c, OSType creator, OSType tag, UInt32 size,
                            const void* data) {
    if (!Alive(c) || (size && !data))
        return paramErr;
    auto* p = static_cast<const UInt8*>(data);
    c->properties[{creator, tag}] = std::vector<UInt8>(p, p + size);
    return noErr;
}

namespace {

bool IsText(ControlRef c) {
    return c->kind == kControlKindEditText || c->kind == kControlKindEditUnicodeText ||
           c->kind == kControlKindStaticText;
}

bool IsEdit(ControlRef c) {
    return c->kind == kControlKindEditText || c->kind == kControlKindEditUnicodeText;
}

QLineEdit* EditOf(ControlRef c) { return qobject_cast<QLineEdit*>(c->widget.data()); }

template <typename T>
OSStatus Put(const T& value, Size bufferSize, void* buffer, Size* actualSize) {
    if (actualSize)
        *actualSize = sizeof(T);
    if (!buffer)
        return noErr;
    if (bufferSize < static_cast<Size>(sizeof(T)))
        return paramErr;
    std::memcpy(buffer, &value, sizeof(T));
    return noErr;
}

// A new string goes out only when the caller gave room for it: asking the size makes nothing
// the caller would have to release.
OSStatus PutNewString(const QString& text, Size bufferSize, void* buffer, Size* actualSize) {
    if (actualSize)
        *actualSize = sizeof(CFStringRef);
    if (!buffer)
        return noErr;
    if (bufferSize < static_cast<Size>(sizeof(CFStringRef)))
        return paramErr;
    CFStringRef s = CFStringFromQ(text);
    std::memcpy(buffer, &s, sizeof s);
    return noErr;
}

template <typename T>
bool Take(Size size, const void* data, T* out) {
    if (!data || size < static_cast<Size>(sizeof(T)))
        return false;
    std::memcpy(out, data, sizeof(T));
    return true;
}

// A tab control's tab of a 'tabi' part: 1 to its count of tabs.
bool TabIndex(ControlRef c, ControlPartCode part, int* index) {
    if (c->kind != kControlKindTabs || part < 1 || part > c->maximum)
        return false;
    *index = part - 1;
    return true;
}

} // namespace

OSStatus GetControlData(ControlRef c, ControlPartCode part, ResTypeTag tag, Size bufferSize,
                        void* buffer, Size* actualSize) {
    if (!Alive(c))
        return paramErr;
    switch (tag) {
    case kControlTabInfoTag: {
        int index = 0;
        if (c->kind != kControlKindTabs)
            return errDataNotSupported;
        if (!TabIndex(c, part, &index))
            return paramErr;
        if (actualSize)
            *actualSize = sizeof(ControlTabInfoRecV1);
        if (!buffer)
            return noErr;
        ControlTabInfoRecV1 info{};
        if (bufferSize < static_cast<Size>(sizeof info))
            return paramErr;
        std::memcpy(&info, buffer, sizeof info);
        if (info.version != kControlTabInfoVersionOne)
            return paramErr;
        info.iconSuiteID = 0;
        info.name = CFStringFromQ(index < c->tabLabels.size() ? c->tabLabels[index] : QString());
        std::memcpy(buffer, &info, sizeof info);
        return noErr;
    }
    case kControlUserPaneDrawProcTag:
        return Put(c->draw, bufferSize, buffer, actualSize);
    case kControlIconContentTag: {
        if (c->kind != kControlKindIcon)
            return errDataNotSupported;
        ControlButtonContentInfo info{};
        info.contentType = c->icon ? kControlContentIconRef : kControlContentTextOnly;
        info.u.iconRef = c->icon;
        return Put(info, bufferSize, buffer, actualSize);
    }
    case kControlIconTransformTag:
        if (c->kind != kControlKindIcon)
            return errDataNotSupported;
        return Put(c->iconTransform, bufferSize, buffer, actualSize);
    case kControlIconAlignmentTag:
        if (c->kind != kControlKindIcon)
            return errDataNotSupported;
        return Put(c->iconAlignment, bufferSize, buffer, actualSize);
    case kControlUserPaneBackgroundProcTag:
        return Put(c->background, bufferSize, buffer, actualSize);
    case kControlEditTextKeyFilterTag:
        return Put(c->keyFilter, bufferSize, buffer, actualSize);
    case kControlEditTextCFStringTag: {
        if (!IsText(c))
            return errDataNotSupported;
        if (QLineEdit* e = EditOf(c))
            c->text = e->text();
        return PutNewString(c->text, bufferSize, buffer, actualSize);
    }
    case kControlEditTextTextTag: {
        if (!IsText(c))
            return errDataNotSupported;
        if (QLineEdit* e = EditOf(c))
            c->text = e->text();
        QByteArray bytes = c->text.toUtf8();
        if (actualSize)
            *actualSize = bytes.size();
        if (buffer)
            std::memcpy(buffer, bytes.constData(),
                        std::min<size_t>(std::max<Size>(bufferSize, 0), bytes.size()));
        return noErr;
    }
    case kControlEditTextSelectionTag: {
        if (!IsEdit(c))
            return errDataNotSupported;
        ControlEditTextSelectionRec sel{0, 0};
        if (QLineEdit* e = EditOf(c)) {
            int start = e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
            int end = e->hasSelectedText() ? e->selectionEnd() : e->cursorPosition();
            sel = {static_cast<SInt16>(start), static_cast<SInt16>(end)};
        }
        return Put(sel, bufferSize, buffer, actualSize);
    }
    case kControlEditTextLockedTag: {
        Boolean locked = c->locked;
        return Put(locked, bufferSize, buffer, actualSize);
    }
    case kControlPictureHandleTag:
        return Put(c->picture, bufferSize, buffer, actualSize);
    case kControlPopupButtonMenuRefTag:
        if (c->kind != kControlKindPopupButton)
            return errDataNotSupported;
        return Put(c->menu, bufferSize, buffer, actualSize);
    case kControlScrollTextBoxContentsTag:
        return GetScrollingTextBoxContents(c, bufferSize, buffer, actualSize);
    default:
        return errDataNotSupported;
    }
}

OSStatus GetControlDataSize(ControlRef c, ControlPartCode part, ResTypeTag tag, Size* outSize) {
    if (!outSize)
        return paramErr;
    return GetControlData(c, part, tag, 0, nullptr, outSize);
}

namespace {

OSStatus SetIconContent(ControlRef c, const ControlButtonContentInfo& info) {
    IconRef icon = nullptr;
    if (info.contentType == kControlContentIconRef) {
        icon = info.u.iconRef;
        if (AcquireIconRef(icon) != noErr)
            return paramErr;
    } else if (info.contentType != kControlContentTextOnly) {
        return errDataNotSupported;
    }
    if (c->icon)
        ReleaseIconRef(c->icon);
    c->icon = icon;
    SyncControl(c);
    DrawControlIntoPort(c);
    return noErr;
}

} // namespace

OSStatus SetControlData(ControlRef c, ControlPartCode part, ResTypeTag tag, Size size,
                        const void* data) {
    if (!Alive(c))
        return paramErr;
    switch (tag) {
    case kControlTabInfoTag: {
        int index = 0;
        ControlTabInfoRecV1 info{};
        if (c->kind != kControlKindTabs)
            return errDataNotSupported;
        if (!TabIndex(c, part, &index) || !Take(size, data, &info) || info.version != kControlTabInfoVersionOne)
            return paramErr;
        while (c->tabLabels.size() <= index)
            c->tabLabels.append(QString());
        c->tabLabels[index] = QStringFromCF(info.name);
        SyncControl(c);
        return noErr;
    }
    case kControlUserPaneDrawProcTag:
        return Take(size, data, &c->draw) ? noErr : paramErr;
    case kControlUserPaneBackgroundProcTag:
        return Take(size, data, &c->background) ? noErr : paramErr;
    case kControlEditTextKeyFilterTag:
        return Take(size, data, &c->keyFilter) ? noErr : paramErr;
    case kControlEditTextCFStringTag: {
        CFStringRef s = nullptr;
        if (!IsText(c) || !Take(size, data, &s))
            return errDataNotSupported;
        c->text = QStringFromCF(s);  // a copy: the caller keeps its string
        SyncControl(c);
        return noErr;
    }
    case kControlEditTextTextTag: {
        if (!IsText(c) || (size && !data) || size < 0)
            return errDataNotSupported;
        c->text = QString::fromUtf8(static_cast<const char*>(data), size);
        SyncControl(c);
        return noErr;
    }
    case kControlEditTextSelectionTag: {
        ControlEditTextSelectionRec sel;
        if (!IsEdit(c) || !Take(size, data, &sel))
            return errDataNotSupported;
        if (QLineEdit* e = EditOf(c)) {
            int len = e->text().size();
            int start = std::clamp<int>(sel.selStart, 0, len);
            int end = std::clamp<int>(sel.selEnd < 0 ? len : sel.selEnd, start, len);
            e->setSelection(start, end - start);
        }
        return noErr;
    }
    case kControlEditTextLockedTag: {
        Boolean locked;
        if (!Take(size, data, &locked))
            return paramErr;
        c->locked = locked;
        SyncControl(c);
        return noErr;
    }
    case kControlIconContentTag: {
        ControlButtonContentInfo info{};
        if (c->kind != kControlKindIcon || !Take(size, data, &info))
            return errDataNotSupported;
        return SetIconContent(c, info);
    }
    case kControlIconTransformTag:
        if (c->kind != kControlKindIcon || !Take(size, data, &c->iconTransform))
            return errDataNotSupported;
        SyncControl(c);
        DrawControlIntoPort(c);
        return noErr;
    case kControlIconAlignmentTag:
        if (c->kind != kControlKindIcon || !Take(size, data, &c->iconAlignment))
            return errDataNotSupported;
        return noErr;
    case kControlPictureHandleTag:
        if (!Take(size, data, &c->picture))
            return paramErr;
        SyncControl(c);
        DrawControlIntoPort(c);
        return noErr;
    case kControlPopupButtonMenuRefTag:
        if (c->kind != kControlKindPopupButton || !Take(size, data, &c->menu))
            return errDataNotSupported;
        SyncControl(c);
        return noErr;
    case kControlScrollTextBoxContentsTag:
        return SetScrollingTextBoxContents(c, size, data);
    default:
        return errDataNotSupported;
    }
}

OSStatus SetControlFontStyle(ControlRef c, const ControlFontStyleRec* style) {
    if (!Alive(c) || !style)
        return paramErr;
    if (!c->widget)
        return noErr;
    QFont f = c->widget->font();
    // Flags 0x00FF with font 22 ask for a fixed-width face: monospaced, 12 pixels, plain.
    if ((style->flags & 0x0001) && style->font == 22) {
        f = QFont(QStringLiteral("DejaVu Sans Mono"));
        f.setStyleHint(QFont::Monospace);
        f.setPixelSize(style->size > 0 ? style->size : 12);
    } else if ((style->flags & 0x0001) && (style->font == -3 || style->font == -5)) {
        f.setPixelSize(11);  // small system font
        f.setBold(style->font == -5);
    }
    c->widget->setFont(f);
    if (auto* label = qobject_cast<QLabel*>(c->widget.data())) {
        if (style->flags & 0x0040) {
            Qt::Alignment a = style->just == 1    ? Qt::AlignHCenter
                              : style->just == -1 ? Qt::AlignRight
                                                  : Qt::AlignLeft;
            label->setAlignment(a | Qt::AlignVCenter);
        }
    }
    if (auto* edit = qobject_cast<QLineEdit*>(c->widget.data()))
        if (style->flags & 0x0040)
            edit->setAlignment(style->just == 1    ? Qt::AlignHCenter
                               : style->just == -1 ? Qt::AlignRight
                                                   : Qt::AlignLeft);
    return noErr;
}

OSStatus SetKeyboardFocus(WindowRef w, ControlRef c, ControlPartCode part) {
    if (!w || w->disposed)
        return paramErr;
    if (part == kControlFocusNoPart || !c)
        return ClearKeyboardFocus(w);
    if (!Alive(c) || c->window != w)
        return paramErr;
    w->focus = c;
    if (c->widget) {
        c->widget->setFocus(Qt::OtherFocusReason);
        // Focusing an edit text selects all of it, as the validators expect when they reset.
        if (QLineEdit* e = EditOf(c))
            e->selectAll();
    }
    return noErr;
}

OSStatus ClearKeyboardFocus(WindowRef w) {
    if (!w || w->disposed)
        return paramErr;
    if (w->focus && w->focus->widget)
        w->focus->widget->clearFocus();
    w->focus = nullptr;
    return noErr;
}

OSStatus GetKeyboardFocus(WindowRef w, ControlRef* out) {
    if (!w || w->disposed || !out)
        return paramErr;
    *out = w->focus;
    return noErr;
}

namespace {

OSStatus Made(ControlRef c, ControlRef* out) {
    if (!out)
        return paramErr;
    *out = c;
    return c ? noErr : paramErr;
}

} // namespace

OSStatus CreateUserPaneControl(WindowRef w, const Rect* b, UInt32, ControlRef* out) {
    if (!w || !b)
        return paramErr;
    return Made(NewControlOfKind(w, kControlKindUserPane, *b), out);
}

OSStatus CreatePushButtonControl(WindowRef w, const Rect* b, CFStringRef title, ControlRef* out) {
    if (!w || !b)
        return paramErr;
    ControlRef c = NewControlOfKind(w, kControlKindPushButton, *b);
    c->text = QStringFromCF(title);
    SyncControl(c);
    return Made(c, out);
}

OSStatus CreateIconControl(WindowRef w, const Rect* b, const ControlButtonContentInfo* content, Boolean dontTrack,
                           ControlRef* out) {
    if (!w || !b || !content)
        return paramErr;
    ControlRef c = NewControlOfKind(w, kControlKindIcon, *b);
    if (OSStatus err = SetIconContent(c, *content); err != noErr) {
        DisposeControl(c);
        return err;
    }
    if (dontTrack && c->widget)
        c->widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    return Made(c, out);
}

OSStatus CreateSeparatorControl(WindowRef w, const Rect* b, ControlRef* out) {
    if (!w || !b)
        return paramErr;
    return Made(NewControlOfKind(w, kControlKindSeparator, *b), out);
}

OSStatus CreateStaticTextControl(WindowRef w, const Rect* b, CFStringRef text,
                                 const ControlFontStyleRec* style, ControlRef* out) {
    if (!w || !b)
        return paramErr;
    ControlRef c = NewControlOfKind(w, kControlKindStaticText, *b);
    c->text = QStringFromCF(text);
    SyncControl(c);
    if (style)
        SetControlFontStyle(c, style);
    return Made(c, out);
}

OSStatus CreateEditUnicodeTextControl(WindowRef w, const Rect* b, CFStringRef text, Boolean password,
                                      const ControlFontStyleRec* style, ControlRef* out) {
    if (!w || !b)
        return paramErr;
    ControlRef c = NewControlOfKind(w, kControlKindEditUnicodeText, *b);
    c->text = QStringFromCF(text);
    if (password)
        if (QLineEdit* e = EditOf(c))
            e->setEchoMode(QLineEdit::Password);
    SyncControl(c);
    if (style)
        SetControlFontStyle(c, style);
    return Made(c, out);
}

OSStatus CreateScrollBarControl(WindowRef w, const Rect* b, SInt32 value, SInt32 minimum,
                                SInt32 maximum, SInt32 viewSize, Boolean, ControlActionUPP action,
                                ControlRef* out) {
    if (!w || !b)
        return paramErr;
    ControlRef c = NewControlOfKind(w, kControlKindScrollBar, *b);
    c->minimum = minimum;
    c->maximum = maximum;
    c->viewSize = viewSize;
    c->value = Clamp(c, value);
    c->action = action;
    SyncControl(c);
    return Made(c, out);
}

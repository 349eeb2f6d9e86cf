// The Qt side of the controls: each kind's widget, built when the control is made and wired to
// the control's hits, and the widget brought in line with the control's state after each call.
#include "hitoolbox/ui/UIInternal.h"
#include "hitoolbox/ui/KeyboardInternal.h"

#include "hitoolbox/Menus.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTabBar>
#include <QSignalBlocker>
#include <QTextBrowser>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <utility>

namespace vardo::hit {

namespace {

// How many times the held presses were ended.
unsigned gPressesEnded = 0;

// A slider or scroll bar whose press can be ended from outside: its repeat stops and its knob
// is let go, with its signals held so nothing is hit. It also tells a move of the keyboard or
// the wheel from one of the mouse.
template <class Slider>
class HeldSlider : public Slider, public HeldPress {
public:
    using Slider::Slider;

    // Whether a key or the wheel is moving the slider now (not a press of the mouse).
    bool MovedByKeyOrWheel() const { return fByKeyOrWheel; }

protected:
    void mousePressEvent(QMouseEvent* ev) override {
        const unsigned before = gPressesEnded;
        Slider::mousePressEvent(ev);
        if (gPressesEnded != before)
            EndPress();  // an alert opened from this press and took its release
    }
    void keyPressEvent(QKeyEvent* ev) override {
        const bool outer = std::exchange(fByKeyOrWheel, true);
        Slider::keyPressEvent(ev);
        fByKeyOrWheel = outer;
    }
    void wheelEvent(QWheelEvent* ev) override {
        const bool outer = std::exchange(fByKeyOrWheel, true);
        Slider::wheelEvent(ev);
        fByKeyOrWheel = outer;
    }

public:
    void EndPress() override {
        QSignalBlocker quiet(this);
        this->setRepeatAction(QAbstractSlider::SliderNoAction);
        if (this->isSliderDown())
            this->setSliderDown(false);
    }

private:
    bool fByKeyOrWheel = false;
};

// A slider moved by a key or the wheel goes the road of a drag: the control takes the knob's
// place, the action procedure hears the indicator move (and shows the value wherever its owner
// shows it), and the move ends as a drag's release does, with the hit (where a refusal is
// told, once for the key or the turn). A move that changes nothing says nothing.
void MoveAsDragged(ControlRef c, QAbstractSlider* slider) {
    const SInt32 to = slider->sliderPosition();
    if (to == c->value)
        return;
    c->value = to;
    if (c->action)
        c->action(c, kControlIndicatorPart);
    if (!c->target)
        return;  // the action procedure disposed of it
    SyncControl(c);
    ControlWasHit(c, kControlIndicatorPart);
}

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
        return new HeldSlider<QScrollBar>(vertical ? Qt::Vertical : Qt::Horizontal, parent);
    }
    case kControlKindSlider:
        return new HeldSlider<QSlider>(Qt::Horizontal, parent);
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

bool ReadsBefore(const Rect& a, const Rect& b) { return a.top != b.top ? a.top < b.top : a.left < b.left; }

// The button group a nib names for a radio button outside a radio group; empty for none.
QString NamedButtonGroup(ControlRef c) {
    return c->widget ? c->widget->property("vardoButtonGroup").toString() : QString();
}

// The radio buttons a person sees as one choice with c: its radio group's, else the radio
// buttons beside it in the same container (a program may keep such buttons exclusive itself)
// of the same button group in the nib, or of none, in reading order.
std::vector<ControlRef> RadioSiblings(ControlRef c) {
    std::vector<ControlRef> out;
    if (!c->parent)
        return {c};
    const bool grouped = RadioGroupOf(c) != nullptr;
    const QString named = grouped ? QString() : NamedButtonGroup(c);
    for (ControlRef k : c->parent->children)
        if (k->kind == kControlKindRadioButton && (grouped || (!RadioGroupOf(k) && NamedButtonGroup(k) == named)))
            out.push_back(k);
    std::stable_sort(out.begin(), out.end(), [](ControlRef a, ControlRef b) { return ReadsBefore(a->bounds, b->bounds); });
    return out;
}

// The choice's one Tab stop: its checked button, else its first.
void SetRadioStops(ControlRef c) {
    const std::vector<ControlRef> choice = RadioSiblings(c);
    ControlRef stop = nullptr;
    for (ControlRef k : choice)
        if (!stop || (k->value && !stop->value))
            stop = k;
    for (ControlRef k : choice)
        if (k->widget)
            k->widget->setFocusPolicy(k == stop ? Qt::StrongFocus : Qt::ClickFocus);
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
            if (c->syncing)
                return;
            if (auto* held = dynamic_cast<HeldSlider<QSlider>*>(slider);
                held && held->MovedByKeyOrWheel() && !slider->isSliderDown()) {
                MoveAsDragged(c, slider);
                return;
            }
            if (a == QAbstractSlider::SliderMove)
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

} // namespace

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

namespace {

// How far apart the tops of controls on one line of a layout may be.
constexpr int kSameLine = 8;

bool Holds(const Rect& outer, const Rect& inner) {
    return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
           outer.bottom >= inner.bottom && outer.right > outer.left && outer.bottom > outer.top;
}

// The innermost control holding the rectangle, a shown one before a hidden one at the same
// place (the panes of a step's other boxes).
ControlRef InnermostHolder(ControlRef c, const Rect& r) {
    ControlRef hidden = nullptr;
    for (ControlRef k : c->children) {
        if (!Holds(k->bounds, r))
            continue;
        if (EffectivelyVisible(k))
            return InnermostHolder(k, r);
        if (!hidden)
            hidden = k;
    }
    return hidden ? InnermostHolder(hidden, r) : c;
}

} // namespace

void OrderTabStops(WindowRef w) {
    if (!w || !w->root)
        return;
    // A player's focus belongs to the box its controller sits in.
    std::map<ControlRef, std::vector<std::pair<Rect, QWidget*>>> players;
    for (const auto& stop : PlayerFocusStops(w))
        players[InnermostHolder(w->root, stop.first)].push_back(stop);
    // Container by container, each one's items top to bottom, then left to right: a column
    // is read to its end before the one beside it.
    std::vector<QWidget*> order;
    std::function<void(ControlRef)> walk = [&](ControlRef c) {
        struct Item {
            Rect bounds;
            ControlRef control;
            QWidget* player;
        };
        std::vector<Item> items;
        for (ControlRef k : c->children)
            items.push_back({k->bounds, k, nullptr});
        for (const auto& [bounds, player] : players[c])
            items.push_back({bounds, nullptr, player});
        std::stable_sort(items.begin(), items.end(),
                         [](const Item& a, const Item& b) { return ReadsBefore(a.bounds, b.bounds); });
        // Controls a few pixels apart in height are on one line, read left to right (a field
        // beside its label and the buttons at the end of that line).
        for (size_t i = 0; i < items.size();) {
            size_t end = i + 1;
            while (end < items.size() && items[end].bounds.top - items[i].bounds.top <= kSameLine)
                ++end;
            std::stable_sort(items.begin() + long(i), items.begin() + long(end),
                             [](const Item& a, const Item& b) { return a.bounds.left < b.bounds.left; });
            i = end;
        }
        for (const Item& item : items) {
            QWidget* widget = item.player ? item.player : item.control->widget.data();
            // Qt leaves the chain as it is for a widget that never takes the focus.
            if (widget && widget->focusPolicy() != Qt::NoFocus)
                order.push_back(widget);
            if (item.control)
                walk(item.control);
        }
    };
    walk(w->root);
    for (size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

bool RadioTakesArrow(QWidget* focus, QKeyEvent* ev) {
    const int key = ev->key();
    if (ev->type() != QEvent::KeyPress || (ev->modifiers() & ~Qt::KeypadModifier) ||
        (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Left && key != Qt::Key_Right))
        return false;
    auto* radio = qobject_cast<QRadioButton*>(focus);
    ControlRef c = radio ? FindControlForWidget(radio) : nullptr;
    // A radio group's buttons move through Qt's own group.
    if (!c || c->widget != radio || c->kind != kControlKindRadioButton || RadioGroupOf(c))
        return false;
    std::vector<QRadioButton*> choice;
    size_t at = 0;
    for (ControlRef k : RadioSiblings(c)) {
        auto* b = qobject_cast<QRadioButton*>(k->widget.data());
        if (!b || !b->isVisible() || !b->isEnabled())
            continue;
        if (b == radio)
            at = choice.size();
        choice.push_back(b);
    }
    if (choice.size() < 2)
        return false;
    const bool forward = key == Qt::Key_Down || key == Qt::Key_Right;
    QRadioButton* next = choice[(at + (forward ? 1 : choice.size() - 1)) % choice.size()];
    // As in a radio group: the arrow moves the choice, and the program hears the click.
    next->setFocus(Qt::OtherFocusReason);
    if (!next->isChecked())
        next->click();
    return true;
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
    if (c->widget) {
        // Gone at once from the screen, the Tab chain and the screen readers' tree; freed later,
        // when whatever event it is in the middle of is over.
        c->widget->hide();
        c->widget->deleteLater();
    }
    c->window = nullptr;
    // Stale ControlRefs in records read a dead control, not freed memory.
    static std::vector<std::unique_ptr<OpaqueControlRef>> graveyard;
    graveyard.emplace_back(c);
}

void EndHeldPresses() {
    ++gPressesEnded;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* held = dynamic_cast<HeldPress*>(w))
            held->EndPress();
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

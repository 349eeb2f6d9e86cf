// The nib reader: windows, controls and menus from a Designer file, then the custom objects and
// connections of its <cocoa> element.
#include "appkit/Nib.h"

#include "appkit/AppKit.h"
#include "appkit/AppKitInternal.h"
#include "appkit/NSControls.h"
#include "appkit/NSLog.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <QXmlStreamReader>

#include <map>
#include <memory>
#include <mutex>

namespace vardo::ak {

namespace {

std::string gNibFolder;

// What the reader keeps of one element.
struct Node {
    QString element, cls, name;
    std::map<QString, QString> props;
    QRect geometry;
    bool hasGeometry = false;
    std::map<QString, QString> attrs;  // <cocoa> entries
    std::vector<std::unique_ptr<Node>> kids;
};

bool ReadProperty(QXmlStreamReader& x, Node& n) {
    QString name = x.attributes().value(QLatin1String("name")).toString();
    while (x.readNextStartElement()) {
        if (x.name() == QLatin1String("rect")) {
            int v[4] = {0, 0, 0, 0};
            while (x.readNextStartElement()) {
                QString f = x.name().toString();
                bool ok = false;
                int value = x.readElementText().toInt(&ok);
                if (!ok || value < -32768 || value > 32767)
                    return false;
                if (f == QLatin1String("x")) v[0] = value;
                else if (f == QLatin1String("y")) v[1] = value;
                else if (f == QLatin1String("width")) v[2] = value;
                else if (f == QLatin1String("height")) v[3] = value;
            }
            if (v[2] < 0 || v[3] < 0)
                return false;
            n.geometry = QRect(v[0], v[1], v[2], v[3]);
            n.hasGeometry = name == QLatin1String("geometry");
        } else {
            n.props[name] = x.readElementText(QXmlStreamReader::IncludeChildElements);
        }
    }
    return !x.hasError();
}

bool ReadNode(QXmlStreamReader& x, Node& n, int depth) {
    if (depth > 64)
        return false;
    n.element = x.name().toString();
    for (const QXmlStreamAttribute& a : x.attributes())
        n.attrs[a.name().toString()] = a.value().toString();
    n.cls = n.attrs[QStringLiteral("class")];
    n.name = n.attrs[QStringLiteral("name")];
    while (x.readNextStartElement()) {
        if (x.name() == QLatin1String("property")) {
            if (!ReadProperty(x, n))
                return false;
        } else {
            auto k = std::make_unique<Node>();
            if (!ReadNode(x, *k, depth + 1))
                return false;
            n.kids.push_back(std::move(k));
        }
    }
    return !x.hasError();
}

bool Truthy(const QString& s) { return s == QLatin1String("true") || s == QLatin1String("1"); }

std::string Path(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos)
        return {};
    if (!gNibFolder.empty() && QFile::exists(QString::fromStdString(gNibFolder + "/" + name + ".ui")))
        return gNibFolder + "/" + name + ".ui";
    Ref<NSString> p = NSBundle::mainBundle()->pathForResource(name, "ui");
    return p ? p->UTF8String() : std::string();
}

// The classes the nib names without the program registering them.
void RegisterPlatformClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterClass<NSObject>("NSObject", "");
        RegisterClass<NSView>("NSView");
        RegisterClass<NSControl>("NSControl", "NSView");
        RegisterClass<NSTextField>("NSTextField", "NSControl").action("selectText:", &NSTextField::selectText);
        RegisterClass<NSButton>("NSButton", "NSControl");
        RegisterClass<NSImageView>("NSImageView", "NSControl");
        RegisterClass<NSProgressIndicator>("NSProgressIndicator", "NSControl");
        RegisterClass<NSMenu>("NSMenu");
        RegisterClass<NSMenuItem>("NSMenuItem");
        RegisterClass<NSWindow>("NSWindow")
            .action("orderFront:", &NSWindow::orderFront)
            .action("orderOut:", &NSWindow::orderOut)
            .action("makeKeyAndOrderFront:", &NSWindow::makeKeyAndOrderFront)
            .action("performClose:", &NSWindow::performClose);
        RegisterClass<NSPanel>("NSPanel", "NSWindow");
        RegisterControlClasses();
        DeclareClass("NSWindowController", "NSObject", [] { return static_cast<NSObject*>(new NSWindowController); })
            .outlets["window"] = [](NSObject* self, NSObject* value) {
            auto* w = dynamic_cast<NSWindow*>(value);
            if (value && !w)
                return false;
            static_cast<NSWindowController*>(self)->setWindow(w);
            return true;
        };
        NSApplication::sharedApplication();
    });
}

// Makes an object of a registered class (which must be a T).
template <class T>
Ref<T> Make(const std::string& cls, NibContents* out) {
    ClassInfo* info = FindClass(cls);
    if (!info || !info->make) {
        out->errors.push_back("unknown class " + cls);
        return nullptr;
    }
    NSObject* o = info->make();
    if (!o) {
        out->errors.push_back("class " + cls + " made no object");
        return nullptr;
    }
    auto* t = dynamic_cast<T*>(o);
    if (!t) {
        out->errors.push_back("class " + cls + " is not a " + typeid(T).name());
        o->release();
        return nullptr;
    }
    return Ref<T>::adopt(t);
}

class Builder {
public:
    Builder(NSObject* owner, NibContents* out) : fOwner(owner), fOut(out) {}

    void Window(const Node& n) {
        QString cls = n.props.count(QStringLiteral("cocoaClass")) ? n.props.at(QStringLiteral("cocoaClass"))
                                                                   : QStringLiteral("NSWindow");
        Ref<NSWindow> w = Make<NSWindow>(cls.toStdString(), fOut);
        if (!w)
            return;
        QRect g = n.hasGeometry ? n.geometry : QRect(0, 0, 400, 300);
        int screenHeight = int(NSScreen::mainScreen()->frame().size.height);
        w->initWithContentRect(NSMakeRect(g.x(), screenHeight - g.y() - g.height(), g.width(), g.height()));
        if (n.props.count(QStringLiteral("windowTitle")))
            w->setTitle(n.props.at(QStringLiteral("windowTitle")).toStdString());
        if (n.props.count(QStringLiteral("visibleAtLaunch")) && Truthy(n.props.at(QStringLiteral("visibleAtLaunch"))))
            fVisible.push_back(w);
        Add(n.name, w);
        QWidget* content = w->contentView()->widget();
        for (const auto& k : n.kids)
            if (k->element == QLatin1String("widget"))
                Control(*k, content, w.get());
    }

    void Control(const Node& n, QWidget* parent, NSWindow* window) {
        QString cocoa = n.props.count(QStringLiteral("cocoaClass")) ? n.props.at(QStringLiteral("cocoaClass")) : QString();
        QWidget* widget = nullptr;
        QString fallback;
        if (n.cls == QLatin1String("QLabel")) {
            auto* l = new QLabel(parent);
            l->setTextFormat(Qt::PlainText);
            l->setText(n.props.count(QStringLiteral("text")) ? n.props.at(QStringLiteral("text")) : QString());
            // A message field laid out for several lines breaks its text at words, so a long
            // message shows whole instead of cut at the field's right edge.
            if (n.props.count(QStringLiteral("wordWrap")))
                l->setWordWrap(Truthy(n.props.at(QStringLiteral("wordWrap"))));
            widget = l;
            fallback = n.props.count(QStringLiteral("image")) ? QStringLiteral("NSImageView") : QStringLiteral("NSTextField");
        } else if (n.cls == QLatin1String("QLineEdit")) {
            auto* e = new QLineEdit(parent);
            e->setText(n.props.count(QStringLiteral("text")) ? n.props.at(QStringLiteral("text")) : QString());
            widget = e;
            fallback = QStringLiteral("NSTextField");
        } else if (n.cls == QLatin1String("QPushButton") || n.cls == QLatin1String("QCheckBox") ||
                   n.cls == QLatin1String("QRadioButton")) {
            QAbstractButton* b = n.cls == QLatin1String("QPushButton") ? static_cast<QAbstractButton*>(new QPushButton(parent))
                                 : n.cls == QLatin1String("QCheckBox") ? static_cast<QAbstractButton*>(new QCheckBox(parent))
                                                                       : new QRadioButton(parent);
            b->setText(n.props.count(QStringLiteral("text")) ? n.props.at(QStringLiteral("text")) : QString());
            if (n.props.count(QStringLiteral("checked")))
                b->setChecked(Truthy(n.props.at(QStringLiteral("checked"))));
            widget = b;
            fallback = QStringLiteral("NSButton");
        } else if (n.cls == QLatin1String("QProgressBar")) {
            // A progress indicator is a bar alone: a figure of its own would stand beside the
            // program's percentage text and, drawn at other moments, disagree with it.
            auto* bar = new QProgressBar(parent);
            bar->setTextVisible(false);
            widget = bar;
            fallback = QStringLiteral("NSProgressIndicator");
        } else if (QString made; (widget = MakeControlWidget(n.cls, n.props, parent, &made)) != nullptr) {
            fallback = made;
        } else {
            widget = new QWidget(parent);
            fallback = QStringLiteral("NSView");
        }
        widget->setObjectName(n.name);
        // What a screen reader says for a control that shows no words of its own (a bar).
        if (n.props.count(QStringLiteral("accessibleName")))
            widget->setAccessibleName(n.props.at(QStringLiteral("accessibleName")));
        if (n.hasGeometry)
            widget->setGeometry(n.geometry);
        if (n.props.count(QStringLiteral("enabled")))
            widget->setEnabled(Truthy(n.props.at(QStringLiteral("enabled"))));
        if (n.props.count(QStringLiteral("hidden")) && Truthy(n.props.at(QStringLiteral("hidden"))))
            widget->hide();
        Ref<NSView> view = Make<NSView>((cocoa.isEmpty() ? fallback : cocoa).toStdString(), fOut);
        if (!view)
            return;
        view->attachWidget(widget);
        view->setWindow(window);
        // A button's key equivalent; Return is written "\r" and Escape "\e".
        if (auto* button = dynamic_cast<NSButton*>(view.get()); button && n.props.count(QStringLiteral("keyEquivalent"))) {
            const QString key = n.props.at(QStringLiteral("keyEquivalent"));
            button->setKeyEquivalent(key == QLatin1String("\\r")   ? std::string(NSButton::kReturnKeyEquivalent)
                                     : key == QLatin1String("\\e") ? std::string(NSButton::kEscapeKeyEquivalent)
                                                                    : key.toStdString());
        }
        if (auto* c = dynamic_cast<NSControl*>(view.get())) {
            if (n.props.count(QStringLiteral("tag")))
                c->setTag(n.props.at(QStringLiteral("tag")).toLong());
            if (auto* b = qobject_cast<QAbstractButton*>(widget)) {
                NSControl* raw = c;
                QObject::connect(b, &QAbstractButton::clicked, b, [raw] { raw->sendAction(); });
            }
        }
        if (auto* t = dynamic_cast<NSTextField*>(view.get()))
            t->attachEditor();
        ConnectControl(view.get(), widget, n.props);
        if (auto* iv = dynamic_cast<NSImageView*>(view.get()); iv && n.props.count(QStringLiteral("image")))
            iv->setImage(NSImage::imageNamed(n.props.at(QStringLiteral("image")).toStdString()).get());
        Add(n.name, view);
        for (const auto& k : n.kids)
            if (k->element == QLatin1String("widget"))
                Control(*k, widget, window);
    }

    void Menu(const Node& n) {
        QString cls = n.props.count(QStringLiteral("cocoaClass")) ? n.props.at(QStringLiteral("cocoaClass"))
                                                                   : QStringLiteral("NSMenu");
        Ref<NSMenu> menu = Make<NSMenu>(cls.toStdString(), fOut);
        if (!menu)
            return;
        auto* q = new QMenu;
        q->setTitle(n.props.count(QStringLiteral("title")) ? n.props.at(QStringLiteral("title")) : QString());
        menu->attachMenu(q);
        if (n.props.count(QStringLiteral("autoenablesItems")))
            menu->setAutoenablesItems(Truthy(n.props.at(QStringLiteral("autoenablesItems"))));
        std::map<QString, const Node*> actions;
        for (const auto& k : n.kids)
            if (k->element == QLatin1String("action"))
                actions[k->name] = k.get();
        for (const auto& k : n.kids) {
            if (k->element != QLatin1String("addaction"))
                continue;
            if (k->name == QLatin1String("separator")) {
                q->addSeparator();
                continue;
            }
            auto it = actions.find(k->name);
            if (it == actions.end()) {
                fOut->errors.push_back("menu " + n.name.toStdString() + " has no item " + k->name.toStdString());
                continue;
            }
            const Node& a = *it->second;
            auto* qa = new QAction(a.props.count(QStringLiteral("text")) ? a.props.at(QStringLiteral("text")) : QString(), q);
            qa->setObjectName(a.name);
            auto item = New<NSMenuItem>();
            item->attachAction(qa);
            if (a.props.count(QStringLiteral("checked"))) {
                qa->setCheckable(true);
                qa->setChecked(Truthy(a.props.at(QStringLiteral("checked"))));
            }
            if (a.props.count(QStringLiteral("enabled")))
                qa->setEnabled(Truthy(a.props.at(QStringLiteral("enabled"))));
            if (a.props.count(QStringLiteral("tag")))
                item->setTag(a.props.at(QStringLiteral("tag")).toLong());
            menu->addItem(item.get());
            Add(a.name, item);
        }
        fMenus.push_back(q);
        Add(n.name, menu);
    }

    void Cocoa(const Node& n) {
        // Objects first, in nib order; then the connections.
        for (const auto& k : n.kids)
            if (k->element == QLatin1String("object")) {
                Ref<NSObject> o = Make<NSObject>(k->cls.toStdString(), fOut);
                if (!o)
                    continue;
                o->init();
                fOut->custom.push_back(o);
                Add(k->name, o);
            }
        for (const auto& k : n.kids) {
            auto attr = [&](const char* a) {
                auto it = k->attrs.find(QString::fromLatin1(a));
                return it == k->attrs.end() ? std::string() : it->second.toStdString();
            };
            if (k->element == QLatin1String("outlet")) {
                NSObject* object = Find(attr("object"));
                std::string destination = attr("destination");
                NSObject* value = destination.empty() ? nullptr : Find(destination);
                if (!object || (!destination.empty() && !value))
                    continue;
                OutletFn set = FindOutlet(object->className(), attr("name"));
                if (!set)
                    fOut->errors.push_back(std::string(object->className()) + " has no outlet " + attr("name"));
                else if (!set(object, value))
                    fOut->errors.push_back("outlet " + attr("name") + " cannot hold " + destination);
            } else if (k->element == QLatin1String("action")) {
                NSObject* sender = Find(attr("sender"));
                std::string targetName = attr("target");
                NSObject* target = targetName.empty() ? nullptr : Find(targetName);
                if (!sender || (!targetName.empty() && !target))
                    continue;
                SEL sel = sel_registerName(attr("selector").c_str());
                if (target && !FindAction(target->className(), sel)) {
                    fOut->errors.push_back(std::string(target->className()) + " has no action " + attr("selector"));
                    continue;
                }
                if (auto* c = dynamic_cast<NSControl*>(sender)) {
                    c->setTarget(target);
                    c->setAction(sel);
                } else if (auto* item = dynamic_cast<NSMenuItem*>(sender)) {
                    item->setTarget(target);
                    item->setAction(sel);
                } else {
                    fOut->errors.push_back(attr("sender") + " sends no actions");
                }
            } else if (k->element == QLatin1String("delegate")) {
                std::string objectName = attr("object");
                NSObject* delegate = Find(attr("destination"));
                if (!delegate)
                    continue;
                if (objectName == "NSApp") {
                    NSApp->setDelegate(delegate);
                } else if (auto* w = dynamic_cast<NSWindow*>(Find(objectName))) {
                    w->setDelegate(delegate);
                } else {
                    fOut->errors.push_back("no window named " + objectName + " for a delegate");
                }
            }
        }
    }

    std::vector<Ref<NSWindow>> fVisible;

private:
    void Add(const QString& name, const Ref<NSObject>& o) {
        if (!name.isEmpty())
            fOut->objects.emplace_back(name.toStdString(), o);
    }
    NSObject* Find(const std::string& name) {
        if (name == "File's Owner")
            return fOwner;
        if (name == "NSApp")
            return NSApplication::sharedApplication().get();
        Ref<NSObject> o = fOut->find(name);
        if (!o)
            fOut->errors.push_back("no object named " + name);
        return o.get();
    }

    NSObject* fOwner;
    NibContents* fOut;
    std::vector<QMenu*> fMenus;
};

} // namespace

Ref<NSObject> NibContents::find(const std::string& name) const {
    for (const auto& [n, o] : objects)
        if (n == name)
            return o;
    return nullptr;
}

void SetNibFolder(const std::string& folder) { gNibFolder = folder; }

bool LoadNib(const std::string& name, NSObject* owner, NibContents* out) {
    if (!out)
        return false;
    return CallOnMain([&] {
        RegisterPlatformClasses();
        vardo::hit::InitializeUserInterface();
        const std::string path = Path(name);
        QFile f(QString::fromStdString(path));
        if (path.empty() || !f.open(QIODevice::ReadOnly)) {
            out->errors.push_back("no nib named " + name);
            NSLogLine("nib " + name + ": " + out->errors.back());
            return false;
        }
        QXmlStreamReader x(&f);
        Node root;
        if (!x.readNextStartElement() || x.name() != QLatin1String("ui") || !ReadNode(x, root, 0)) {
            out->errors.push_back("the nib " + name + " is damaged");
            NSLogLine("nib " + name + ": " + out->errors.back());
            return false;
        }
        Builder b(owner, out);
        for (const auto& k : root.kids)
            if (k->element == QLatin1String("widget") && k->cls == QLatin1String("QMenu"))
                b.Menu(*k);
            else if (k->element == QLatin1String("widget"))
                b.Window(*k);
        for (const auto& k : root.kids)
            if (k->element == QLatin1String("cocoa"))
                b.Cocoa(*k);
        for (const Ref<NSWindow>& w : b.fVisible)
            out->visible.push_back(w);
        for (const Ref<NSObject>& o : out->custom)
            Guarded("awakeFromNib", [&] { o->awakeFromNib(); });
        for (const std::string& e : out->errors)
            NSLogLine("nib " + name + ": " + e);
        return out->errors.empty();
    });
}

void ShowVisibleWindows(const NibContents& nib) {
    for (const Ref<NSObject>& o : nib.visible)
        ref_cast<NSWindow>(o)->orderFront(nullptr);
}

} // namespace vardo::ak

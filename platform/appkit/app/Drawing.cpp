// Drawing: images (decoded by Qt's readers), the programs' RGBA bitmaps, colours, fonts,
// transforms, rectangle fills, and views that draw through drawRect: from their widget's paint
// with y upwards.
#include "appkit/AppKit.h"
#include "appkit/NSDrawing.h"
#include "appkit/NSLog.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <climits>
#include <cmath>
#include <cstring>

// ---- the current drawing ---------------------------------------------------------------

namespace vardo::ak {
namespace {

class ViewPainter;

// One entry in the stack of nested drawings. The painter is borrowed, and null means that drawing
// goes nowhere while the entry still takes part in push and pop. The colour is kept here as well
// as in the painter because NSRectFill reads it from here.
struct Drawing {
    QPainter* painter = nullptr;
    QColor colour = Qt::black;
    QPointer<ViewPainter> focus;  // the view whose lockFocus made this drawing
    // Both pointers are QPointers because a program may destroy the widget between lockFocus and
    // unlockFocus; they then read null and unlockFocus has nothing to finish.
    QPointer<QWidget> focusWidget;
};
// One stack per thread, with the last entry current, so a drawing opened on a worker thread does
// not disturb the main thread's.
thread_local std::vector<Drawing> tDrawings;

// Each drawing starts in black, with pen and brush matching the entry's colour. A null painter is
// pushed too, so that the later pop removes this entry and not an outer one.
void PushDrawing(QPainter* painter, ViewPainter* focus = nullptr, QWidget* widget = nullptr) {
    Drawing d;
    d.painter = painter;
    d.focus = focus;
    d.focusWidget = widget;
    if (painter) {
        painter->setPen(d.colour);
        painter->setBrush(d.colour);
    }
    tDrawings.push_back(std::move(d));
}

// The pointer goes into the vector, so it is good only until the next push or pop.
Drawing* Current() { return tDrawings.empty() ? nullptr : &tDrawings.back(); }

QString Q(const std::string& s) { return QString::fromUtf8(s.c_str()); }

// The widget's frame in its parent's coordinates, y upwards (the screen's for a top-level).
NSRect CocoaFrame(const QWidget* w) {
    const QRect g = w->geometry();
    int height = 0;
    if (w->parentWidget())
        height = w->parentWidget()->height();
    else if (QGuiApplication::primaryScreen())
        height = QGuiApplication::primaryScreen()->geometry().height();
    // Qt measures from the top edge down to the widget's top, Cocoa from the bottom edge up to its
    // bottom. In a parent 300 high, a widget at y 20 with height 50 gets y = 300 - 20 - 50 = 230.
    return NSMakeRect(g.x(), height - g.y() - g.height(), g.width(), g.height());
}

// Rounds to whole pixels and keeps the result in a range a widget size can take: 10.5 gives 11, -3
// gives 0, 40000 gives 32767.
int Pixels(double v) { return int(std::clamp<long>(std::lround(v), 0, 32767)); }

// The widget property that holds the address of its NSView as an integer. attachWidget writes it,
// superview reads it and dealloc clears it, so it must not outlive the view.
const char* const kViewProperty = "nsView";

// Sends the widget's paint to the view's drawRect: with y upwards. What was drawn between
// lockFocus and unlockFocus on the main thread is a layer under it, kept until a paint covers
// the whole view.
class ViewPainter : public QObject {
public:
    // The widget is the QObject parent, so the painter object is deleted along with it.
    ViewPainter(QWidget* widget, NSView* view) : QObject(widget), fView(view) {}
    // From here on paint events pass through without touching the view. dealloc needs this because
    // deleteLater leaves the filter installed for a while.
    void Forget() { fView = nullptr; }

    // Opens a painter on the layer, or returns null if one is already open or the widget has no
    // area. A nested lockFocus therefore draws nowhere.
    QPainter* BeginFocus(QWidget* w) {
        if (fFocus || w->width() <= 0 || w->height() <= 0)
            return nullptr;
        // After a resize the old layer is copied to the top left of a new transparent one, so
        // earlier drawing survives; a smaller widget crops it.
        if (fLayer.size() != w->size()) {
            QImage layer(w->size(), QImage::Format_ARGB32_Premultiplied);
            layer.fill(Qt::transparent);
            if (!fLayer.isNull())
                QPainter(&layer).drawImage(0, 0, fLayer);
            fLayer = layer;
        }
        fFocus = std::make_unique<QPainter>(&fLayer);
        FlipUpwards(*fFocus, w->height());
        return fFocus.get();
    }
    void EndFocus(QWidget* w) {
        // The painter has to finish before the layer is shown; update() then queues the paint that
        // puts the layer on the widget.
        fFocus.reset();
        if (w)
            w->update();
    }

    // Returns false even after painting, so the widget still gets its own paint event.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Paint || !fView)
            return false;
        auto* w = static_cast<QWidget*>(o);
        const QRect r = static_cast<QPaintEvent*>(e)->rect();
        {
            // The inner block ends this painter before the event goes on to the widget, as a
            // widget takes only one active painter at a time.
            QPainter p(w);
            if (!fLayer.isNull())
                p.drawImage(0, 0, fLayer);
            // The flip comes after the layer is drawn: the layer's rows already run from the top,
            // and flipping first would show it upside down.
            FlipUpwards(p, w->height());
            PushDrawing(&p);
            // Holds a reference so that the view survives a drawRect: that releases it.
            Ref<NSView> keep(fView);
            // The rectangle to repaint is turned upwards too: in a widget 100 high, a strip at y
            // 10 with height 20 is passed as y = 100 - 10 - 20 = 70.
            Guarded("drawRect:", [&] { fView->drawRect(NSMakeRect(r.x(), w->height() - r.y() - r.height(), r.width(), r.height())); });
            tDrawings.pop_back();
        }
        // A partial paint keeps the layer, since the rest of the widget may still need it. It also
        // stays while a focus is open, because fFocus is painting into that image.
        if (!fFocus && r.contains(w->rect()))
            fLayer = QImage();
        return false;
    }

private:
    NSView* fView;  // not retained: the view removes this filter when it goes
    QImage fLayer;
    // Set from BeginFocus to EndFocus. It paints into fLayer, which must not be replaced
    // meanwhile.
    std::unique_ptr<QPainter> fFocus;
};

} // namespace

DrawingScope::DrawingScope(QPainter* painter) { PushDrawing(painter); }
// Pops whatever is on top of this thread's stack, so lockFocus and unlockFocus have to be balanced
// inside the scope.
DrawingScope::~DrawingScope() {
    if (!tDrawings.empty())
        tDrawings.pop_back();
}

// Null means either no drawing at all or one that goes nowhere; callers treat both as nothing to
// do.
QPainter* CurrentPainter() {
    Drawing* d = Current();
    return d ? d->painter : nullptr;
}

// The move must come before the mirroring. With height 100, y 0 lands on row 100 at the bottom and
// y 100 on row 0 at the top.
void FlipUpwards(QPainter& painter, double height) {
    painter.translate(0, height);
    painter.scale(1, -1);
}

} // namespace vardo::ak

using namespace vardo::ak;

// ---- NSBitmapImageRep ------------------------------------------------------------------

namespace vardo::ak {
// A zeroed pixel buffer. A picture-sized one (a camera still is tens of megabytes) is mapped
// fresh (zero pages, never written twice) and asked for huge pages, so that filling it takes
// a few hundred page faults instead of thousands.
std::shared_ptr<unsigned char[]> ZeroedPixels(size_t bytes) {
    constexpr size_t kHuge = size_t(2) << 20;
    // From 2 MiB up the buffer is mapped; smaller ones come from calloc. Each path needs its own
    // deleter, and both report failure as a null pointer.
    if (bytes >= kHuge) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return nullptr;
        // Only a hint: the mapping works the same if the kernel declines, so the result is not
        // checked.
        madvise(p, bytes, MADV_HUGEPAGE);
        return std::shared_ptr<unsigned char[]>(static_cast<unsigned char*>(p),
                                                [bytes](unsigned char* q) { munmap(q, bytes); });
    }
    // Zero bytes are raised to one because calloc(0) may return null, which callers would take for
    // a failure.
    return std::shared_ptr<unsigned char[]>(static_cast<unsigned char*>(std::calloc(bytes ? bytes : 1, 1)),
                                            [](unsigned char* q) { std::free(q); });
}
} // namespace vardo::ak

// Every argument is checked before any field is set, so a refused call leaves the rep's fields as
// they were.
NSBitmapImageRep* NSBitmapImageRep::initWithBitmapDataPlanes(unsigned char** planes, NSInteger pixelsWide,
                                                             NSInteger pixelsHigh, NSInteger bitsPerSample,
                                                             NSInteger samplesPerPixel, BOOL hasAlpha, BOOL isPlanar,
                                                             const char* colorSpaceName, NSInteger bytesPerRow,
                                                             NSInteger bitsPerPixel) {
    // The side limit also keeps the products below from overflowing and lets qimage narrow the
    // sizes to int without loss.
    constexpr NSInteger kMaxSide = 32767;
    constexpr NSInteger kMaxBytes = NSInteger(1) << 30;
    const bool rgb = colorSpaceName && (std::strcmp(colorSpaceName, NSDeviceRGBColorSpace) == 0 ||
                                        std::strcmp(colorSpaceName, "NSCalibratedRGBColorSpace") == 0);
    // Only buffers the rep owns: handing in planes would let the rep write through memory it
    // cannot size.
    if ((planes && planes[0]) || !rgb || bitsPerSample != 8 || isPlanar || pixelsWide <= 0 || pixelsHigh <= 0 ||
        pixelsWide > kMaxSide || pixelsHigh > kMaxSide)
        return nullptr;
    // Just the two layouts that qimage can hand to Qt unchanged: RGBA and RGB.
    if (!((samplesPerPixel == 4 && hasAlpha) || (samplesPerPixel == 3 && !hasAlpha)))
        return nullptr;
    // Zero leaves the choice to the rep; otherwise it must agree with the samples, 32 for four and
    // 24 for three.
    if (bitsPerPixel != 0 && bitsPerPixel != samplesPerPixel * 8)
        return nullptr;
    // The shortest row that holds the pixels: 100 pixels of 3 samples need 300 bytes. A longer row
    // is accepted as padding.
    const NSInteger minRow = pixelsWide * samplesPerPixel;
    if (bytesPerRow == 0)
        bytesPerRow = minRow;
    // Dividing the limit avoids an overflowing product: with 1000 rows, a row may have at most
    // 1073741 bytes. Negative values fail the first test.
    if (bytesPerRow < minRow || bytesPerRow > kMaxBytes / pixelsHigh)
        return nullptr;
    fData = vardo::ak::ZeroedPixels(size_t(bytesPerRow * pixelsHigh));
    if (!fData)
        return nullptr;
    fWidth = pixelsWide;
    fHeight = pixelsHigh;
    fBytesPerRow = bytesPerRow;
    fSamples = samplesPerPixel;
    return this;
}

QImage NSBitmapImageRep::qimage() const {
    if (!fData)
        return QImage();
    // Read-only over the rep's buffer (a write through the image copies it first); the last
    // image to go gives back its hold on the buffer.
    auto* hold = new std::shared_ptr<unsigned char[]>(fData);
    // The pixels are shared, not copied, so later writes to the rep's buffer show in images
    // already handed out. NSImage::copy makes a deep copy for that reason.
    return QImage(static_cast<const uchar*>(fData.get()), int(fWidth), int(fHeight), int(fBytesPerRow),
                  fSamples == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888,
                  [](void* info) { delete static_cast<std::shared_ptr<unsigned char[]>*>(info); }, hold);
}

// ---- NSImage ---------------------------------------------------------------------------

Ref<NSImage> NSImage::imageNamed(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos)
        return nullptr;
    // The order is the preference when several files share the name. A file that is found but
    // cannot be decoded does not end the search; the next type is tried.
    for (const char* type : {"png", "tiff", "tif", "jpg"}) {
        Ref<NSString> path = NSBundle::mainBundle()->pathForResource(name, type);
        if (!path)
            continue;
        auto image = New<NSImage>();
        if (!image->initWithContentsOfFile(path->UTF8String()))
            continue;
        image->fName = name;
        return image;
    }
    return nullptr;
}

NSImage* NSImage::initWithContentsOfFile(const std::string& path) {
    return Adopt(QImage(Q(path)));
}

// Only notes the path; Load reads the file when size or pixels are first wanted. A missing file is
// therefore not reported here.
NSImage* NSImage::initByReferencingFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(fMutex);
    fReferenced = path;
    return this;
}

NSImage* NSImage::initWithData(const void* bytes, NSUInteger length) {
    // Qt's decoding works with int lengths, so longer data is refused instead of cut short.
    if (!bytes || length == 0 || length > NSUInteger(INT_MAX))
        return nullptr;
    return Adopt(QImage::fromData(QByteArrayView(static_cast<const char*>(bytes), qsizetype(length))));
}

// Takes fMutex itself, so it must not be called with the lock held: std::mutex is not recursive.
NSImage* NSImage::Adopt(const QImage& image) {
    if (image.isNull())
        return nullptr;
    std::lock_guard<std::mutex> lock(fMutex);
    // Opaque pictures (JPEG) stay as decoded: a conversion would be a second pass over them.
    fImage = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_ARGB32);
    fSize = NSSize{double(fImage.width()), double(fImage.height())};
    fSizeSet = true;
    return this;
}

NSImage* NSImage::initWithSize(NSSize size) {
    std::lock_guard<std::mutex> lock(fMutex);
    fSize = size;
    fSizeSet = true;
    return this;
}

// Reads a referenced file on first use and does nothing afterwards. Callers run it before taking
// fMutex, because it locks the same mutex.
void NSImage::Load() const {
    std::lock_guard<std::mutex> lock(fMutex);
    if (fReferenced.empty())
        return;
    QImage image(Q(fReferenced));
    // Cleared before the result is checked, so a file that cannot be read is tried and logged
    // once, not at each draw.
    fReferenced.clear();
    if (image.isNull()) {
        NSLogLine("NSImage: cannot read the referenced file");
        return;
    }
    // Opaque pictures (JPEG) stay as decoded: a conversion would be a second pass over them.
    fImage = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_ARGB32);
    // A size set earlier, such as by addRepresentation, wins over the file's pixel size.
    if (!fSizeSet) {
        fSize = NSSize{double(fImage.width()), double(fImage.height())};
        fSizeSet = true;
    }
}

void NSImage::addRepresentation(NSBitmapImageRep* rep) {
    if (isNil() || !rep)
        return;
    std::lock_guard<std::mutex> lock(fMutex);
    // The rep is held by reference and replaces an earlier one. qimage prefers it to fImage, so
    // later fills of its buffer show when this image is drawn.
    fRep = Ref<NSBitmapImageRep>(rep);
    if (!fSizeSet) {
        fSize = NSSize{double(rep->pixelsWide()), double(rep->pixelsHigh())};
        fSizeSet = true;
    }
}

NSSize NSImage::size() const {
    if (isNil())
        return NSSize{};
    Load();
    std::lock_guard<std::mutex> lock(fMutex);
    return fSize;
}

// Changes only the drawing size; the pixels stay as they are and drawInRect scales between the
// two.
void NSImage::setSize(NSSize size) {
    if (isNil())
        return;
    Load();
    std::lock_guard<std::mutex> lock(fMutex);
    fSize = size;
    fSizeSet = true;
}

QImage NSImage::qimage() const {
    if (isNil())
        return QImage();
    Load();
    std::lock_guard<std::mutex> lock(fMutex);
    return fRep ? fRep->qimage() : fImage;
}

Ref<NSImage> NSImage::copy() const {
    if (isNil())
        return nullptr;
    // The copy has pixels but no rep. Nobody else can see it yet, so its fields are set without
    // its lock.
    auto c = New<NSImage>();
    // A copy stands on its own: later fills of this image's bitmap do not reach it.
    c->fImage = fRep ? qimage().copy() : qimage();
    c->fSize = size();
    c->fSizeSet = true;
    c->fName = fName;
    return c;
}

void NSImage::drawInRect(NSRect rect, NSRect fromRect, NSCompositingOperation op, double fraction) {
    QPainter* p = CurrentPainter();
    if (!p || isNil() || rect.size.width <= 0 || rect.size.height <= 0)
        return;
    const QImage image = qimage();
    const NSSize drawn = size();
    if (image.isNull() || drawn.width <= 0 || drawn.height <= 0)
        return;
    // An empty fromRect means the whole image.
    QRectF source(0, 0, image.width(), image.height());
    if (fromRect.size.width > 0 && fromRect.size.height > 0) {
        // fromRect is in the drawing size, y upwards; the pixels are rows from the top.
        const double sx = image.width() / drawn.width, sy = image.height() / drawn.height;
        // A 200 by 100 pixel image with drawing size 100 by 50 has scale 2 both ways. A fromRect
        // at (10, 5) sized 20 by 10 then becomes x 20, y 100 - 15 * 2 = 70, 40 by 20 pixels.
        source = QRectF(fromRect.origin.x * sx, image.height() - (fromRect.origin.y + fromRect.size.height) * sy,
                        fromRect.size.width * sx, fromRect.size.height * sy);
    }
    // The saved state keeps the flip, opacity and mode below from leaking into the program's next
    // drawing.
    p->save();
    // The drawing's y goes up; an image's rows go down: turn it back so it stands upright.
    p->translate(rect.origin.x, rect.origin.y + rect.size.height);
    p->scale(1, -1);
    p->setOpacity(std::clamp(fraction, 0.0, 1.0));
    // Operations other than copy and clear are drawn as source-over.
    p->setCompositionMode(op == NSCompositeCopy    ? QPainter::CompositionMode_Source
                          : op == NSCompositeClear ? QPainter::CompositionMode_Clear
                                                   : QPainter::CompositionMode_SourceOver);
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    p->drawImage(QRectF(0, 0, rect.size.width, rect.size.height), image, source);
    p->restore();
}

// ---- colours, fonts, transforms, fills -------------------------------------------------

Ref<NSColor> NSColor::Make(const QColor& c) {
    auto colour = New<NSColor>();
    colour->fColor = c;
    return colour;
}

Ref<NSColor> NSColor::colorWithDeviceRed(double red, double green, double blue, double alpha) {
    // Out-of-range parts are clamped, so 1.5 becomes 1; NaN and infinities become 0.
    auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    return Make(QColor::fromRgbF(float(unit(red)), float(unit(green)), float(unit(blue)), float(unit(alpha))));
}

Ref<NSColor> NSColor::blackColor() { return Make(Qt::black); }
Ref<NSColor> NSColor::controlTextColor() { return Make(Qt::black); }
Ref<NSColor> NSColor::disabledControlTextColor() { return Make(QColor(128, 128, 128)); }

void NSColor::set() {
    Drawing* d = Current();
    if (isNil() || !d)
        return;
    // Recorded even without a painter, and it lasts until the drawing is popped; a new drawing
    // starts black again.
    d->colour = fColor;
    if (d->painter) {
        d->painter->setPen(fColor);
        d->painter->setBrush(fColor);
    }
}

Ref<NSFont> NSFont::fontWithName(const std::string& name, double size) {
    if (name.empty() || !std::isfinite(size) || size < 0 || size > 1000)
        return nullptr;
    // The family is looked up first because QFont would quietly substitute another for an unknown
    // name. The interface is initialized beforehand, as Qt's font database needs the application
    // object.
    bool known = CallOnMain([&] {
        vardo::hit::InitializeUserInterface();
        return QFontDatabase::hasFamily(Q(name));
    });
    if (!known)
        return nullptr;
    auto font = New<NSFont>();
    font->fFont = QFont(Q(name));
    // Size 0 asks for the default, 12 points here and 13 in systemFontOfSize.
    font->fFont.setPointSizeF(size > 0 ? size : 12.0);
    return font;
}

Ref<NSFont> NSFont::systemFontOfSize(double size) {
    // Unlike fontWithName, a bad size falls back to the default, so the caller still gets a font.
    if (!std::isfinite(size) || size < 0 || size > 1000)
        size = 0;
    auto font = New<NSFont>();
    font->fFont = CallOnMain([] {
        vardo::hit::InitializeUserInterface();
        return QApplication::font();
    });
    font->fFont.setPointSizeF(size > 0 ? size : 13.0);
    return font;
}

Ref<NSString> NSFont::fontName() const {
    if (isNil())
        return nullptr;
    return NSString::stringWithString(fFont.family().toStdString());
}

Ref<NSAffineTransform> NSAffineTransform::transform() { return New<NSAffineTransform>(); }

// Qt puts each new step before the earlier ones: after translating by (10, 0) and rotating by 90
// degrees, the point (1, 0) turns to (0, 1) and then moves to (10, 1).
void NSAffineTransform::rotateByDegrees(double degrees) {
    if (!isNil() && std::isfinite(degrees))
        fTransform.rotate(degrees);
}

void NSAffineTransform::translateXBy(double x, double y) {
    if (!isNil() && std::isfinite(x) && std::isfinite(y))
        fTransform.translate(x, y);
}

void NSAffineTransform::concat() {
    // The true argument combines with the painter's present transform; replacing it would lose the
    // upward flip.
    if (QPainter* p = CurrentPainter(); p && !isNil())
        p->setWorldTransform(fTransform, true);
}

NSPoint NSAffineTransform::transformPoint(NSPoint p) const {
    QPointF q = fTransform.map(QPointF(p.x, p.y));
    return NSPoint{q.x(), q.y()};
}

void NSRectFill(NSRect rect) {
    Drawing* d = Current();
    if (!d || !d->painter)
        return;
    d->painter->save();
    // Source mode overwrites the pixels, alpha included, so a translucent colour replaces what was
    // there instead of blending with it.
    d->painter->setCompositionMode(QPainter::CompositionMode_Source);
    d->painter->fillRect(QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height), d->colour);
    d->painter->restore();
}

Ref<NSEvent> NSEvent::TrackingEvent(int type, NSTrackingRectTag tag, void* userData, NSPoint where) {
    auto e = New<NSEvent>();
    e->fType = type;
    e->fTag = tag;
    e->fUserData = userData;
    e->fWhere = where;
    return e;
}

// ---- NSView ----------------------------------------------------------------------------

NSView* NSView::initWithFrame(NSRect frame) {
    // Only the size is used; the frame's origin is not applied. A widget attached earlier is kept,
    // and fOwnsWidget marks one made here so that dealloc knows it may delete it.
    Ask([&] {
        vardo::hit::InitializeUserInterface();
        if (!fWidget) {
            attachWidget(new QWidget);
            fOwnsWidget = true;
        }
        fWidget->resize(Pixels(frame.size.width), Pixels(frame.size.height));
    });
    return this;
}

void NSView::attachWidget(QWidget* widget) {
    fWidget = widget;
    if (!widget)
        return;
    widget->setProperty(kViewProperty, QVariant::fromValue(quintptr(this)));
    // Plain views draw through drawRect:; controls keep their widget's own look.
    if (widget->metaObject() == &QWidget::staticMetaObject && !fPainter) {
        auto* painter = new ViewPainter(widget, this);
        widget->installEventFilter(painter);
        fPainter = painter;
    }
}

void NSView::dealloc() {
    if (fWidget || fPainter || fTracker) {
        // Widgets may be touched only on the main thread. The test above skips the trip for a view
        // that has none of these objects.
        CallOnMain([this] {
            if (auto* p = static_cast<ViewPainter*>(fPainter.data())) {
                p->Forget();
                p->deleteLater();
            }
            delete fTracker.data();
            if (fWidget) {
                // An invalid QVariant removes the property, so a child's superview cannot find the
                // address of a view that is gone.
                fWidget->setProperty(kViewProperty, QVariant());
                // A widget that has a parent is left for that parent to delete.
                if (fOwnsWidget && !fWidget->parentWidget())
                    delete fWidget.data();
            }
        });
    }
    NSObject::dealloc();
}

NSRect NSView::frame() {
    return Ask([&] { return fWidget ? CocoaFrame(fWidget) : NSRect{}; });
}

NSRect NSView::bounds() {
    return Ask([&] { return fWidget ? NSMakeRect(0, 0, fWidget->width(), fWidget->height()) : NSRect{}; });
}

void NSView::setFrameSize(NSSize size) {
    Tell([=, this] {
        if (!fWidget)
            return;
        const QRect g = fWidget->geometry();
        const int w = Pixels(size.width), h = Pixels(size.height);
        // Qt keeps the top edge when resizing, Cocoa the bottom one. A child at y 20 growing from
        // height 50 to 80 moves to y = 20 + 50 - 80 = -10, so its bottom stays at 70.
        if (fWidget->parentWidget() && !fWidget->isWindow())
            fWidget->setGeometry(g.x(), g.y() + g.height() - h, w, h);  // the bottom edge stays
        else
            fWidget->resize(w, h);
    });
}

void NSView::setHidden(BOOL hidden) {
    Tell([=, this] {
        if (fWidget)
            fWidget->setVisible(!hidden);
    });
}

BOOL NSView::isHidden() {
    // QWidget::isHidden reports the widget's own state; a child not hidden itself answers NO even
    // when its parent is hidden.
    return Ask([&] { return fWidget && fWidget->isHidden() ? YES : NO; });
}

Ref<NSView> NSView::superview() {
    return Ask([&]() -> Ref<NSView> {
        if (!fWidget)
            return nullptr;
        // Qt widgets in between that carry no view are skipped. The window itself is still checked
        // before the walk stops.
        for (QWidget* w = fWidget->parentWidget(); w; w = w->parentWidget()) {
            QVariant v = w->property(kViewProperty);
            if (v.isValid())
                return Ref<NSView>(reinterpret_cast<NSView*>(v.value<quintptr>()));
            if (w->isWindow())
                break;
        }
        return nullptr;
    });
}

void NSView::display() {
    Tell([this] {
        // repaint() draws at once, whereas the update() in setNeedsDisplay queues a paint and lets
        // Qt merge several requests.
        if (fWidget)
            fWidget->repaint();
    });
}

void NSView::setNeedsDisplay(BOOL flag) {
    if (!flag)
        return;
    Tell([this] {
        if (fWidget)
            fWidget->update();
    });
}

void NSView::lockFocus() {
    // Widgets belong to the main thread: elsewhere the drawing goes nowhere.
    if (isNil() || !IsMainThread() || !fWidget || !fPainter) {
        // An empty entry is still pushed, so the matching unlockFocus does not pop an outer
        // drawing.
        PushDrawing(nullptr);
        return;
    }
    auto* painter = static_cast<ViewPainter*>(fPainter.data());
    PushDrawing(painter->BeginFocus(fWidget), painter, fWidget);
}

void NSView::unlockFocus() {
    if (tDrawings.empty())
        return;
    // Copied before the pop, which destroys the entry in the vector.
    Drawing d = tDrawings.back();
    tDrawings.pop_back();
    // A null painter means this lockFocus opened nothing, as when nested on the same view; ending
    // the focus then would close the outer one's painter.
    if (d.focus && d.painter)
        d.focus->EndFocus(d.focusWidget);
}

Ref<NSString> NSView::printJobTitle() {
    if (isNil())
        return nullptr;
    Ref<NSString> title = window()->title();
    // A null title becomes an empty string.
    return title ? title : NSString::stringWithUTF8String("");
}

Ref<NSWindow> NSView::window() { return Ref<NSWindow>(fWindow); }

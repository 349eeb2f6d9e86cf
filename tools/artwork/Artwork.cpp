/*
 * Turns a line-based text description into .png and .icns files and a resource script that names
 * the pictures. Parse cuts a line into tokens; an 'image' line opens a picture, and the shape
 * lines after it are added to that picture. Draw indexes a shape's numbers without checking their
 * count, so what ParseShape accepts must match what Draw reads. Render paints shapes in line
 * order, later over earlier, and WriteAll writes the pictures first and the script last. Labels
 * and texts use QFont, so a QGuiApplication must exist before rendering.
 */
#include "tools/artwork/Artwork.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vardo::artwork {
namespace {

constexpr int kMaxSide = 1024;
constexpr size_t kMaxShapes = 1000;
constexpr size_t kMaxImages = 2000;
// Counts coordinates, not points: a polygon has at most 200 points.
constexpr size_t kMaxNumbers = 400;

struct Token {
    std::string text;
    // Number and Colour refuse a quoted token, so "12" in quotes stays a text.
    bool quoted = false;
};

// Splits a line into words and quoted texts; "# " (or a lone # at the end) starts a comment,
// while "#abc" is a colour.
bool Split(const std::string& line, std::vector<Token>* out, std::string* err) {
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // Tested only where a token begins, so a # inside a word stays part of it. "##" starts a
        // comment too.
        if (c == '#' && (i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\t' || line[i + 1] == '#'))
            break;
        Token t;
        if (c == '"') {
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                // \n becomes a line break; after a backslash another character stands for itself,
                // which is how a text holds a quote or a backslash.
                if (d == '\\' && i < line.size()) {
                    char e = line[i++];
                    d = e == 'n' ? '\n' : e;
                }
                t.text.push_back(d);
            }
            if (!closed) {
                *err = "a text without its closing quote";
                return false;
            }
        } else {
            // A bare word ends at white space only, so a quote in the middle of it is an ordinary
            // character.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                t.text.push_back(line[i++]);
        }
        out->push_back(std::move(t));
    }
    return true;
}

bool Number(const Token& t, double* v) {
    if (t.quoted || t.text.empty())
        return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an older error would otherwise
    // refuse a good number. The whole word must be used up, which refuses "12px"; the finite test
    // refuses "inf" and "nan", which strtod accepts.
    errno = 0;
    *v = std::strtod(t.text.c_str(), &end);
    return errno == 0 && end == t.text.c_str() + t.text.size() && std::isfinite(*v) && std::fabs(*v) <= 100000;
}

bool Colour(const Token& t, unsigned* argb) {
    if (t.quoted || (t.text.size() != 7 && t.text.size() != 9) || t.text[0] != '#')
        return false;
    for (size_t i = 1; i < t.text.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(t.text[i])))
            return false;
    // The file puts alpha last and QRgb puts it first: #11223380 is read as 0x11223380 and becomes
    // 0x80112233. Six digits get alpha FF, which is opaque.
    unsigned long v = std::strtoul(t.text.c_str() + 1, nullptr, 16);
    *argb = t.text.size() == 7 ? unsigned(0xFF000000u | v) : unsigned(((v & 0xFF) << 24) | (v >> 8));
    return true;
}

bool EndsWith(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// With no slash and no leading dot allowed, the name joined to the output folder in WriteAll stays
// directly inside that folder.
bool SafeName(const std::string& s) {
    if (s.empty() || s.size() > 200 || s[0] == '.')
        return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
            return false;
    return EndsWith(s, ".png") || EndsWith(s, ".icns");
}

// One shape line: `numbers` counts of plain numbers before and after a colour, text where the
// kind has one.
std::string ParseShape(const std::vector<Token>& w, Shape* s) {
    const std::string& k = w[0].text;
    s->kind = k;
    // Reads from word `from` to the end of the line, so it suits only kinds whose numbers come
    // last. `count` numbers are required and up to `optional` more may follow.
    auto numbers = [&](size_t from, size_t count, size_t optional) -> std::string {
        if (w.size() < from + count || w.size() > from + count + optional)
            return "'" + k + "' takes " + std::to_string(count) + (optional ? " or more" : "") + " numbers";
        for (size_t i = from; i < w.size(); ++i) {
            double v = 0;
            if (!Number(w[i], &v))
                return "'" + w[i].text + "' is not a number";
            s->numbers.push_back(v);
        }
        return {};
    };
    // The message counts words from 1 with the kind itself as the first, hence i + 1.
    auto colourAt = [&](size_t i) -> std::string {
        if (i >= w.size() || !Colour(w[i], &s->colour))
            return "'" + k + "' needs a colour #rrggbb or #rrggbbaa at word " + std::to_string(i + 1);
        return {};
    };
    std::string e;
    if (k == "fill") {
        if (!(e = colourAt(1)).empty())
            return e;
        return numbers(2, 0, 1);
    }
    if (k == "border") {
        if (!(e = colourAt(1)).empty())
            return e;
        // The stroke width, then maybe a corner radius; Draw tells them apart by their count.
        return numbers(2, 1, 1);
    }
    if (k == "rect" || k == "ellipse" || k == "line") {
        // The numbers, the colour, and for a rectangle maybe a corner radius.
        const size_t count = k == "line" ? 5 : 4, optional = k == "rect" ? 1 : 0;
        // The colour sits between the numbers and the radius. "rect 1 2 30 20 #ff0000 5" has 7
        // words: the colour is at index 5 and is skipped below, leaving 1 2 30 20 5. So n[4] in
        // Draw is a rectangle's radius, but a line's width.
        if (w.size() < count + 2 || w.size() > count + 2 + optional)
            return "'" + k + "' takes " + std::to_string(count) + " numbers and a colour";
        if (!(e = colourAt(count + 1)).empty())
            return e;
        for (size_t i = 1; i < w.size(); ++i) {
            double v = 0;
            if (i == count + 1)
                continue;
            if (!Number(w[i], &v))
                return "'" + w[i].text + "' is not a number";
            s->numbers.push_back(v);
        }
        return {};
    }
    if (k == "polygon") {
        if (!(e = colourAt(1)).empty())
            return e;
        // Eight words are the kind, the colour and three x, y pairs. The first test also keeps the
        // subtractions after it from wrapping below zero.
        if (w.size() < 8 || (w.size() - 2) % 2 || w.size() - 2 > kMaxNumbers)
            return "'polygon' takes a colour and at least three points";
        return numbers(2, w.size() - 2, 0);
    }
    if (k == "label") {
        if (w.size() < 3 || !w[1].quoted)
            return "'label' takes a quoted text, a colour and maybe a size";
        s->text = QString::fromUtf8(w[1].text.data(), qsizetype(w[1].text.size()));
        if (!(e = colourAt(2)).empty())
            return e;
        // Maybe a size, then maybe the box to centre in (x, y, width, height): a figure in a
        // circle that does not fill the picture.
        if (!(e = numbers(3, 0, 5)).empty())
            return e;
        // Leaves 0, 1 or 5 numbers: Draw picks the size itself for none, and takes exactly 5 as a
        // size with a box.
        if (s->numbers.size() > 1 && s->numbers.size() != 5)
            return "'label' takes a size and then a box of 4 numbers";
        return {};
    }
    if (k == "text") {
        if (w.size() != 6 || !w[5].quoted)
            return "'text' takes x, y, a size, a colour and a quoted text";
        s->text = QString::fromUtf8(w[5].text.data(), qsizetype(w[5].text.size()));
        if (!(e = colourAt(4)).empty())
            return e;
        // The numbers stand before the colour and the text, so the helper that reads to the end of
        // the line cannot serve here.
        for (size_t i = 1; i <= 3; ++i) {
            double v = 0;
            if (!Number(w[i], &v))
                return "'" + w[i].text + "' is not a number";
            s->numbers.push_back(v);
        }
        return {};
    }
    return "unknown word '" + k + "'";
}

std::string ParseImage(const std::vector<Token>& w, Image* image) {
    if (w.size() != 3 && w.size() != 5)
        return "'image' takes a file name, a size and maybe 'pict <id>'";
    image->name = w[1].text;
    if (w[1].quoted || !SafeName(image->name))
        return "the file name '" + image->name + "' must be letters, digits, '_', '-' or '.' ending .png or .icns";
    const std::string& size = w[2].text;
    int wd = 0, ht = 0;
    char tail = 0;
    // The trailing %c catches leftovers. "32x16" converts 2 items and matches here; "32" converts
    // 1 in the second scan and means a square; "32x" and "32x16a" give 2 there, the x being taken
    // by %c, and are refused.
    if (std::sscanf(size.c_str(), "%dx%d%c", &wd, &ht, &tail) == 2) {
    } else if (std::sscanf(size.c_str(), "%d%c", &wd, &tail) == 1) {
        ht = wd;
    } else {
        return "the size '" + size + "' must be N or WxH";
    }
    if (wd < 1 || ht < 1 || wd > kMaxSide || ht > kMaxSide)
        return "sizes run from 1 to " + std::to_string(kMaxSide);
    image->width = wd;
    image->height = ht;
    if (image->IsIcon() && wd != ht)
        return "an icon is square";
    if (w.size() == 5) {
        double id = 0;
        if (w[3].text != "pict" || !Number(w[4], &id) || id != std::floor(id) || id < -32768 || id > 32767)
            return "expected 'pict' and a resource ID from -32768 to 32767";
        if (image->IsIcon())
            return "only a .png picture becomes a 'PICT' resource";
        image->pict = int(id);
        // A flag of its own, since 0 and negative numbers are valid IDs and cannot mean "none".
        image->hasPict = true;
    }
    return {};
}

// fromRgba keeps the alpha; QColor's constructor from a QRgb would drop it.
QColor Q(unsigned argb) { return QColor::fromRgba(argb); }

QFont Face(double pixels) {
    QFont f(QStringLiteral("DejaVu Sans"));
    // Sized in pixels, so the screen's resolution does not change the picture. Qt refuses a pixel
    // size below 1.
    f.setPixelSize(std::max(1, int(std::lround(pixels))));
    return f;
}

// Coordinates are in the image's described size; the scale set by Render maps them to the real
// output.
void Draw(QPainter& p, const Image& image, const Shape& s) {
    const auto& n = s.numbers;
    const double w = image.width, h = image.height;
    if (s.kind == "fill" || s.kind == "border") {
        double width = s.kind == "border" ? n[0] : 0;
        // The radius is the last number when there is one: the second for a border, the first for
        // a fill.
        double radius = n.size() > (s.kind == "border" ? 1u : 0u) ? n.back() : 0;
        // Qt centres a stroke on its outline, so the rectangle is inset by half the width. In a 32
        // x 32 image a border of 2 gives 1, 1, 30 x 30, and the stroke covers the outer 2 units
        // exactly.
        QRectF r(width / 2, width / 2, w - width, h - width);
        if (s.kind == "fill") {
            p.setPen(Qt::NoPen);
            p.setBrush(Q(s.colour));
        } else {
            p.setPen(QPen(Q(s.colour), width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
            p.setBrush(Qt::NoBrush);
        }
        if (radius > 0)
            p.drawRoundedRect(r, radius, radius);
        else
            p.drawRect(r);
    } else if (s.kind == "rect" || s.kind == "ellipse") {
        p.setPen(Qt::NoPen);
        p.setBrush(Q(s.colour));
        QRectF r(n[0], n[1], n[2], n[3]);
        if (s.kind == "ellipse")
            p.drawEllipse(r);
        else if (n.size() > 4 && n[4] > 0)
            p.drawRoundedRect(r, n[4], n[4]);
        else
            p.drawRect(r);
    } else if (s.kind == "line") {
        // The round caps reach half the width beyond both end points.
        p.setPen(QPen(Q(s.colour), n[4], Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(n[0], n[1]), QPointF(n[2], n[3]));
    } else if (s.kind == "polygon") {
        QPolygonF poly;
        for (size_t i = 0; i + 1 < n.size(); i += 2)
            poly << QPointF(n[i], n[i + 1]);
        p.setPen(Qt::NoPen);
        p.setBrush(Q(s.colour));
        // Qt closes the outline itself and fills by the odd-even rule, so an area the outline
        // covers twice stays empty.
        p.drawPolygon(poly);
    } else if (s.kind == "label") {
        // Without a given size the label starts at a third of the height and shrinks by 1 until it
        // fits 92% of the width or the size is 4 or less: a height of 96 starts at 32. The height
        // is not measured, and a given size is used as it is, even if the text overflows.
        double size = n.empty() ? h / 3 : n[0];
        QFont f = Face(size);
        if (n.empty())
            while (size > 4 && QFontMetricsF(f).boundingRect(QRectF(0, 0, 10000, 10000), 0, s.text).width() > w * 0.92) {
                size -= 1;
                f = Face(size);
            }
        p.setFont(f);
        p.setPen(Q(s.colour));
        const QRectF box = n.size() == 5 ? QRectF(n[1], n[2], n[3], n[4]) : QRectF(0, 0, w, h);
        p.drawText(box, Qt::AlignCenter, s.text);
    } else if (s.kind == "text") {
        p.setFont(Face(n[2]));
        p.setPen(Q(s.colour));
        // x and y are the top left corner of the text, not its baseline. The box is much larger
        // than the picture, so that a long text starting inside is cut by the picture's edge and
        // not by the box.
        p.drawText(QRectF(n[0], n[1], w * 4, h * 4), Qt::AlignLeft | Qt::AlignTop, s.text);
    }
}

// Most significant byte first, as the ICNS format wants its lengths: 264 is written 00 00 01 08.
void PutBE32(std::vector<unsigned char>* out, unsigned v) {
    for (int i = 3; i >= 0; --i)
        out->push_back(static_cast<unsigned char>(v >> (8 * i)));
}

QByteArray Png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A whole new file or none: the bytes go to a work file renamed over the name.
std::string WriteFile(const std::string& path, const char* data, size_t size) {
    // Beside the target, so the rename stays within one file system.
    std::string work = path + ".work";
    {
        std::ofstream out(work, std::ios::binary | std::ios::trunc);
        if (!out)
            return "cannot write '" + work + "'";
        out.write(data, std::streamsize(size));
        // Closed before the test, because buffered bytes may fail to reach the disk only at this
        // point.
        out.close();
        if (!out) {
            std::remove(work.c_str());
            return "cannot write '" + work + "'";
        }
    }
    if (std::rename(work.c_str(), path.c_str()) != 0) {
        std::remove(work.c_str());
        return "cannot rename to '" + path + "'";
    }
    return {};
}

} // namespace

bool Image::IsIcon() const { return EndsWith(name, ".icns"); }

// Stops at the first error and returns no images, only the message with its line number. Blank and
// comment lines count towards that number.
Description Parse(const std::string& text) {
    Description d;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    // Points into d.images, where push_back may move the elements; it is set again right after
    // each push_back and must be if images are added elsewhere.
    Image* current = nullptr;
    auto fail = [&](const std::string& m) {
        d.images.clear();
        d.error = "line " + std::to_string(number) + ": " + m;
        return d;
    };
    while (std::getline(in, line)) {
        ++number;
        std::vector<Token> w;
        std::string err;
        if (!Split(line, &w, &err))
            return fail(err);
        if (w.empty())
            continue;
        if (w[0].quoted)
            return fail("a line starts with a word");
        if (w[0].text == "image") {
            if (d.images.size() >= kMaxImages)
                return fail("too many images");
            Image image;
            if (!(err = ParseImage(w, &image)).empty())
                return fail(err);
            // Two images of one name would overwrite each other's file, and two of one ID would
            // clash in the resource script.
            for (const Image& other : d.images) {
                if (other.name == image.name)
                    return fail("'" + image.name + "' is described twice");
                if (image.hasPict && other.hasPict && other.pict == image.pict)
                    return fail("'PICT' " + std::to_string(image.pict) + " is described twice");
            }
            d.images.push_back(std::move(image));
            current = &d.images.back();
            continue;
        }
        if (!current)
            return fail("a shape before the first 'image'");
        if (current->shapes.size() >= kMaxShapes)
            return fail("too many shapes in one image");
        Shape s;
        if (!(err = ParseShape(w, &s)).empty())
            return fail(err);
        current->shapes.push_back(std::move(s));
    }
    return d;
}

// A width or height of zero or less selects the described size for both.
QImage Render(const Image& image, int width, int height) {
    if (width <= 0 || height <= 0) {
        width = image.width;
        height = image.height;
    }
    // Painted premultiplied, a format QPainter handles fast, and returned as plain ARGB32. The
    // fill is needed because a new QImage holds uninitialised pixels.
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Scales the shapes and not finished pixels, so an icon described at 128 is drawn at 0.25 for
    // its 32 pixel member with edges still sharp.
    p.scale(double(width) / image.width, double(height) / image.height);
    for (const Shape& s : image.shapes)
        Draw(p, image, s);
    // The painter must let go of the image before it is converted.
    p.end();
    return out.convertToFormat(QImage::Format_ARGB32);
}

std::vector<unsigned char> IcnsBytes(const Image& icon) {
    static const std::pair<const char*, int> kMembers[] = {{"icp4", 16}, {"icp5", 32}, {"ic07", 128}, {"ic08", 256}};
    std::vector<unsigned char> body;
    // One entry per size, drawn afresh from the shapes. ParseImage makes icons square, so the
    // scaling does not distort them.
    for (const auto& [type, side] : kMembers) {
        QByteArray png = Png(Render(icon, side, side));
        body.insert(body.end(), type, type + 4);
        // The length includes the 8 bytes of type and length: a PNG of 500 bytes is recorded as
        // 508. The file's own header below counts the same way.
        PutBE32(&body, unsigned(png.size() + 8));
        body.insert(body.end(), png.begin(), png.end());
    }
    std::vector<unsigned char> out = {'i', 'c', 'n', 's'};
    PutBE32(&out, unsigned(body.size() + 8));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Returns an empty string on success, else the first error. Pictures written before a failure stay
// in place, but the resource script is then not written.
std::string WriteAll(const Description& d, const std::string& outputDir, const std::string& resourcesPath,
                     const std::string& mergePath) {
    if (!d.ok())
        return d.error;
    std::string resources;
    // Read in full before any picture is written, so an unreadable merge file stops the run with
    // nothing changed.
    if (!mergePath.empty()) {
        std::ifstream in(mergePath, std::ios::binary);
        if (!in)
            return "cannot read '" + mergePath + "'";
        std::stringstream ss;
        ss << in.rdbuf();
        resources = ss.str();
        // Without the line break, the text added next would run on from an unfinished last line.
        if (!resources.empty() && resources.back() != '\n')
            resources += '\n';
    }
    resources += "# Pictures made by the artwork tool.\n";
    for (const Image& image : d.images) {
        const std::string path = outputDir + "/" + image.name;
        std::string err;
        if (image.IsIcon()) {
            std::vector<unsigned char> bytes = IcnsBytes(image);
            err = WriteFile(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
        } else {
            QByteArray png = Png(Render(image));
            err = WriteFile(path, png.constData(), size_t(png.size()));
        }
        if (!err.empty())
            return err;
        if (image.hasPict)
            resources += "resource 'PICT' (" + std::to_string(image.pict) + ") { file \"" + path + "\" };\n";
    }
    if (!resourcesPath.empty())
        return WriteFile(resourcesPath, resources.data(), resources.size());
    return {};
}

} // namespace vardo::artwork

// Plain artwork made at build time from a text description: PNG pictures (which also become
// 'PICT' resources, whose data is PNG) and .icns icon files holding PNG members.
//
//   # a comment runs to the end of the line
//   image toolbar_save.icns 128          an icon drawn on a 128 x 128 square; its members are
//                                        drawn at 16, 32, 128 and 256 pixels from the same shapes
//   image step1.png 120x90 pict 1000     a picture, also listed as resource 'PICT' (1000)
//     fill #dde4ee [radius]              the whole image (rounded corners with a radius)
//     border #40506a width [radius]      a frame inside the edge
//     rect x y w h #colour [radius]
//     ellipse x y w h #colour
//     line x1 y1 x2 y2 width #colour
//     polygon #colour x1 y1 x2 y2 x3 y3 ...
//     label "text" #colour [size [x y w h]]
//                                        centred in the image, or in the box given after the
//                                        size; "\n" breaks lines; without a size, the
//                                        largest that fits (at most a third of the height)
//     text x y size #colour "text"       left-aligned, its top at y
//
// Colours are #rrggbb or #rrggbbaa; numbers may have decimals; everything starts transparent
// and is drawn in the order written, anti-aliased, in the DejaVu Sans face.
#pragma once

#include <QImage>
#include <QString>

#include <string>
#include <vector>

namespace vardo::artwork {

struct Shape {
    std::string kind;            // fill, border, rect, ellipse, line, polygon, label, text
    std::vector<double> numbers; // in the order the line gives them, colours left out
    unsigned colour = 0;         // 0xAARRGGBB
    QString text;
};

struct Image {
    std::string name;            // file name, ending .png or .icns
    int width = 0, height = 0;
    int pict = 0;                // resource ID, 0 when none
    bool hasPict = false;
    std::vector<Shape> shapes;
    bool IsIcon() const;
};

struct Description {
    std::vector<Image> images;
    std::string error;           // "line N: message" when the text is refused
    bool ok() const { return error.empty(); }
};

Description Parse(const std::string& text);

// The image drawn at `width` x `height` pixels (its own size when 0): shapes are scaled.
QImage Render(const Image& image, int width = 0, int height = 0);

// The bytes of an .icns file whose members are PNG data of the icon at 16, 32, 128 and 256.
std::vector<unsigned char> IcnsBytes(const Image& icon);

// Writes every image into `outputDir` (work file, then rename), and when `resourcesPath` is
// not empty a resource description there: the text of `mergePath` (when given) followed by
// one 'PICT' resource per picture with an ID. Returns an empty string or the failure.
std::string WriteAll(const Description& d, const std::string& outputDir, const std::string& resourcesPath,
                     const std::string& mergePath);

} // namespace vardo::artwork

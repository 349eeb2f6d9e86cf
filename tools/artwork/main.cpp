// artwork: draws the pictures and icons of a text description (see Artwork.h).
//   artwork description.txt -o output-folder [-r resources.r [-m merged.r]]
#include "tools/artwork/Artwork.h"

#include <QGuiApplication>

#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

// Turns a text description into artwork files in one pass: arguments, reading, parsing, writing.
// The exit status is 0 when everything was written, 1 when reading, parsing or writing failed or
// something threw, and 2 when the arguments make no sense. Parsing comes entirely before writing,
// so a refused description reaches no output file.
int main(int argc, char** argv) {
    try {
        std::string input, outputDir, resources, merge;
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            // Takes the next argument and moves i past it. With none left it returns false, the
            // option then matches nothing, and the loop ends in the usage message.
            auto value = [&](std::string* v) {
                if (i + 1 >= argc)
                    return false;
                *v = argv[++i];
                return true;
            };
            if ((a == "-o" && value(&outputDir)) || (a == "-r" && value(&resources)) || (a == "-m" && value(&merge)))
                continue;
            if (a[0] != '-' && input.empty()) {
                input = a;
                continue;
            }
            // Clearing input makes the check below fail, whatever was collected before. A second
            // description name lands here too.
            input.clear();
            break;
        }
        // A merge file is only used inside the resource description, so -m without -r is refused.
        if (input.empty() || outputDir.empty() || (!merge.empty() && resources.empty())) {
            std::fprintf(stderr, "usage: artwork description.txt -o output-folder [-r resources.r [-m merged.r]]\n");
            return 2;
        }
        std::ifstream in(input, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "artwork: cannot read %s\n", input.c_str());
            return 1;
        }
        std::stringstream text;
        text << in.rdbuf();
        // Text needs the font database of a GUI application; no window is ever shown.
        QGuiApplication app(argc, argv);
        const auto description = vardo::artwork::Parse(text.str());
        std::string err = description.ok() ? vardo::artwork::WriteAll(description, outputDir, resources, merge)
                                           : input + ":" + description.error;
        if (!err.empty()) {
            std::fprintf(stderr, "artwork: %s\n", err.c_str());
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "artwork: %s\n", e.what());
        return 1;
    }
}

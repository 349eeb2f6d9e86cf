// vardo_rez INPUT -o OUTPUT [-d DEPFILE]: compiles a text resource description into a
// resource file (the resource map in the data fork, as bundles carry it).
#include "files/rez/RezCompiler.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    std::string input, output, depfile;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-o" && i + 1 < argc)
            output = argv[++i];
        else if (a == "-d" && i + 1 < argc)
            depfile = argv[++i];
        else if (input.empty())
            input = a;
        else {
            std::fprintf(stderr, "usage: vardo_rez INPUT -o OUTPUT [-d DEPFILE]\n");
            return 2;
        }
    }
    if (input.empty() || output.empty()) {
        std::fprintf(stderr, "usage: vardo_rez INPUT -o OUTPUT [-d DEPFILE]\n");
        return 2;
    }
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read\n", input.c_str());
        return 1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    size_t slash = input.rfind('/');
    std::string base = slash == std::string::npos ? "." : input.substr(0, slash);
    vardo::rez::Result r = vardo::rez::Compile(ss.str(), input, base);
    if (!r.ok) {
        std::fprintf(stderr, "%s\n", r.error.c_str());
        return 1;
    }
    std::string tmp = output + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << vardo::files::FormatResourceFork(r.map);
        if (!out) {
            std::fprintf(stderr, "%s: cannot write\n", output.c_str());
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot write\n", output.c_str());
        return 1;
    }
    if (!depfile.empty()) {
        std::ofstream dep(depfile);
        dep << output << ":";
        for (const auto& p : r.inputs)
            dep << " " << p;
        dep << "\n";
    }
    return 0;
}

// Stands in for Tessling (and the upgrade module) in the service tests: appends its arguments, joined by single
// blanks, as one line to "<its own name in lower case>-calls.txt" beside itself (tessling-calls.txt), and leaves
// the stored task alone so the test can read it.
#include <cctype>
#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return 2;
    }
    std::string path(self, static_cast<size_t>(n));
    const size_t slash = path.rfind('/') + 1;
    std::string name = path.substr(slash);
    for (char& c : name) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    path = path.substr(0, slash) + name + "-calls.txt";
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            line += ' ';
        }
        line += argv[i];
    }
    line += '\n';
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) {
        return 3;
    }
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
    return 0;
}

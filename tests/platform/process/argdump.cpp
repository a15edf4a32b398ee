// argdump: writes its working folder, its session id and every argument after argv[0], each ended by a NUL
// byte, to the file named by ARGDUMP_OUT (written under a temporary name, then renamed, so readers see it whole).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* out = std::getenv("ARGDUMP_OUT");
    if (!out) {
        return 2;
    }
    std::string data;
    char cwd[4096];
    data += getcwd(cwd, sizeof cwd) ? cwd : "?";
    data += '\0';
    data += std::to_string(getsid(0));
    data += '\0';
    for (int i = 1; i < argc; ++i) {
        data += argv[i];
        data += '\0';
    }
    const std::string tmp = std::string(out) + ".part";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        return 3;
    }
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return std::rename(tmp.c_str(), out) == 0 ? 0 : 4;
}

// argdump: writes its working folder, its session id and every argument after argv[0], each ended by a NUL
// byte, to the file named by ARGDUMP_OUT (written under a temporary name, then renamed, so readers see it whole).
// Before that it writes what it inherited to ARGDUMP_OUT.state: its SigBlk and SigIgn lines of /proc/self/status
// and one line per open descriptor.
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{

std::string inherited()
{
    std::string state;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) {
            state += line + '\n';
        }
    }
    status.close();
    if (DIR* fds = opendir("/proc/self/fd")) {
        const int own = dirfd(fds);
        while (const dirent* entry = readdir(fds)) {
            if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own) {
                state += std::string("fd ") + entry->d_name + '\n';
            }
        }
        closedir(fds);
    }
    return state;
}

bool writeWhole(const std::string& path, const std::string& data)
{
    const std::string tmp = path + ".part";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        return false;
    }
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* out = std::getenv("ARGDUMP_OUT");
    if (!out) {
        return 2;
    }
    const std::string state = inherited();
    if (!writeWhole(std::string(out) + ".state", state)) {
        return 3;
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
    return writeWhole(out, data) ? 0 : 4;
}

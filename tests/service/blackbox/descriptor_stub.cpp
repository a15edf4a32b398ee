// Stands in for Tessling where the test looks at what the program was given: writes the descriptors it found
// open at its start (one number a line) to "descriptors-<its pid>.txt" beside itself, then ends.
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

int main()
{
    std::vector<int> open;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.' && std::stoi(entry->d_name) != own) {
                open.push_back(std::stoi(entry->d_name));
            }
        }
        closedir(dir);
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return 2;
    }
    std::string path(self, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/') + 1) + "descriptors-" + std::to_string(getpid()) + ".txt";
    std::string text;
    for (const int fd : open) {
        text += std::to_string(fd) + '\n';
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return 3;
    }
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return 0;
}

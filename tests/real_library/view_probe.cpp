// Reports what a program sees of the machine in a real board's file view:
// the paths where the GPIO library could reach the machine's own memory, and
// the board's GPIO device.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

void report_open(const char *path) {
    // As the library opens them.
    const int fd = open(path, O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        (void)std::printf("%s: %s\n", path, std::strerror(errno));
        return;
    }
    close(fd);
    (void)std::printf("%s: opened\n", path);
}

void report_entries(const char *path) {
    DIR *dir = opendir(path);
    if (dir == nullptr) {
        (void)std::printf("%s: %s\n", path, std::strerror(errno));
        return;
    }
    int entries = 0;
    // One thread: readdir is safe here.
    // cppcheck-suppress readdirCalled
    while (const dirent *entry = readdir(dir)) {
        entries += entry->d_name[0] == '.' ? 0 : 1;
    }
    closedir(dir);
    (void)std::printf("%s: %d entries\n", path, entries);
}

} // namespace

int main(int argc, char **argv) {
    report_open("/dev/mem");
    report_entries("/sys/bus/pci/devices");
    for (int i = 1; i < argc; ++i) {
        report_open(argv[i]);
    }
    return 0;
}

// Reports how a program in a real board's file view gets the GPIO device
// mapped (see gpio_device_mapping.cpp): mapping_probe DEVICE FAR_OFFSET
// WINDOW_SIZE maps the device at offset 0 and at FAR_OFFSET, and says
// whether a word written through the second is the first's (the window,
// whatever the offset) or not; then maps more than the window, and a plain
// file at an offset of its own.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::size_t PAGE = 4096;
constexpr std::uint32_t MARK = 0x5a5a5a5a;

void *map_at(int fd, std::size_t length, off_t offset) {
    return mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                offset);
}

// The window's last word: no register of any GPIO block.
void report_far_mapping(int fd, off_t far_offset, std::size_t window) {
    void *start = map_at(fd, window, 0);
    void *far = map_at(fd, PAGE, far_offset);
    if (start == MAP_FAILED || far == MAP_FAILED) {
        (void)std::printf("map: %s\n", std::strerror(errno));
        return;
    }
    auto *start_words = static_cast<volatile std::uint32_t *>(start);
    auto *far_words = static_cast<volatile std::uint32_t *>(far);
    const std::size_t last = PAGE / sizeof(std::uint32_t) - 1;
    far_words[last] = MARK;
    (void)std::printf(
        "map at 0x%llx: %s\n", static_cast<unsigned long long>(far_offset),
        start_words[last] == MARK ? "the window's start" : "another part");
    far_words[last] = 0;
    munmap(far, PAGE);
    munmap(start, window);
}

void report_long_mapping(int fd, std::size_t window) {
    void *mapped = map_at(fd, window + PAGE, 0);
    if (mapped == MAP_FAILED) {
        (void)std::printf("map of more than the window: %s\n",
                          std::strerror(errno));
        return;
    }
    munmap(mapped, window + PAGE);
    (void)std::printf("map of more than the window: mapped\n");
}

// A file of two pages, its second marked: mapped at the second page's
// offset, the mark is at its start.
void report_plain_file() {
    char path[] = "/tmp/flowpump-mapping-probe-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || ftruncate(fd, 2 * PAGE) != 0 ||
        pwrite(fd, &MARK, sizeof MARK, PAGE) !=
            static_cast<ssize_t>(sizeof MARK)) {
        (void)std::printf("plain file: %s\n", std::strerror(errno));
        return;
    }
    unlink(path);
    void *mapped = map_at(fd, PAGE, PAGE);
    close(fd);
    if (mapped == MAP_FAILED) {
        (void)std::printf("plain file: %s\n", std::strerror(errno));
        return;
    }
    (void)std::printf("plain file at 0x1000: %s\n",
                      *static_cast<std::uint32_t *>(mapped) == MARK
                          ? "mapped at its offset"
                          : "mapped elsewhere");
    munmap(mapped, PAGE);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        (void)std::fprintf(stderr,
                           "usage: mapping_probe DEVICE FAR_OFFSET SIZE\n");
        return 2;
    }
    const off_t far_offset = std::strtoll(argv[2], nullptr, 0);
    const auto window =
        static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 0));
    const int fd = open(argv[1], O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        (void)std::printf("%s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    report_far_mapping(fd, far_offset, window);
    report_long_mapping(fd, window);
    close(fd);
    report_plain_file();
    return 0;
}

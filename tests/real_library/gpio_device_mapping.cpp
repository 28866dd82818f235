// Preloaded (LD_PRELOAD) into every program run on a real board, it maps the
// board's GPIO device as the boards' kernel drivers do, where the device is
// a plain file (tests/board/gpio_block.h): whatever offset a mapping of
// /dev/gpiomem or /dev/gpiomem0 asks for, it gets the device's window of
// the file, the GPIO page or the RP1's blocks (gpio_window_of). A mapping
// longer than the window is refused (EINVAL): the file has no more of the
// device, and the library asks for none. Every other mapping is the C
// library's own.
//
// Both of the C library's names are taken, mmap and mmap64, whichever a
// 32-bit library was built to call; they are named by symbol, so that a
// build with a 64-bit off_t declares no other. None of this runs in a
// signal handler of the programs; it keeps errno as mmap documents it.
#include "gpio_block.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using map_call = void *(*)(void *, std::size_t, int, int, int, long);
using map64_call = void *(*)(void *, std::size_t, int, int, int, long long);

// Looked up at the first mapping, which may come before any constructor of
// ours has run.
map_call library_map() {
    // NOLINTNEXTLINE: dlsym hands the function back as a plain pointer.
    static const auto call =
        reinterpret_cast<map_call>(dlsym(RTLD_NEXT, "mmap"));
    return call;
}
map64_call library_map64() {
    // NOLINTNEXTLINE: dlsym hands the function back as a plain pointer.
    static const auto call =
        reinterpret_cast<map64_call>(dlsym(RTLD_NEXT, "mmap64"));
    return call;
}

// The file that path names, as fstat sees it. Opened, not taken by stat:
// under qemu-arm a 32-bit program's stat of a path in its view of the files
// fails (seen for /dev/gpiomem, which open finds).
bool file_at(const char *path, struct stat *file) {
    const int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool found = fstat(fd, file) == 0;
    close(fd);
    return found;
}

// The window of the GPIO device that fd has open, or nullptr where fd is
// no GPIO device (the paths are those of the program's view of the files).
const flowpump_test::gpio_window *window_of(int fd) {
    if (fd < 0) {
        return nullptr;
    }
    const int saved_errno = errno;
    struct stat opened {};
    const flowpump_test::gpio_window *found = nullptr;
    for (const auto chip :
         {flowpump_test::gpio_chip::bcm, flowpump_test::gpio_chip::rp1}) {
        const flowpump_test::gpio_window &window =
            flowpump_test::gpio_window_of(chip);
        struct stat device {};
        if (found == nullptr && fstat(fd, &opened) == 0 &&
            file_at(window.device, &device) && device.st_dev == opened.st_dev &&
            device.st_ino == opened.st_ino) {
            found = &window;
        }
    }
    errno = saved_errno;
    return found;
}

void *map_window(const flowpump_test::gpio_window &window, void *address,
                 std::size_t length, int protection, int flags, int fd) {
    if (length > window.size) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    const auto offset = static_cast<long long>(window.offset);
    return library_map64()(address, length, protection, flags, fd, offset);
}

} // namespace

extern "C" void *flowpump_map(void *address, std::size_t length, int protection,
                              int flags, int fd, long offset) __asm__("mmap");
extern "C" void *flowpump_map64(void *address, std::size_t length,
                                int protection, int flags, int fd,
                                long long offset) __asm__("mmap64");

extern "C" void *flowpump_map(void *address, std::size_t length, int protection,
                              int flags, int fd, long offset) {
    if (const auto *window = window_of(fd)) {
        return map_window(*window, address, length, protection, flags, fd);
    }
    return library_map()(address, length, protection, flags, fd, offset);
}

extern "C" void *flowpump_map64(void *address, std::size_t length,
                                int protection, int flags, int fd,
                                long long offset) {
    if (const auto *window = window_of(fd)) {
        return map_window(*window, address, length, protection, flags, fd);
    }
    return library_map64()(address, length, protection, flags, fd, offset);
}

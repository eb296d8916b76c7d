// Preloaded into a program that reads a pseudo-terminal as if it were a
// serial adapter: answers the modem-line requests a pty refuses (TIOCMGET,
// TIOCMSET, TIOCMBIS, TIOCMBIC) as an adapter with DTR, RTS, CTS, DSR and
// CD up would, so that a terminal that reads its lines at open keeps the
// port open. Everything else goes to the real ioctl untouched.
//
//   LD_PRELOAD=build/bench/libptymodem.so cutecom
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstdarg>

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

IoctlFn realIoctl() {
    static const IoctlFn real = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    return real;
}

int g_lines = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;

bool modemRequest(unsigned long request) {
    return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    const int result = realIoctl()(fd, request, argument);
    if (result == 0 || errno != ENOTTY || !modemRequest(request)) return result;
    struct termios unused;
    if (tcgetattr(fd, &unused) != 0) return result;  // not a terminal at all
    int* bits = static_cast<int*>(argument);
    switch (request) {
        case TIOCMGET: *bits = g_lines; break;
        case TIOCMSET: g_lines = *bits; break;
        case TIOCMBIS: g_lines |= *bits; break;
        case TIOCMBIC: g_lines &= ~*bits; break;
    }
    errno = 0;
    return 0;
}

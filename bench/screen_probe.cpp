// Reads a region of the X screen back, over and over, and says when its pixels change: the
// moment a notification (the program's, dunst's, a browser page's) is really on the screen,
// the same way for all of them.
//   screen_probe watch X Y W H INTERVAL_US SECONDS   prints "<realtime ns> <hash>" per change
//   screen_probe find SECONDS                        prints "X Y W H", the box of all pixels that
//                                                    changed within SECONDS after the start
// Lines go out unbuffered; "ready" is printed once the first frame has been read.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

int64_t Now(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Grabber {
    Display* dpy = nullptr;
    XImage* img = nullptr;
    XShmSegmentInfo shm{};
    int x = 0, y = 0;

    bool Open(int rx, int ry, int w, int h) {
        dpy = XOpenDisplay(nullptr);
        if (!dpy || !XShmQueryExtension(dpy))
            return false;
        const int screen = DefaultScreen(dpy);
        img = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap, nullptr,
                              &shm, w, h);
        if (!img)
            return false;
        shm.shmid = shmget(IPC_PRIVATE, size_t(img->bytes_per_line) * h, IPC_CREAT | 0600);
        if (shm.shmid < 0)
            return false;
        shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
        shm.readOnly = False;
        if (!XShmAttach(dpy, &shm))
            return false;
        XSync(dpy, False);
        shmctl(shm.shmid, IPC_RMID, nullptr);   // gone once both sides detach
        x = rx;
        y = ry;
        return true;
    }

    bool Grab() { return XShmGetImage(dpy, DefaultRootWindow(dpy), img, x, y, AllPlanes); }

    uint64_t Hash() const {   // FNV-1a over the rows
        uint64_t h = 1469598103934665603ull;
        const auto* p = reinterpret_cast<const unsigned char*>(img->data);
        const size_t n = size_t(img->bytes_per_line) * img->height;
        for (size_t i = 0; i < n; i += 4) {
            uint32_t v;
            std::memcpy(&v, p + i, 4);
            h = (h ^ (v & 0xFFFFFF)) * 1099511628211ull;
        }
        return h;
    }
};

int Watch(int argc, char** argv) {
    if (argc < 8)
        return 2;
    const int x = atoi(argv[2]), y = atoi(argv[3]), w = atoi(argv[4]), h = atoi(argv[5]);
    const int64_t interval = int64_t(atoi(argv[6])) * 1000;
    const int64_t end = Now(CLOCK_MONOTONIC) + int64_t(atof(argv[7]) * 1e9);
    Grabber g;
    if (w <= 0 || h <= 0 || !g.Open(x, y, w, h) || !g.Grab()) {
        fprintf(stderr, "screen_probe: cannot read the screen\n");
        return 1;
    }
    uint64_t last = g.Hash();
    printf("ready %lld %016llx\n", (long long)Now(CLOCK_REALTIME), (unsigned long long)last);
    int64_t next = Now(CLOCK_MONOTONIC);
    while (next < end) {
        next += interval;
        const int64_t before = Now(CLOCK_REALTIME);   // the frame read is at least this new
        if (!g.Grab())
            return 1;
        const uint64_t hash = g.Hash();
        if (hash != last) {
            last = hash;
            printf("%lld %016llx\n", (long long)before, (unsigned long long)hash);
        }
        const int64_t now = Now(CLOCK_MONOTONIC);
        if (next > now) {
            timespec ts{time_t((next - now) / 1000000000), long((next - now) % 1000000000)};
            nanosleep(&ts, nullptr);
        } else {
            next = now;   // behind: no catching up in a burst
        }
    }
    return 0;
}

int Find(int argc, char** argv) {
    if (argc < 3)
        return 2;
    Display* probe = XOpenDisplay(nullptr);
    if (!probe)
        return 1;
    const int W = DisplayWidth(probe, DefaultScreen(probe)), H = DisplayHeight(probe, DefaultScreen(probe));
    XCloseDisplay(probe);
    Grabber g;
    if (!g.Open(0, 0, W, H) || !g.Grab())
        return 1;
    const size_t n = size_t(g.img->bytes_per_line) * H;
    std::vector<char> first(g.img->data, g.img->data + n);
    printf("ready\n");
    int x0 = W, y0 = H, x1 = -1, y1 = -1;
    const int64_t end = Now(CLOCK_MONOTONIC) + int64_t(atof(argv[2]) * 1e9);
    while (Now(CLOCK_MONOTONIC) < end) {
        if (!g.Grab())
            return 1;
        for (int yy = 0; yy < H; ++yy) {
            const char* a = first.data() + size_t(yy) * g.img->bytes_per_line;
            const char* b = g.img->data + size_t(yy) * g.img->bytes_per_line;
            if (std::memcmp(a, b, size_t(W) * 4) == 0)
                continue;
            for (int xx = 0; xx < W; ++xx) {
                if ((reinterpret_cast<const uint32_t*>(a)[xx] ^ reinterpret_cast<const uint32_t*>(b)[xx]) & 0xFFFFFF) {
                    x0 = std::min(x0, xx);
                    x1 = std::max(x1, xx);
                    y0 = std::min(y0, yy);
                    y1 = std::max(y1, yy);
                }
            }
        }
        timespec ts{0, 2000000};
        nanosleep(&ts, nullptr);
    }
    if (x1 < 0)
        printf("none\n");
    else
        printf("%d %d %d %d\n", x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc >= 2 && !strcmp(argv[1], "watch"))
        return Watch(argc, argv);
    if (argc >= 2 && !strcmp(argv[1], "find"))
        return Find(argc, argv);
    fprintf(stderr, "usage: screen_probe watch X Y W H INTERVAL_US SECONDS | find SECONDS\n");
    return 2;
}

/* Preloaded into test processes (LD_PRELOAD) to find tests that rely on a
 * freed TCP port staying unanswered. Built twice from this file:
 *
 *   PORTCHECK_TAKER  every loopback port the process listened on and then
 *                    frees (the close() or shutdown() that leaves no socket
 *                    of the process bound there, the process's end) is
 *                    taken at once by the holder daemon (portcheck-holder.c),
 *                    which listens there and answers nothing for a while: what
 *                    another program on a busy machine may do to that port.
 *                    A connect() of the process to such a port that the
 *                    daemon does not hold (it could not take it) is written
 *                    to the file named by PORTCHECK_NOTES, with the caller's
 *                    stack: the test was not shown what it claims to show.
 *   PORTCHECK_NOTER  every connect() of the process to a loopback port it
 *                    listened on and freed, while it holds no socket bound
 *                    there again (a ClosedPort, say), is written to the file
 *                    named by PORTCHECK_NOTES, with the caller's stack.
 *
 * Plain C with no threads and no locks held across calls: test processes
 * fork (the case runner) and must see only the threads they started. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "portcheck.h"

#if !defined(PORTCHECK_TAKER) && !defined(PORTCHECK_NOTER)
#error "build with -DPORTCHECK_TAKER or -DPORTCHECK_NOTER"
#endif

extern char** environ;

enum { kMaxFd = 65536 };

/* What the library knows of a TCP socket of the process, by descriptor. */
enum { kNone = 0, kBound = 1, kListening = 2, kShut = 3 /* gave its port back by shutdown() */ };
struct tracked {
  _Atomic int state;
  int listened;      /* it listened at some time */
  int explicitPort;  /* bound to a port named by the caller: shutdown() keeps it */
  struct sockaddr_in6 address; /* AF_INET addresses are kept as sockaddr_in */
};
static struct tracked fds[kMaxFd];

/* Per port: how many of the process's sockets are bound there, whether one
 * of them listened since the port was last freed, and whether the process
 * listened there and freed it. */
static _Atomic unsigned short boundCount[65536];
static _Atomic unsigned char listenedPort[65536];
static _Atomic unsigned char freedPort[65536];

static int (*real_close)(int);
static int (*real_shutdown)(int, int);
static int (*real_bind)(int, const struct sockaddr*, socklen_t);
static int (*real_listen)(int, int);
static int (*real_connect)(int, const struct sockaddr*, socklen_t);
static int (*real_dup2)(int, int);
static int (*real_dup3)(int, int, int);
static int (*real_accept)(int, struct sockaddr*, socklen_t*);
static int (*real_accept4)(int, struct sockaddr*, socklen_t*, int);

static void resolve(void) {
  if (real_close) return;
  real_shutdown = dlsym(RTLD_NEXT, "shutdown");
  real_bind = dlsym(RTLD_NEXT, "bind");
  real_listen = dlsym(RTLD_NEXT, "listen");
  real_connect = dlsym(RTLD_NEXT, "connect");
  real_dup2 = dlsym(RTLD_NEXT, "dup2");
  real_dup3 = dlsym(RTLD_NEXT, "dup3");
  real_accept = dlsym(RTLD_NEXT, "accept");
  real_accept4 = dlsym(RTLD_NEXT, "accept4");
  real_close = dlsym(RTLD_NEXT, "close");
}

__attribute__((constructor)) static void portcheck_init(void) {
  resolve();
  /* The first backtrace() loads the unwinder: done here, not in a forked
   * child or under a lock of the caller's. */
  void* frame[2];
  backtrace(frame, 2);
}

static int portOf(const struct sockaddr_in6* a) {
  return ntohs(a->sin6_family == AF_INET ? ((const struct sockaddr_in*)a)->sin_port : a->sin6_port);
}

static int isStreamInet(int fd, struct sockaddr_in6* address) {
  int type = 0;
  socklen_t length = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return 0;
  memset(address, 0, sizeof *address);
  length = sizeof *address;
  if (getsockname(fd, (struct sockaddr*)address, &length) != 0) return 0;
  return address->sin6_family == AF_INET || address->sin6_family == AF_INET6;
}

__attribute__((unused)) static int isLoopback(const struct sockaddr* a) {
  if (a->sa_family == AF_INET) {
    return (ntohl(((const struct sockaddr_in*)a)->sin_addr.s_addr) >> 24) == 127;
  }
  if (a->sa_family == AF_INET6) {
    const struct in6_addr* six = &((const struct sockaddr_in6*)a)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(six)) return 1;
    return IN6_IS_ADDR_V4MAPPED(six) && six->s6_addr[12] == 127;
  }
  return 0;
}

static void writeAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= (size_t)n;
  }
}

__attribute__((unused)) static void complain(const char* what) {
  char line[512];
  int n = snprintf(line, sizeof line, "portcheck (pid %d, %s): %s\n", (int)getpid(),
                   program_invocation_short_name, what);
  writeAll(2, line, (size_t)n);
}

/* ---- what both note ---- */

/* Where the last ports were freed, for the note of a later connect. */
enum { kFreedKept = 512, kFrames = 32 };
struct freeing {
  _Atomic int port;
  int depth;
  void* frames[kFrames];
};
static struct freeing freedWhere[kFreedKept];
static _Atomic unsigned freedNext;

static void recordFreeing(int port) {
  atomic_store(&freedPort[port], 1);
  struct freeing* f = &freedWhere[atomic_fetch_add(&freedNext, 1) % kFreedKept];
  atomic_store(&f->port, 0);
  f->depth = backtrace(f->frames, kFrames);
  atomic_store(&f->port, port);
}

/* The stack as "frame MODULE ADDRESS" lines, the address within the module
 * (the script turns them into function names and lines). */
static int printFrames(char* text, int n, int size, void* const* frames, int depth) {
  static char self[4096];
  if (!self[0]) {
    ssize_t got = readlink("/proc/self/exe", self, sizeof self - 1);
    if (got > 0) self[got] = 0; else strcpy(self, "/proc/self/exe");
  }
  Dl_info own;
  dladdr((void*)&printFrames, &own);
  for (int i = 0; i < depth && n < size - 300; ++i) {
    Dl_info info;
    struct link_map* map = NULL;
    if (!dladdr1(frames[i], &info, (void**)&map, RTLD_DL_LINKMAP) || !info.dli_fname || !map) continue;
    if (info.dli_fbase == own.dli_fbase) continue; /* this library's own */
    const char* module = info.dli_fname[0] ? info.dli_fname : self;
    n += snprintf(text + n, (size_t)(size - n), "  frame %s 0x%lx\n", module,
                  (unsigned long)((char*)frames[i] - (char*)map->l_addr));
  }
  return n;
}

/* A connect to a freed `port` whose outcome the test may not rely on, with
 * `why` and both stacks, into the PORTCHECK_NOTES file. */
static void noteConnect(int port, const char* why) {
  const char* path = getenv("PORTCHECK_NOTES");
  int out = 2;
  if (path && *path) out = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (out < 0) out = 2;
  static char text[16384]; /* not on the stack of a thread that may have little */
  static _Atomic int busy;
  while (atomic_exchange(&busy, 1)) {
  }
  int n = snprintf(text, sizeof text,
                   "portcheck: pid %d (%s) connects to loopback port %d, which it listened on "
                   "and freed and does not hold%s; the connect:\n",
                   (int)getpid(), program_invocation_short_name, port, why);
  void* frames[kFrames];
  n = printFrames(text, n, (int)sizeof text, frames, backtrace(frames, kFrames));
  for (int i = 0; i < kFreedKept; ++i) {
    struct freeing* f = &freedWhere[i];
    if (atomic_load(&f->port) == port) {
      n += snprintf(text + n, sizeof text - (size_t)n, " where the port was freed:\n");
      n = printFrames(text, n, (int)sizeof text, f->frames, f->depth);
      break;
    }
  }
  writeAll(out, text, (size_t)n);
  atomic_store(&busy, 0);
  if (out != 2) real_close(out);
}

/* Whether a connect to `address` reaches a port the process listened on and
 * freed, and where it holds no socket now. */
static int reachesFreedPort(const struct sockaddr* address) {
  if (!isLoopback(address)) return 0;
  int port = portOf((const struct sockaddr_in6*)address);
  return atomic_load(&freedPort[port]) && atomic_load(&boundCount[port]) == 0;
}

#ifdef PORTCHECK_TAKER
/* ---- the taker: tells the holder daemon about listeners and freed ports ---- */

static const char* holderPath(void) {
  static char path[4096];
  const char* fromEnv = getenv("PORTCHECK_HOLDER");
  if (fromEnv && *fromEnv) return fromEnv;
  Dl_info info;
  if (!dladdr((void*)&holderPath, &info) || !info.dli_fname) return NULL;
  snprintf(path, sizeof path, "%s", info.dli_fname);
  char* slash = strrchr(path, '/');
  if (!slash) return "portcheck-holder";
  snprintf(slash + 1, sizeof path - (size_t)(slash + 1 - path), "portcheck-holder");
  return path;
}

/* Starts the daemon: posix_spawn (no fork of this process, which may have
 * threads) of the holder, which detaches itself and exits; the detached
 * daemon ends by itself once idle. */
static void startHolder(void) {
  const char* path = holderPath();
  if (!path) return;
  /* The daemon runs without the preloaded libraries. */
  size_t count = 0;
  while (environ[count]) ++count;
  char** env = calloc(count + 1, sizeof *env);
  if (!env) return;
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (strncmp(environ[i], "LD_PRELOAD=", 11) != 0) env[kept++] = environ[i];
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {(char*)path, (char*)"--detach", NULL};
  pid_t pid = 0;
  if (posix_spawn(&pid, path, &actions, NULL, argv, env) == 0) {
    while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  free(env);
}

static _Atomic int holderUnreachable;

static int connectHolder(void) {
  /* Given up once: the process goes on untouched rather than waiting again
   * at each listener. */
  if (atomic_load(&holderUnreachable)) return -1;
  struct sockaddr_un address;
  socklen_t length = portcheckHolderAddress(&address);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (real_connect(fd, (struct sockaddr*)&address, length) == 0) return fd;
    real_close(fd);
    if (attempt == 0) startHolder();
    struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  atomic_store(&holderUnreachable, 1);
  return -1;
}

/* One request, one answer byte; the answer orders this process's next step
 * after the daemon's take. The answer, or 0 when the daemon cannot be
 * reached. */
static char tellHolder(char op, const struct sockaddr_in6* address) {
  struct portcheck_request request;
  memset(&request, 0, sizeof request);
  request.op = op;
  request.pid = getpid();
  memcpy(&request.address, address, sizeof request.address);
  snprintf(request.program, sizeof request.program, "%s", program_invocation_short_name);
  int saved = errno;
  int fd = connectHolder();
  if (fd < 0) {
    static _Atomic int told;
    if (!atomic_exchange(&told, 1)) complain("cannot reach the port holder daemon; no port is taken");
    errno = saved;
    return 0;
  }
  writeAll(fd, (const char*)&request, sizeof request);
  char answer = 0;
  while (read(fd, &answer, 1) < 0 && errno == EINTR) {
  }
  real_close(fd);
  errno = saved;
  return answer;
}

static void onListening(const struct sockaddr_in6* address) { tellHolder('L', address); }

/* Marked freed once the daemon has tried to take the port: a connect of
 * another thread meanwhile meets the gap any program's take leaves, and is
 * not taken for one the daemon failed (the noter still sees it). */
static void onFreed(const struct sockaddr_in6* address, char how) {
  tellHolder(how, address);
  recordFreeing(portOf(address));
}

/* The daemon may not have taken the port (it stayed in use, by a process
 * that shares the listener, say): the test then meets the refusal or the
 * answer it hoped for, not what another program may give it. */
static void onConnect(const struct sockaddr* address) {
  if (!reachesFreedPort(address)) return;
  struct sockaddr_in6 asked;
  memset(&asked, 0, sizeof asked);
  memcpy(&asked, address, address->sa_family == AF_INET ? sizeof(struct sockaddr_in) : sizeof asked);
  char answer = tellHolder('Q', &asked);
  if (answer == 'h') return;
  noteConnect(portOf(&asked), answer ? "; the port holder did not take it" : "; the port holder cannot be asked about it");
}

/* An accepted connection keeps the port after its listener is closed, and
 * a connection this side closes first leaves a TIME_WAIT entry there for a
 * minute: either way the daemon's bind would fail. With SO_REUSEADDR on the
 * accepted socket (which changes nothing else of it), the daemon takes the
 * port at once, as another program can once the entry is gone. */
static int onAccepted(int listener, int fd) {
  if (fd >= 0 && listener >= 0 && listener < kMaxFd && atomic_load(&fds[listener].state) == kListening) {
    int saved = errno;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    errno = saved;
  }
  return fd;
}

#else
/* ---- the noter ---- */

static void onListening(const struct sockaddr_in6* address) { (void)address; }

static void onFreed(const struct sockaddr_in6* address, char how) {
  (void)how;
  recordFreeing(portOf(address));
}

static void onConnect(const struct sockaddr* address) {
  if (reachesFreedPort(address)) noteConnect(portOf((const struct sockaddr_in6*)address), "");
}

static int onAccepted(int listener, int fd) {
  (void)listener;
  return fd;
}
#endif

/* ---- what both track ---- */

/* After a socket at `address` gave its port up: the port is freed when no
 * other socket of the process is bound there (a stopped server's socket
 * that holds the port, say) and one listened there since it was last
 * freed. */
static void leftPort(const struct sockaddr_in6* address, char how) {
  int port = portOf(address);
  if (atomic_load(&boundCount[port]) != 0) return;
  if (atomic_exchange(&listenedPort[port], 0)) onFreed(address, how);
}

/* After the descriptor of a tracked socket was closed (by close(), or by
 * dup2() onto it). */
static void closed(int state, const struct tracked* copy) {
  if (state == kNone) return;
  int saved = errno;
  if (state != kShut) {
    atomic_fetch_sub(&boundCount[portOf(&copy->address)], 1);
    leftPort(&copy->address, 'C');
  } else if (copy->listened && atomic_load(&boundCount[portOf(&copy->address)]) == 0) {
    /* After a shutdown() that gave the port back, told again: accepted
     * connections may have kept the port until now. */
    onFreed(&copy->address, 'C');
  }
  errno = saved;
}

static int untrack(int fd, struct tracked* copy) {
  if (fd < 0 || fd >= kMaxFd || atomic_load(&fds[fd].state) == kNone) return kNone;
  *copy = fds[fd];
  return atomic_exchange(&fds[fd].state, kNone);
}

int close(int fd) {
  resolve();
  struct tracked copy;
  int state = untrack(fd, &copy);
  /* Closed first, then told: the port is free when the daemon tries it. */
  int result = real_close(fd);
  closed(state, &copy);
  return result;
}

int dup2(int from, int to) {
  resolve();
  struct tracked copy;
  int state = from != to ? untrack(to, &copy) : kNone;
  int result = real_dup2(from, to);
  closed(state, &copy);
  return result;
}

int dup3(int from, int to, int flags) {
  resolve();
  struct tracked copy;
  int state = from != to ? untrack(to, &copy) : kNone;
  int result = real_dup3(from, to, flags);
  closed(state, &copy);
  return result;
}

int shutdown(int fd, int how) {
  resolve();
  int result = real_shutdown(fd, how);
  if (result != 0 || fd < 0 || fd >= kMaxFd || (how != SHUT_RD && how != SHUT_RDWR)) return result;
  struct tracked* t = &fds[fd];
  if (atomic_load(&t->state) != kListening) return result;
  int saved = errno;
  /* A listener bound to a port the caller named keeps the port, bound and not
   * listening (connections are refused); one whose port the system chose
   * gives it back. */
  if (t->explicitPort) {
    atomic_store(&t->state, kBound);
  } else {
    atomic_store(&t->state, kShut);
    atomic_fetch_sub(&boundCount[portOf(&t->address)], 1);
    leftPort(&t->address, 'S');
  }
  errno = saved;
  return result;
}

int bind(int fd, const struct sockaddr* address, socklen_t length) {
  resolve();
  int result = real_bind(fd, address, length);
  if (result != 0 || fd < 0 || fd >= kMaxFd || !address) return result;
  int saved = errno;
  struct sockaddr_in6 bound;
  if (isStreamInet(fd, &bound)) {
    struct tracked* t = &fds[fd];
    t->address = bound;
    t->listened = 0;
    t->explicitPort = portOf((const struct sockaddr_in6*)address) != 0;
    atomic_fetch_add(&boundCount[portOf(&bound)], 1);
    atomic_store(&t->state, kBound);
  }
  errno = saved;
  return result;
}

int listen(int fd, int backlog) {
  resolve();
  int result = real_listen(fd, backlog);
  if (result != 0 || fd < 0 || fd >= kMaxFd) return result;
  int saved = errno;
  struct sockaddr_in6 bound;
  struct tracked* t = &fds[fd];
  int state = atomic_load(&t->state);
  if (state == kNone && isStreamInet(fd, &bound)) {
    /* Bound by listen() itself, to a port the system chose. */
    t->address = bound;
    t->explicitPort = 0;
    atomic_fetch_add(&boundCount[portOf(&bound)], 1);
    state = kBound;
  }
  if (state != kNone) {
    t->listened = 1;
    atomic_store(&t->state, kListening);
    atomic_store(&freedPort[portOf(&t->address)], 0);
    atomic_store(&listenedPort[portOf(&t->address)], 1);
    onListening(&t->address);
  }
  errno = saved;
  return result;
}

int connect(int fd, const struct sockaddr* address, socklen_t length) {
  resolve();
  if (address && (address->sa_family == AF_INET || address->sa_family == AF_INET6)) {
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM) {
      int saved = errno;
      onConnect(address);
      errno = saved;
    }
  }
  return real_connect(fd, address, length);
}

int accept(int fd, struct sockaddr* address, socklen_t* length) {
  resolve();
  return onAccepted(fd, real_accept(fd, address, length));
}

int accept4(int fd, struct sockaddr* address, socklen_t* length, int flags) {
  resolve();
  return onAccepted(fd, real_accept4(fd, address, length, flags));
}

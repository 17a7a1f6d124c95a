/* The port holder: a daemon that takes the loopback ports test processes
 * free (told by the taker library, portcheck.c) and holds each for a while as
 * a program that answers nothing would: it listens, accepts, reads and
 * discards, never writes. What it took, what it gave up taking (a port still
 * in use 30 s after it was freed, or when the daemon ends), and what reached
 * each taken port, goes to the file PORTCHECK_TAKER_LOG names; "took " and
 * "gave up " begin the lines that count them.
 *
 *   portcheck-holder [--detach] [--ready-file PATH]
 *
 * --detach: started by the library on first use; runs on as a daemon of its
 * own session and the started process exits at once.
 * Environment: PORTCHECK_SOCKET (its unix socket's name, see portcheck.h),
 * PORTCHECK_HOLD_SECONDS (how long a port is held, default 90),
 * PORTCHECK_IDLE_SECONDS (ends after this long with nothing held nor
 * watched, default 300), PORTCHECK_TAKER_LOG. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>

#include "portcheck.h"

enum { kHeldListener, kHeldConnection, kWatchedProcess, kPendingTake };

/* Everything polled: taken listeners, their connections, and the processes
 * (pidfds) whose listeners are taken when they end; and (with no descriptor)
 * ports freed while their accepted connections still held them, tried again
 * until those end. */
struct item {
  int kind;
  int fd;
  double expiry;               /* held things: when they are let go; pending: given up */
  struct sockaddr_in6 address; /* listener, or watched listener */
  int pid;                     /* watched: the process; held: who freed it */
  char program[32];
  int seenBytes;               /* connection: how much was logged */
};

static struct item* items;
static size_t itemCount, itemCapacity;
static double holdSeconds = 90, idleSeconds = 300;
static FILE* logFile;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void say(const char* format, ...) {
  if (!logFile) return;
  struct timeval tv;
  gettimeofday(&tv, NULL);
  struct tm tm;
  gmtime_r(&tv.tv_sec, &tm);
  fprintf(logFile, "%02d:%02d:%02d.%03d ", tm.tm_hour, tm.tm_min, tm.tm_sec, (int)(tv.tv_usec / 1000));
  va_list args;
  va_start(args, format);
  vfprintf(logFile, format, args);
  va_end(args);
  fputc('\n', logFile);
  fflush(logFile);
}

static const char* describe(const struct sockaddr_in6* a) {
  static char text[80];
  char host[INET6_ADDRSTRLEN] = "?";
  if (a->sin6_family == AF_INET) {
    const struct sockaddr_in* four = (const struct sockaddr_in*)a;
    inet_ntop(AF_INET, &four->sin_addr, host, sizeof host);
    snprintf(text, sizeof text, "%s:%d", host, ntohs(four->sin_port));
  } else {
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    snprintf(text, sizeof text, "[%s]:%d", host, ntohs(a->sin6_port));
  }
  return text;
}

/* The port of either family: sin_port and sin6_port lie at one offset. */
static int portOf(const struct sockaddr_in6* a) { return ntohs(a->sin6_port); }

static int sameAddress(const struct sockaddr_in6* a, const struct sockaddr_in6* b) {
  if (a->sin6_family != b->sin6_family) return 0;
  if (a->sin6_family == AF_INET) {
    const struct sockaddr_in* x = (const struct sockaddr_in*)a;
    const struct sockaddr_in* y = (const struct sockaddr_in*)b;
    return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
  }
  return a->sin6_port == b->sin6_port && memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0;
}

static struct item* add(int kind, int fd) {
  if (itemCount == itemCapacity) {
    itemCapacity = itemCapacity ? 2 * itemCapacity : 256;
    items = realloc(items, itemCapacity * sizeof *items);
    if (!items) abort();
  }
  struct item* it = &items[itemCount++];
  memset(it, 0, sizeof *it);
  it->kind = kind;
  it->fd = fd;
  return it;
}

static void drop(size_t index) {
  if (items[index].fd >= 0) close(items[index].fd);
  items[index] = items[--itemCount];
}

/* Takes the freed port: binds and listens there, as another program that
 * got the port would. */
static int tryTake(const struct sockaddr_in6* address, int pid, const char* program, const char* how,
                   int quiet);

static int pendingTakes;

static void take(const struct sockaddr_in6* address, int pid, const char* program, const char* how) {
  for (size_t i = 0; i < itemCount; ++i) {
    if (items[i].kind == kHeldListener && sameAddress(&items[i].address, address)) {
      items[i].expiry = now() + holdSeconds;
      say("hold %s again (freed by %s of pid %d %s)", describe(address), how, pid, program);
      return;
    }
    if (items[i].kind == kPendingTake && sameAddress(&items[i].address, address)) return;
  }
  if (tryTake(address, pid, program, how, 0) == EADDRINUSE) {
    /* Accepted connections of the freed listener (whose program did not set
     * SO_REUSEADDR) keep the port until they end; then anyone may have it. */
    struct item* it = add(kPendingTake, -1);
    it->address = *address;
    it->expiry = now() + 30;
    it->pid = pid;
    snprintf(it->program, sizeof it->program, "%s", how);
    ++pendingTakes;
  }
}

static void retryPending(void) {
  double t = now();
  for (size_t i = 0; i < itemCount;) {
    if (items[i].kind != kPendingTake) {
      ++i;
      continue;
    }
    struct item pending = items[i];
    int result = tryTake(&pending.address, pending.pid, "?", pending.program, 1);
    if (result == EADDRINUSE && pending.expiry > t) {
      ++i;
      continue;
    }
    if (result != 0) {
      say("gave up taking %s (freed by %s of pid %d): %s", describe(&pending.address), pending.program,
          pending.pid, result == EADDRINUSE ? "still in use after 30 s" : strerror(result));
    }
    /* Found again by its address: tryTake may have added an item. */
    for (size_t j = 0; j < itemCount; ++j) {
      if (items[j].kind == kPendingTake && sameAddress(&items[j].address, &pending.address)) {
        drop(j);
        break;
      }
    }
    --pendingTakes;
  }
}

/* 0 once held, else the errno of the failed bind or listen. */
static int tryTake(const struct sockaddr_in6* address, int pid, const char* program, const char* how,
                   int quiet) {
  int fd = socket(address->sin6_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    say("cannot take %s: socket: %s", describe(address), strerror(errno));
    return errno;
  }
  /* Connections the test's server closed first leave TIME_WAIT entries on
   * the port; a program binding with SO_REUSEADDR gets it all the same. */
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t length = address->sin6_family == AF_INET ? sizeof(struct sockaddr_in) : sizeof *address;
  if (bind(fd, (const struct sockaddr*)address, length) != 0 || listen(fd, 128) != 0) {
    /* Still held: by a descriptor the process shares with another (a forked
     * child), or by a socket bound there again. */
    int error = errno;
    if (!quiet) {
      say("not taken yet %s (freed by %s of pid %d %s): %s", describe(address), how, pid, program,
          strerror(error));
    }
    close(fd);
    return error;
  }
  struct item* it = add(kHeldListener, fd);
  it->address = *address;
  it->expiry = now() + holdSeconds;
  it->pid = pid;
  snprintf(it->program, sizeof it->program, "%s", program);
  say("took %s (freed by %s of pid %d %s)", describe(address), how, pid, program);
  return 0;
}

/* A process listens at `address` again (a server started again on its
 * port): it is in use, not free, and no longer waits to be taken. */
static void dropPending(const struct sockaddr_in6* address, int pid) {
  for (size_t i = 0; i < itemCount; ++i) {
    if (items[i].kind == kPendingTake && sameAddress(&items[i].address, address)) {
      say("no longer taking %s: pid %d listens there", describe(address), pid);
      drop(i);
      --pendingTakes;
      return;
    }
  }
}

/* At the end: every port still waiting to be taken is given up. */
static void giveUpPending(void) {
  for (size_t i = 0; i < itemCount; ++i) {
    if (items[i].kind == kPendingTake) {
      say("gave up taking %s (freed by %s of pid %d): still in use as the holder ends", describe(&items[i].address),
          items[i].program, items[i].pid);
    }
  }
}

/* Set by TERM, which is blocked but while the daemon waits in ppoll(). */
static volatile sig_atomic_t ending;
static void onTerm(int signal) {
  (void)signal;
  ending = 1;
}

static void unwatch(int pid, const struct sockaddr_in6* address) {
  for (size_t i = 0; i < itemCount; ++i) {
    if (items[i].kind == kWatchedProcess && items[i].pid == pid && sameAddress(&items[i].address, address)) {
      drop(i);
      return;
    }
  }
}

static void handleRequest(int control) {
  int client = accept4(control, NULL, NULL, SOCK_CLOEXEC);
  if (client < 0) return;
  /* The library writes its request right after connecting. */
  struct timeval limit = {2, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  struct portcheck_request request;
  size_t got = 0;
  while (got < sizeof request) {
    ssize_t n = read(client, (char*)&request + got, sizeof request - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
  }
  if (got == sizeof request) {
    request.program[sizeof request.program - 1] = 0;
    if (request.op == 'Q') {
      char held = 'n';
      for (size_t i = 0; i < itemCount; ++i) {
        if (items[i].kind == kHeldListener && portOf(&items[i].address) == portOf(&request.address)) {
          held = 'h';
        }
      }
      (void)!write(client, &held, 1);
      close(client);
      return;
    }
    if (request.op == 'L') {
      dropPending(&request.address, request.pid);
      int pidfd = (int)syscall(SYS_pidfd_open, request.pid, 0);
      if (pidfd >= 0) {
        struct item* it = add(kWatchedProcess, pidfd);
        it->pid = request.pid;
        it->address = request.address;
        snprintf(it->program, sizeof it->program, "%s", request.program);
      }
    } else {
      unwatch(request.pid, &request.address);
      take(&request.address, request.pid, request.program, request.op == 'S' ? "shutdown" : "close");
    }
  }
  char answer = 'k';
  (void)!write(client, &answer, 1);
  close(client);
}

static void processEnded(size_t index) {
  int pid = items[index].pid;
  /* Every listener of the process is free now. */
  for (size_t i = 0; i < itemCount;) {
    if (items[i].kind == kWatchedProcess && items[i].pid == pid) {
      struct sockaddr_in6 address = items[i].address;
      char program[32];
      snprintf(program, sizeof program, "%s", items[i].program);
      drop(i);
      take(&address, pid, program, "the end");
    } else {
      ++i;
    }
  }
}

static void acceptAll(size_t index) {
  for (;;) {
    int fd = accept4(items[index].fd, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    struct sockaddr_in6 address = items[index].address;
    double expiry = items[index].expiry;
    struct item* it = add(kHeldConnection, fd);  /* may move items */
    it->address = address;
    it->expiry = expiry;
    say("connection to held %s", describe(&address));
  }
}

static void readAndDiscard(size_t index) {
  char buffer[4096];
  ssize_t n = read(items[index].fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    say("connection to held %s ended by its client", describe(&items[index].address));
    drop(index);
    return;
  }
  if (items[index].seenBytes < 200) {
    char shown[256];
    size_t out = 0;
    for (ssize_t i = 0; i < n && out < 120; ++i) {
      unsigned char c = (unsigned char)buffer[i];
      if (c >= 32 && c < 127) {
        shown[out++] = (char)c;
      } else if (out + 4 < sizeof shown) {
        out += (size_t)snprintf(shown + out, sizeof shown - out, "\\x%02x", c);
      }
    }
    shown[out] = 0;
    say("%zd bytes to held %s: %s", n, describe(&items[index].address), shown);
    items[index].seenBytes += (int)n;
  }
}

int main(int argc, char** argv) {
  const char* readyFile = NULL;
  int detach = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--detach") == 0) {
      detach = 1;
    } else if (strcmp(argv[i], "--ready-file") == 0 && i + 1 < argc) {
      readyFile = argv[++i];
    } else {
      fprintf(stderr, "usage: portcheck-holder [--detach] [--ready-file PATH]\n");
      return 2;
    }
  }
  /* Nothing the starting process left open (its listeners above all) stays
   * held here. */
  syscall(SYS_close_range, 3U, ~0U, 0U);
  if (detach) {
    pid_t child = fork();
    if (child != 0) return child < 0 ? 1 : 0;
    setsid();
  }
  signal(SIGPIPE, SIG_IGN);
  sigset_t waiting;
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, &waiting);
  sigdelset(&waiting, SIGTERM);
  struct sigaction onEnd;
  memset(&onEnd, 0, sizeof onEnd);
  onEnd.sa_handler = onTerm;
  sigaction(SIGTERM, &onEnd, NULL);
  const char* text = getenv("PORTCHECK_HOLD_SECONDS");
  if (text && *text) holdSeconds = atof(text);
  text = getenv("PORTCHECK_IDLE_SECONDS");
  if (text && *text) idleSeconds = atof(text);
  text = getenv("PORTCHECK_TAKER_LOG");
  if (text && *text) logFile = fopen(text, "ae");
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  int control = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address;
  socklen_t length = portcheckHolderAddress(&address);
  if (control < 0 || bind(control, (struct sockaddr*)&address, length) != 0 || listen(control, 512) != 0) {
    /* Another holder has the name: it serves. */
    return errno == EADDRINUSE ? 0 : 1;
  }
  say("holder %d ready on @%s, holding ports %.0f s", (int)getpid(), address.sun_path + 1, holdSeconds);
  if (readyFile) {
    int fd = open(readyFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }

  struct pollfd* polled = NULL;
  size_t polledCapacity = 0;
  double idleSince = now();
  for (;;) {
    if (ending) {
      giveUpPending();
      say("ended by TERM");
      return 0;
    }
    double t = now();
    for (size_t i = 0; i < itemCount;) {
      if (items[i].kind != kWatchedProcess && items[i].kind != kPendingTake && items[i].expiry <= t) {
        if (items[i].kind == kHeldListener) say("let %s go", describe(&items[i].address));
        drop(i);
      } else {
        ++i;
      }
    }
    if (pendingTakes > 0) retryPending();
    if (itemCount > 0) idleSince = t;
    if (t - idleSince > idleSeconds) {
      say("idle for %.0f s: ending", idleSeconds);
      return 0;
    }
    double next = t + (pendingTakes > 0 ? 0.01 : 5);
    for (size_t i = 0; i < itemCount; ++i) {
      if ((items[i].kind == kHeldListener || items[i].kind == kHeldConnection) && items[i].expiry < next) {
        next = items[i].expiry;
      }
    }
    if (polledCapacity < itemCount + 1) {
      polledCapacity = 2 * (itemCount + 1);
      polled = realloc(polled, polledCapacity * sizeof *polled);
      if (!polled) abort();
    }
    polled[0] = (struct pollfd){control, POLLIN, 0};
    for (size_t i = 0; i < itemCount; ++i) polled[i + 1] = (struct pollfd){items[i].fd, POLLIN, 0};
    size_t count = itemCount;
    double wait = next - t > 0 ? next - t : 0;
    struct timespec timeout = {(time_t)wait, (long)((wait - (double)(time_t)wait) * 1e9) + 1000000};
    if (timeout.tv_nsec >= 1000000000) {
      timeout.tv_sec += 1;
      timeout.tv_nsec -= 1000000000;
    }
    int ready = ppoll(polled, count + 1, &timeout, &waiting);
    if (ready < 0) continue;
    /* Handled from the last so that dropping an item (which moves the last
     * one into its place) leaves the unvisited ones where they were. */
    for (size_t i = count; i-- > 0;) {
      if (!polled[i + 1].revents || i >= itemCount || items[i].fd != polled[i + 1].fd) continue;
      switch (items[i].kind) {
        case kHeldListener: acceptAll(i); break;
        case kHeldConnection: readAndDiscard(i); break;
        case kWatchedProcess: processEnded(i); break;
      }
    }
    if (polled[0].revents) {
      /* Every request waiting, so none waits for the next round. */
      for (int n = 0; n < 64; ++n) {
        struct pollfd one = {control, POLLIN, 0};
        if (poll(&one, 1, 0) <= 0) break;
        handleRequest(control);
      }
    }
  }
}

/* A test process for port-check-test: listens on a loopback port, frees it
 * and then connects to it, printing what the connect met.
 *
 *   freed-port-fixture served   a client connects and is served, the server
 *                               closing first (which leaves a TIME_WAIT entry
 *                               at the port), then the listener is closed
 *   freed-port-fixture shared   a child (pid printed as "child PID") keeps the
 *                               listener open for 20 s after it is closed
 *                               here, so nobody else can take the port */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int dial(int port) {
  int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port),
                          .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (connect(c, (struct sockaddr*)&a, sizeof a) != 0) {
    int error = errno;
    close(c);
    errno = error;
    return -1;
  }
  return c;
}

int main(int argc, char** argv) {
  if (argc != 2 || (strcmp(argv[1], "served") != 0 && strcmp(argv[1], "shared") != 0)) {
    fprintf(stderr, "usage: freed-port-fixture served|shared\n");
    return 2;
  }
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  socklen_t length = sizeof a;
  if (listener < 0 || bind(listener, (struct sockaddr*)&a, sizeof a) != 0 || listen(listener, 8) != 0 ||
      getsockname(listener, (struct sockaddr*)&a, &length) != 0) {
    perror("freed-port-fixture: listen");
    return 1;
  }
  int port = ntohs(a.sin_port);
  if (strcmp(argv[1], "shared") == 0) {
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      sleep(20);
      _exit(0);
    }
    printf("child %d\n", (int)child);
  } else {
    int client = dial(port);
    int served = accept(listener, NULL, NULL);
    if (client < 0 || served < 0) {
      perror("freed-port-fixture: serve");
      return 1;
    }
    (void)!write(served, "x", 1);
    close(served);
    char byte;
    while (read(client, &byte, 1) > 0) {
    }
    close(client);
  }
  close(listener);
  int again = dial(port);
  printf("connect to the freed port: %s\n", again >= 0 ? "connected" : strerror(errno));
  if (again >= 0) close(again);
  return 0;
}

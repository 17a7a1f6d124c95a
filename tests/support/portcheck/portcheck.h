/* What the taker library (portcheck.c) and the holder daemon
 * (portcheck-holder.c) say to each other over a unix socket. */
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

/* One request per connection, answered by one byte once done.
 *   'L'  the process listens at `address`: taken when the process ends
 *   'C'  the process closed its listener at `address`: take the port now
 *   'S'  the process shut its listener at `address` down, and the port went
 *        with it: take the port now
 *   'Q'  the process connects to the port of `address`, which it freed:
 *        answered 'h' when the daemon holds that port now, else 'n' */
struct portcheck_request {
  char op;
  int pid;
  struct sockaddr_in6 address; /* a sockaddr_in when the family is AF_INET */
  char program[32];
};

/* The daemon's abstract unix socket: PORTCHECK_SOCKET names it (a script
 * run gives its own), else one per user. */
static inline socklen_t portcheckHolderAddress(struct sockaddr_un* address) {
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  const char* name = getenv("PORTCHECK_SOCKET");
  char fallback[64];
  if (!name || !*name) {
    snprintf(fallback, sizeof fallback, "brenoxa-portcheck-%d", (int)getuid());
    name = fallback;
  }
  /* sun_path[0] stays 0: an abstract name, gone with the daemon. */
  snprintf(address->sun_path + 1, sizeof address->sun_path - 1, "%s", name);
  return (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + strlen(address->sun_path + 1));
}

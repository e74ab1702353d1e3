// Sockets, pipes and their options: creation (close-on-exec, optionally
// non-blocking, checked against the descriptor bound), connecting with a
// time-out, the configured socket options and error classification.
#pragma once

#include <sys/socket.h>

#include "core/loop.h"

struct conn_record;
struct SERVICE_OPTIONS;
union SOCKET_ADDRESS;

int s_socket(int family, int type, int protocol, int nonblock, const char *name);
int s_accept(int sockfd, SOCKET_ADDRESS *addr, socklen_t *len, int nonblock, const char *name);
// Both return 0 on success; a failure closes whatever was opened.
int make_socket_pair(int fds[2], int nonblock, const char *name);
int make_pipe(int fds[2], int nonblock, const char *name);
int fd_nonblock_switch(int fd, int on);
// A connected pair of loopback TCP sockets (non-blocking); 0 or 1.
int make_sockets(int fds[2]);
// Applies the section's socket options for KIND (sockopt_kind); 0 or -1.
int sockopt_apply(const SERVICE_OPTIONS *section, int fd, int kind);
int pending_socket_error(int fd);
enum socket_retry { SOCKET_CLOSED = 0, SOCKET_RETRY = 1 };
// Classifies errno after a failed socket or TLS call; fails the connection
// for anything but closed or retry.
int socket_error_retry(conn_record *c, const char *text);
int redirect_destination(int fd, SOCKET_ADDRESS *addr);
// Connects c->fd to ADDR within SECONDS; 0 or -1 (never aborts).
task<int> s_connect(conn_record *c, const SOCKET_ADDRESS *addr, socklen_t len, int seconds);

// Dialogue I/O for the protocol steps: whole buffers and lines over the
// plain descriptors and over TLS, as coroutines that wait on the loop, each
// wait bounded by the section's busy time-out. Failures end the connection
// (conn_abort, thrown out of the co_await).
#pragma once

#include <cstddef>
#include <string>

#include "core/loop.h"

struct conn_record;

task<void> s_write(conn_record *c, int fd, const void *buf, size_t len);
// Bytes read before end of file (at most LEN).
task<size_t> s_read_eof(conn_record *c, int fd, void *buf, size_t len);
task<void> s_read(conn_record *c, int fd, void *buf, size_t len);
task<void> fd_writeline(conn_record *c, int fd, const char *text);
task<void> fd_printf(conn_record *c, int fd, const char *format, ...) __attribute__((format(printf, 3, 4)));
// One line without its line ending (carriage returns dropped).
task<std::string> fd_getline(conn_record *c, int fd);

task<void> s_ssl_write(conn_record *c, const void *buf, int len);
task<int> s_ssl_read_eof(conn_record *c, void *buf, int len);
task<void> s_ssl_read(conn_record *c, void *buf, int len);
task<void> ssl_putline(conn_record *c, const char *text);
task<void> ssl_printf(conn_record *c, const char *format, ...) __attribute__((format(printf, 2, 3)));
task<std::string> ssl_getline(conn_record *c);
// One NUL-terminated string, carriage returns kept.
task<std::string> ssl_getstring(conn_record *c);

// Longest line fd_getline and ssl_getline accept.
constexpr size_t LINE_MAX_CHARS = 65536;

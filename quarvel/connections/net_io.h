// Blocking-style dialogue I/O for the protocol steps: whole buffers and
// lines over the plain descriptors and over TLS, each wait bounded by the
// section's busy time-out. Failures end the connection (conn_abort).
#pragma once

#include <cstddef>
#include <string>

struct conn_record;

void s_write(conn_record *c, int fd, const void *buf, size_t len);
// Bytes read before end of file (at most LEN).
size_t s_read_eof(conn_record *c, int fd, void *buf, size_t len);
void s_read(conn_record *c, int fd, void *buf, size_t len);
void fd_writeline(conn_record *c, int fd, const char *text);
void fd_printf(conn_record *c, int fd, const char *format, ...) __attribute__((format(printf, 3, 4)));
// One line without its line ending (carriage returns dropped).
std::string fd_getline(conn_record *c, int fd);

void s_ssl_write(conn_record *c, const void *buf, int len);
int s_ssl_read_eof(conn_record *c, void *buf, int len);
void s_ssl_read(conn_record *c, void *buf, int len);
void ssl_putline(conn_record *c, const char *text);
void ssl_printf(conn_record *c, const char *format, ...) __attribute__((format(printf, 2, 3)));
std::string ssl_getline(conn_record *c);
// One NUL-terminated string, carriage returns kept.
std::string ssl_getstring(conn_record *c);

// Longest line fd_getline and ssl_getline accept.
constexpr size_t LINE_MAX_CHARS = 65536;

// Blocking-style dialogue I/O for the protocol steps: whole buffers and
// lines over the plain descriptors and over TLS, each wait bounded by the
// section's busy time-out. Failures end the connection (conn_abort).
#pragma once

#include <cstddef>
#include <string>

struct CLI;

void s_write(CLI *c, int fd, const void *buf, size_t len);
// Bytes read before end of file (at most LEN).
size_t s_read_eof(CLI *c, int fd, void *buf, size_t len);
void s_read(CLI *c, int fd, void *buf, size_t len);
void fd_writeline(CLI *c, int fd, const char *text);
void fd_printf(CLI *c, int fd, const char *format, ...) __attribute__((format(printf, 3, 4)));
// One line without its line ending (carriage returns dropped).
std::string fd_getline(CLI *c, int fd);

void s_ssl_write(CLI *c, const void *buf, int len);
int s_ssl_read_eof(CLI *c, void *buf, int len);
void s_ssl_read(CLI *c, void *buf, int len);
void ssl_putline(CLI *c, const char *text);
void ssl_printf(CLI *c, const char *format, ...) __attribute__((format(printf, 2, 3)));
std::string ssl_getline(CLI *c);
// One NUL-terminated string, carriage returns kept.
std::string ssl_getstring(CLI *c);

// Longest line fd_getline and ssl_getline accept.
constexpr size_t LINE_MAX_CHARS = 65536;

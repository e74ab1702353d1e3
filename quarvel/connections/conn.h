// The life of one relayed connection: the thread that runs it, local peer
// identification, the TLS handshake, connecting the other side (or starting
// the local program), the transfer loop and the end with close or reset.
// Each CLI is owned by its thread; the main thread reads the list links and
// byte totals under conn_list_lock.
#pragma once

#include <mutex>

struct CLI;
struct SERVICE_OPTIONS;

// Running connections, newest first.
extern std::mutex conn_list_lock;
extern CLI *conn_list_head;

// A zeroed record for SECTION (already acquired by the caller) with the
// next connection id and the section's next sequence number.
CLI *create_client(SERVICE_OPTIONS *section, int rfd, int wfd);
// Starts C in its own thread (every signal blocked, the section's stack
// size) and links it into the list; 0 or 1 (the record is then freed).
int conn_start_thread(CLI *c);
// Waits (up to ten seconds) until every connection thread has ended.
void conn_threads_wait();
// Runs the connection in the calling thread (inetd mode, tests).
void conn_serve(CLI *c);
// Frees a record that no thread runs.
void conn_destroy(CLI *c);

// The life of one relayed connection: the thread that runs it, local peer
// identification, the TLS handshake, connecting the other side (or starting
// the local program), the transfer loop and the end with close or reset.
// Each conn_record is owned by its thread; the main thread reads the list links and
// byte totals under conn_list_lock.
#pragma once

#include <mutex>

struct conn_record;
struct SERVICE_OPTIONS;

// Running connections, newest first.
extern std::mutex conn_list_lock;
extern conn_record *conn_list_head;

// A zeroed record for SECTION (already acquired by the caller) with the
// next connection id and the section's next sequence number.
conn_record *conn_create(SERVICE_OPTIONS *section, int rfd, int wfd);
// Runs C in a thread of its own (every signal blocked, the section's stack
// size): a parked one whose connection has ended, else a new one; links C
// into the list. 0 or 1 (the caller still owns the record).
int conn_start_thread(conn_record *c);
// Ends the parked threads and joins every connection thread, waiting up to
// ten seconds for those still running (the terminate pipe ends them).
void conn_threads_join();
// Gives back the stack pages of the calling connection thread below the
// caller's frame.
void conn_stack_release();
// In a child forked by a connection thread: the normal scheduling policy
// again, when the thread had left it for batch work.
void conn_sched_child();
// Runs the connection in the calling thread (inetd mode, tests).
void conn_serve(conn_record *c);
// Frees a record that no thread runs.
void conn_destroy(conn_record *c);

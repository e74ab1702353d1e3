// Process-wide state shared by the daemon's threads: the descriptor bound,
// the signal and terminate pipes and the active-connection counter. The main
// thread creates the pipes at start-up; all threads read them.
#pragma once

#include <atomic>
#include <memory>
#include <string>

extern int process_fd_limit;              // 0 = no bound
extern std::atomic<int> process_active_clients;
// Connections accepted and not yet closed (counted by the accepting thread,
// so that a burst is counted before its threads run).
extern std::atomic<int> process_held_connections;
// Connections started or ended so far; only ever grows.
extern std::atomic<unsigned long> process_conn_changes;
// The running-connection count of the service named NAME, the same record
// for every set that has a section of that name.
std::shared_ptr<std::atomic<int>> process_service_running(const std::string &name);
extern int process_signal_pipe[2];        // -1 until created
extern int process_terminate_pipe[2];

// Checks a new descriptor (-1 = failed creation logged under NAME); returns
// the descriptor, or -1 after closing one that is out of range.
int fd_check(int fd, const char *name);
// Creates both pipes (non-blocking, close-on-exec); 0 or 1.
int process_pipes_create();
void process_pipes_close();
// Makes every thread waiting on a non-main descriptor set leave.
void process_terminate_signal();
// Runs the program again with glibc's per-thread cache of freed memory
// turned off (first thing in main; returns in the run that goes on).
void process_malloc_tune(char *argv[]);
// Called once a second: gives the pages of freed heap memory back to the
// system when connections started or ended before the last call but none
// since. Returns whether it did.
bool process_heap_settle();
// The monotonic clock in milliseconds.
long long process_clock_ms();

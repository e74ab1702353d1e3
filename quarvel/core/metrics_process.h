// The process series of the metrics endpoint, as the Prometheus client
// libraries define them (CPU time, descriptors and their limit, memory,
// threads, start time), read from /proc at each scrape, and the build's
// identity.
#pragma once

#include <cstdint>
#include <string>

// The process at one moment; a value that could not be read is -1.
struct metrics_process_values {
	double cpu_seconds = -1;     // user and system time
	int64_t open_fds = -1;
	int64_t max_fds = -1;        // the soft open-files limit
	int64_t resident_bytes = -1;
	int64_t virtual_bytes = -1;
	double start_time = -1;      // seconds since the epoch
	int64_t threads = -1;
};

// Reads the values of the process PID ("self" for this one) from the
// /proc tree at PROC (normally "/proc"; tests give their own).
metrics_process_values metrics_process_read(const std::string &proc, const std::string &pid);

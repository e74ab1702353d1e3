// Counters of the daemon for its metrics endpoint. Each service name has one
// record of counters, shared by every section of that name: the deployed
// set's, and those of older sets that connections still hold, so a reload
// keeps the counts of the services that keep their name. A connection
// holds its own reference to the record of the service that accepted it and
// counts into it with relaxed atomic adds; no lock is taken on a
// connection's path. The registry of records, the certificates' expiry
// times and snapshots are guarded by a lock of their own, taken only by the
// main thread (deploying a set) and by the endpoint (reading). With the
// endpoint off, sections have no record and nothing is counted.
#pragma once

#include "core/metrics_process.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct conn_record;
struct SERVICE_OPTIONS;
union SOCKET_ADDRESS;

// How a connection ended.
enum metrics_outcome {
	METRICS_CLOSED,  // ended normally (also after the close time-out)
	METRICS_RESET,   // ended by an error (the peer, the backend, the handshake)
	METRICS_TIMEOUT, // ended by the busy or the idle time-out
	METRICS_REFUSED, // turned away before it was admitted: the client limit,
	                 // the PROXY header check, IDENT
	METRICS_EMPTY,   // the client left before sending a byte (a TCP probe)
	METRICS_OUTCOME_COUNT
};

// How a TLS handshake ended.
enum metrics_handshake : int {
	METRICS_TLS_NEW,      // completed with a new session
	METRICS_TLS_RESUMED,  // completed with a previous session
	METRICS_TLS_PROTOCOL, // failed: anything below does not say why
	METRICS_TLS_VERIFY,   // failed: the peer's certificate was rejected
	METRICS_TLS_OCSP,     // failed: the certificate's OCSP status was
	METRICS_TLS_TIMEOUT,  // failed: the peer did not go on in time
	METRICS_TLS_COUNT
};
constexpr int METRICS_TLS_FAILURE_FIRST = METRICS_TLS_PROTOCOL; // the failures follow

enum metrics_direction { METRICS_TO_TLS, METRICS_TO_SOCKET };

// Which time-out a connection ran into.
enum metrics_timeout_kind {
	METRICS_TIMEOUT_HANDSHAKE, // TIMEOUThandshake: no whole handshake (or header) in time
	METRICS_TIMEOUT_BUSY,      // TIMEOUTbusy: a peer stopped in the middle of a dialogue
	METRICS_TIMEOUT_IDLE,      // TIMEOUTidle: no data either way
	METRICS_TIMEOUT_KIND_COUNT
};

// A histogram of durations with fixed upper bounds (seconds, ascending).
struct metrics_histogram {
	static constexpr int MAX_BUCKETS = 12;
	std::atomic<uint64_t> bucket[MAX_BUCKETS] = {}; // each bound's own (not cumulative)
	std::atomic<uint64_t> count{0};
	std::atomic<uint64_t> sum_ms{0};
};
// The bounds of the two histograms.
enum metrics_histogram_kind { METRICS_HIST_HANDSHAKE, METRICS_HIST_CONNECTION, METRICS_HIST_COUNT };
struct metrics_bounds {
	const double *le;
	int n;
};
metrics_bounds metrics_histogram_bounds(metrics_histogram_kind kind);

// Named counting slots: the main thread names them when it deploys a set
// and publishes them by raising `named`; a named slot is never renamed, so
// connections read the names without a lock. Names beyond the slots are
// not counted.
struct metrics_slots {
	static constexpr int SLOTS = 16;
	std::string name[SLOTS];
	std::atomic<uint64_t> count[SLOTS] = {};
	std::atomic<int> named{0};
};

// The counters of one service name; owned jointly (shared_ptr) by the
// registry, the sections of that name and their connections.
struct metrics_service {
	std::string name;
	std::atomic<uint64_t> accepted{0};
	std::atomic<int64_t> active{0};
	std::atomic<uint64_t> finished[METRICS_OUTCOME_COUNT] = {};
	std::atomic<uint64_t> handshakes[METRICS_TLS_COUNT] = {};
	std::atomic<uint64_t> connect_failures{0};
	std::atomic<uint64_t> timeouts[METRICS_TIMEOUT_KIND_COUNT] = {};
	std::atomic<uint64_t> client_refused[2] = {}; // by maxClientConnections, maxClientRate
	metrics_histogram durations[METRICS_HIST_COUNT];
	// Connections an SNI name switched to another section, by section name.
	metrics_slots sni;
	// Handshakes that agreed on an application protocol (ALPN), by protocol:
	// slots named from the ALPN lists of the sections that count here
	// (metrics_sections_attach).
	metrics_slots alpn;
	// Written by every transfer pass: on a cache line of their own.
	alignas(64) std::atomic<uint64_t> bytes[2] = {};
};

// The stapled OCSP response of one certificate a server section presents:
// kept by name and serial across reloads while a section staples it;
// written by its fetching thread, read by snapshots.
struct metrics_staple {
	std::string service;
	std::string subject; // RFC 2253 text
	std::string serial;  // hexadecimal
	std::atomic<int64_t> fetched{0};     // when the response stapled now was fetched (0: none)
	std::atomic<int64_t> next_update{0}; // its next update (0: none given)
	std::atomic<uint64_t> failures{0};   // fetches that brought no usable response
};

// One certificate a service presents, and when it expires.
struct metrics_cert {
	std::string service;
	std::string subject; // RFC 2253 text
	std::string serial;  // hexadecimal
	int64_t not_after = 0; // seconds since the epoch
};

// The counters of one service at one moment.
struct metrics_service_values {
	std::string name;
	uint64_t accepted = 0;
	int64_t active = 0;
	uint64_t finished[METRICS_OUTCOME_COUNT] = {};
	uint64_t handshakes[METRICS_TLS_COUNT] = {};
	uint64_t connect_failures = 0;
	uint64_t timeouts[METRICS_TIMEOUT_KIND_COUNT] = {};
	uint64_t client_refused[2] = {};
	struct histogram {
		std::vector<uint64_t> bucket; // cumulative, one per bound
		uint64_t count = 0;
		double sum = 0; // seconds
	} durations[METRICS_HIST_COUNT];
	std::vector<std::pair<std::string, uint64_t>> sni; // section, connections
	uint64_t bytes[2] = {};
	std::vector<std::pair<std::string, uint64_t>> alpn; // protocol, handshakes
};

// Everything the endpoint shows, copied at one moment (services in name
// order).
struct metrics_snapshot {
	std::vector<metrics_service_values> services;
	std::vector<metrics_cert> certs;
	struct staple {
		std::string service, subject, serial;
		int64_t fetched = 0, next_update = 0;
		uint64_t failures = 0;
	};
	std::vector<staple> staples;
	metrics_process_values process;
	int64_t now = 0; // seconds since the epoch, when taken
	uint64_t reloads = 0, reloads_failed = 0;
	// The outcome of the last reload (the start counts as a good one) and
	// when it was, seconds since the epoch.
	bool last_reload_ok = true;
	double last_reload_time = 0;
	uint64_t log_reopen_failures = 0;
	uint64_t endpoint_refused[3] = {}; // by metrics_endpoint_refusal
};

// Why the metrics endpoint turned a client away.
enum metrics_endpoint_refusal {
	METRICS_ENDPOINT_TIMEOUT, // no whole request, or answer not taken, in time
	METRICS_ENDPOINT_DROPPED, // an idle client dropped for a new one
	METRICS_ENDPOINT_FULL,    // every slot busy answering: the new one refused
	METRICS_ENDPOINT_REFUSAL_COUNT
};

// Gives every section from FIRST on (a set's list) the counters of its name,
// or none when ENABLED is false; records no section or connection holds any
// more are dropped. Main thread.
void metrics_sections_attach(SERVICE_OPTIONS *first, bool enabled);
// Replaces the list of certificates shown. Main thread.
void metrics_certs_set(std::vector<metrics_cert> certs);
// A reload of the configuration, successful or not.
void metrics_reload_count(bool ok);
// The stapling record of a certificate of service SERVICE (made when there
// is none; kept while someone holds it). Main thread.
std::shared_ptr<metrics_staple> metrics_staple_find(const std::string &service,
    const std::string &subject, const std::string &serial);
// The log file could not be opened again (SIGUSR1).
void metrics_log_reopen_failed();
// The metrics endpoint turned a client away.
void metrics_endpoint_refused(metrics_endpoint_refusal why);
metrics_snapshot metrics_snapshot_take();

// The connection C was accepted from its section (its counters, if any,
// become the connection's).
void metrics_conn_begin(conn_record *c);
// C passed the checks that may turn it away (PROXY header, IDENT).
void metrics_conn_admitted(conn_record *c);
// C waited longer than the time-out KIND allows.
void metrics_conn_timed_out(conn_record *c, metrics_timeout_kind kind);
// C ended (its record's end): counted by the outcome.
void metrics_conn_end(conn_record *c);
// A connection of SECTION refused before a record took it (client limit, no
// thread): counted accepted and refused.
// The client's address ADDR (LEN bytes) goes into its access log line.
void metrics_conn_refused(SERVICE_OPTIONS *section, const SOCKET_ADDRESS *addr, socklen_t len);
// A connection of SECTION refused by a per-client limit: LIMIT 0 the
// connections at once, 1 the rate.
void metrics_client_refused(const SERVICE_OPTIONS *section, int limit);
// The TLS handshake of C ended with RESULT.
void metrics_handshake_count(conn_record *c, metrics_handshake result);
// The TLS handshake of C agreed on the application protocol PROTOCOL.
void metrics_alpn_count(conn_record *c, std::string_view protocol);
// C's client left before its first byte: no handshake is counted, and the
// connection ends as METRICS_EMPTY.
void metrics_conn_empty(conn_record *c);
// A connect attempt of C to its backend failed.
void metrics_connect_failed(conn_record *c);

// N bytes relayed by a connection with counters M (null: not counted).
inline void metrics_bytes(metrics_service *m, metrics_direction d, uint64_t n)
{
	if (m)
		m->bytes[d].fetch_add(n, std::memory_order_relaxed);
}
